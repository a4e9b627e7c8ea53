#pragma once
// What passes between the screens, the chain adapters and the Ledger signers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/domain/token.hpp"
#include "app/domain/unbounded_int.hpp"

namespace pv::domain {

struct DisplayField {
  std::string label;
  std::string value;
  friend bool operator==(const DisplayField&, const DisplayField&) = default;
};

// Every prepare operation's result. An empty payload without typed data needs no device at all.
struct SigningRequest {
  std::string derivationPath;  // left empty by adapters; the caller fills in the family's path
  codec::Bytes payload;
  std::optional<std::string> typedData;  // EIP-712 typed-data object as JSON text
  std::optional<bool> signByHash;        // TRON: the device signs the transaction hash
  std::vector<DisplayField> display;
  bool needsDevice() const { return !payload.empty() || typedData.has_value(); }
  friend bool operator==(const SigningRequest&, const SigningRequest&) = default;
};

struct SignedResult {
  codec::Bytes signature;  // EVM: 65 bytes r‖s‖v
  std::string signerAddress;
  friend bool operator==(const SignedResult&, const SignedResult&) = default;
};

struct BalanceChange {
  Token token;
  UnboundedInt delta;  // signed
  friend bool operator==(const BalanceChange&, const BalanceChange&) = default;
};

struct SimulationResult {
  bool ok = false;
  std::vector<BalanceChange> balanceChanges;
  std::optional<std::string> error;
  friend bool operator==(const SimulationResult&, const SimulationResult&) = default;
};

// Safe vaults only.
struct QueueInfo {
  std::string nonce;
  std::optional<std::string> waitingFor;
  bool conflict = false;
  bool discardable = false;
  friend bool operator==(const QueueInfo&, const QueueInfo&) = default;
};

enum class ExecutionConfirmation { Confirmed, Unconfirmed };
std::string_view confirmationText(ExecutionConfirmation c);

}  // namespace pv::domain
