#pragma once
// Failures of chain endpoint calls that callers tell apart: an HTTP status (the retry rules look
// at it) and a JSON-RPC error object (adapters read its code and data).

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace pv::app {

class HttpStatusError : public Error {
 public:
  // "HTTP <status>", then ": " and up to 300 characters of the body when it has one.
  HttpStatusError(long status, const std::string& body,
                  std::optional<std::chrono::milliseconds> retryAfter = std::nullopt);
  long status() const { return status_; }
  const std::optional<std::chrono::milliseconds>& retryAfter() const { return retryAfter_; }

 private:
  long status_;
  std::optional<std::chrono::milliseconds> retryAfter_;
};

class JsonRpcError : public Error {
 public:
  JsonRpcError(const std::string& message, long long code, std::optional<std::string> dataJson)
      : Error(message, "JsonRpcError"), code_(code), dataJson_(std::move(dataJson)) {}
  long long code() const { return code_; }
  const std::optional<std::string>& dataJson() const { return dataJson_; }

 private:
  long long code_;
  std::optional<std::string> dataJson_;
};

// The `result` of a JSON-RPC answer (null when absent). An error object throws JsonRpcError; a
// body that is no JSON object throws "invalid JSON-RPC response from <label>".
nlohmann::json jsonRpcResult(const std::string& text, const std::string& endpointLabel);

}  // namespace pv::app
