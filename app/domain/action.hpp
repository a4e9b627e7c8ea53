#pragma once
// What a proposal does: a transfer, a signer change, or (Safe only) the cancel of a queued nonce.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/domain/token.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

// The token record is copied in at creation so the proposal carries address, symbol and
// decimals with it.
struct Amount {
  Token token;
  UnboundedInt raw;  // smallest unit, never negative
  friend bool operator==(const Amount&, const Amount&) = default;
};

struct TransferAction {
  Amount amount;
  std::string recipient;  // the family's normal form
  friend bool operator==(const TransferAction&, const TransferAction&) = default;
};

struct SignerAddress {
  std::string address;
  friend bool operator==(const SignerAddress&, const SignerAddress&) = default;
};

struct ChangeSignersAction {
  std::vector<SignerAddress> add;
  std::vector<std::string> remove;
  int newThreshold = 1;
  friend bool operator==(const ChangeSignersAction&, const ChangeSignersAction&) = default;
};

struct CancelAction {
  std::string nonce;  // decimal text
  friend bool operator==(const CancelAction&, const CancelAction&) = default;
};

using Action = std::variant<TransferAction, ChangeSignersAction, CancelAction>;

inline constexpr std::string_view kTransferKind = "transfer";
inline constexpr std::string_view kChangeSignersKind = "changeSigners";
inline constexpr std::string_view kCancelKind = "cancel";

std::string_view actionKind(const Action& action);
inline bool isTransfer(const Action& a) {
  return std::holds_alternative<TransferAction>(a);
}
inline bool isSignerChange(const Action& a) {
  return std::holds_alternative<ChangeSignersAction>(a);
}
inline bool isCancel(const Action& a) {
  return std::holds_alternative<CancelAction>(a);
}

}  // namespace pv::domain
