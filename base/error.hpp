#pragma once
// The one error type of the system: a plain message text, an optional kind name,
// an optional cause, and the optional extras the diagnostic error report prints.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pv {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string name = {});

  const std::string& name() const { return name_; }
  std::string message() const { return what(); }

  const std::shared_ptr<const Error>& cause() const { return cause_; }
  Error& withCause(std::shared_ptr<const Error> cause);
  Error& withCause(const std::exception& cause);

  // Extras a failed chain call or deployment carries for support.
  std::optional<std::string> details;
  std::vector<std::string> logs;
  std::optional<std::string> url;
  std::optional<std::string> bodyJson;  // JSON text of a response or request body
  std::vector<std::string> metaMessages;

  // Any caught exception as an Error (kind names survive, foreign ones get none).
  static std::shared_ptr<const Error> from(const std::exception& e);
  static std::shared_ptr<const Error> from(std::exception_ptr e);

 private:
  std::string name_;
  std::shared_ptr<const Error> cause_;
};

// A host command's failure: exactly one text, as the command gave it.
class CommandError : public Error {
 public:
  explicit CommandError(const std::string& message) : Error(message) {}
};

}  // namespace pv
