#pragma once
// Cross-checked reads: a chain fact is read from every endpoint of the network at once and is
// accepted only when at least min(2, endpoints) answered and every answer is identical. A lying
// or stale endpoint can stop an operation this way, never steer it.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/codec/bigint.hpp"
#include "app/domain/unbounded_int.hpp"
#include "base/error.hpp"

namespace pv::app {

struct DivergentAnswer {
  std::string endpoint;  // label
  std::string value;     // serialised
};

struct EndpointFailure {
  std::string endpoint;  // label
  std::string error;     // message
};

class CrossCheckError : public Error {
 public:
  using Error::Error;
};

// "RPC endpoints returned diverging results", with every answer.
class DivergingResultsError : public CrossCheckError {
 public:
  explicit DivergingResultsError(std::vector<DivergentAnswer> answers);
  const std::vector<DivergentAnswer>& answers() const { return answers_; }

 private:
  std::vector<DivergentAnswer> answers_;
};

// "Only <answered> of <configured> RPC endpoints answered — not enough to cross-check[: …]".
class QuorumError : public CrossCheckError {
 public:
  QuorumError(std::size_t answered, std::size_t configured, std::vector<EndpointFailure> failures);
  std::size_t answered() const { return answered_; }
  std::size_t configured() const { return configured_; }
  const std::vector<EndpointFailure>& failures() const { return failures_; }

 private:
  std::size_t answered_, configured_;
  std::vector<EndpointFailure> failures_;
};

// The trace-log form of a failed read: "diverging: a=1 | b=2", "quorum 1/2: a: timeout", or the
// error's message.
std::string crossCheckFailureText(const std::exception& error);

// One endpoint's read, already bound to its client: returns the serialised answer.
struct EndpointRead {
  std::string label;
  std::function<asio::awaitable<std::string>()> run;
};

// Runs every read at once, waits for all, and applies the rule: divergence first, then the
// quorum. Returns the index (into `reads`) of the first answer.
asio::awaitable<std::size_t> settleCrossCheck(std::vector<EndpointRead> reads);

// The comparable JSON of a read's value. Unbounded integers become decimal text, so that two
// endpoints agree exactly when their numbers do; records of the adapters add an overload.
template <class T>
nlohmann::json crossCheckJson(const std::optional<T>& v);
template <class T>
nlohmann::json crossCheckJson(const std::vector<T>& v);
template <class A, class B>
nlohmann::json crossCheckJson(const std::pair<A, B>& v);

inline nlohmann::json crossCheckJson(const nlohmann::json& v) {
  return v;
}
inline nlohmann::json crossCheckJson(const std::string& v) {
  return v;
}
inline nlohmann::json crossCheckJson(bool v) {
  return v;
}
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)nlohmann::json crossCheckJson(T v) {
  return v;
}
inline nlohmann::json crossCheckJson(const domain::UnboundedInt& v) {
  return v.decimal();
}
inline nlohmann::json crossCheckJson(const codec::BigInt& v) {
  return codec::toDecimal(v);
}
inline nlohmann::json crossCheckJson(const codec::U256& v) {
  return codec::toDecimal(v);
}
template <class T>
nlohmann::json crossCheckJson(const std::optional<T>& v) {
  return v ? crossCheckJson(*v) : nlohmann::json(nullptr);
}
template <class T>
nlohmann::json crossCheckJson(const std::vector<T>& v) {
  auto out = nlohmann::json::array();
  for (const auto& item : v) out.push_back(crossCheckJson(item));
  return out;
}
template <class A, class B>
nlohmann::json crossCheckJson(const std::pair<A, B>& v) {
  return nlohmann::json::array({crossCheckJson(v.first), crossCheckJson(v.second)});
}

struct CrossCheckSerialiser {
  template <class T>
  std::string operator()(const T& value) const {
    return crossCheckJson(value).dump();
  }
};

// One endpoint of a network with its client.
template <class Client>
struct EndpointClient {
  std::string label;
  std::shared_ptr<Client> client;
};

namespace detail {
template <class T, class Client, class Read, class Serialise>
asio::awaitable<std::string> readOne(std::shared_ptr<std::vector<std::optional<T>>> values,
                                     std::size_t index, std::shared_ptr<Client> client, Read read,
                                     Serialise serialise) {
  T value = co_await read(*client);
  std::string text = serialise(value);
  (*values)[index] = std::move(value);
  co_return text;
}
}  // namespace detail

// The cross-checked read of `read` (Client& → awaitable<T>) over the network's endpoints.
template <class T, class Client, class Read, class Serialise = CrossCheckSerialiser>
asio::awaitable<T> crossCheckedRead(std::vector<EndpointClient<Client>> endpoints, Read read,
                                    Serialise serialise = {}) {
  auto values = std::make_shared<std::vector<std::optional<T>>>(endpoints.size());
  std::vector<EndpointRead> reads;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    reads.push_back(
        {endpoints[i].label, [values, i, client = endpoints[i].client, read, serialise] {
           return detail::readOne<T>(values, i, client, read, serialise);
         }});
  }
  const std::size_t first = co_await settleCrossCheck(std::move(reads));
  co_return std::move(*(*values)[first]);
}

}  // namespace pv::app
