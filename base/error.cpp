/*
 * Builds the error type and turns caught exceptions into shared copies that can serve as another
 * error's cause.
 */
#include "base/error.hpp"

namespace pv {

Error::Error(const std::string& message, std::string name)
    : std::runtime_error(message), name_(std::move(name)) {}

Error& Error::withCause(std::shared_ptr<const Error> cause) {
  cause_ = std::move(cause);
  return *this;
}

Error& Error::withCause(const std::exception& cause) { return withCause(from(cause)); }

std::shared_ptr<const Error> Error::from(const std::exception& e) {
  // Copies the Error part only: a KeyedError keeps its text, name and cause here, but not key and
  // params.
  if (auto* pe = dynamic_cast<const Error*>(&e)) return std::make_shared<Error>(*pe);
  return std::make_shared<Error>(e.what());
}

std::shared_ptr<const Error> Error::from(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return from(ex);
  } catch (...) {
    return std::make_shared<Error>("unknown error");
  }
}

}  // namespace pv
