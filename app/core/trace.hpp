#pragma once
// The core's diagnostic lines (sent through `app_trace`, outcome ignored) and the error report
// that prints a failure with its chain of causes for support.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace pv::app {

class Invoker;

// "title || [name] message || details: … || … ", at most six errors of the chain deep.
std::string errorReport(std::string_view title, const Error& error);

class Tracer {
 public:
  explicit Tracer(Invoker& invoker) : invoker_(invoker) {}
  void operator()(std::string message);  // fire and forget, on the app loop
  void report(std::string_view title, const Error& error) { (*this)(errorReport(title, error)); }

 private:
  Invoker& invoker_;
};

}  // namespace pv::app
