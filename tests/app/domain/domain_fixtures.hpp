/*
 * Fills vaults, proposals, actions and approvals with fixed defaults, so a test names just the
 * fields it cares about. proposal is the common base; safeAt adds the Safe vault, a readable id
 * and a reference from safeRef, and tronRef writes the TRON counterpart. Times are constants, so
 * two calls with the same arguments give equal records that tests can compare whole.
 */
#pragma once
// Small builders for the records the domain tests pass around.

#include <string>
#include <utility>
#include <vector>

#include "app/domain/proposal.hpp"
#include "app/domain/token.hpp"
#include "app/domain/vault.hpp"
#include "base/error.hpp"
#include "tests/support/family_rules.hpp"

namespace pv::domain::test {

inline const std::string kSafeVault = "evm:1:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
inline const std::string kTronVault = "tron:nile:TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";
inline const std::string kSquadsVault =
    "solana:devnet:7ZKqAiBbyqC5bdzMtoo9jMzP7Jp2sWZ1k2rT8Fr5yKfy";

inline Token usdc() {
  return {"evm", "1", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "USD Coin", "USDC", 6, {}, {}};
}

inline Token trx() {
  return {"tron", "nile", "native", "TRON", "TRX", 6, {}, {}};
}

// The default raw amount is 1.5 USDC at six decimals.
inline Action transfer(std::uint64_t raw = 1500000) {
  return TransferAction{{usdc(), raw}, "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"};
}

inline Action signerChange() {
  return ChangeSignersAction{{{"0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}}, {}, 2};
}

inline Action cancelAt(const std::string& nonce) {
  return CancelAction{nonce};
}

inline Proposal proposal(std::string id, std::string vaultId, Action action,
                         ProposalState state = ProposalState::Pending,
                         std::string backendRef = "{}",
                         std::int64_t createdAt = 1'700'000'000'000) {
  Proposal p;
  p.id = std::move(id);
  p.vaultId = std::move(vaultId);
  p.action = std::move(action);
  p.state = state;
  p.createdAt = createdAt;
  p.backendRef = std::move(backendRef);
  return p;
}

// The nonce goes into the JSON as a string and without escaping, so pass plain digits.
inline std::string safeRef(const std::string& nonce) {
  return R"({"safeTxHash":"0x00","to":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","value":"0","data":"0x","nonce":")" +
         nonce + R"("})";
}

// A Safe proposal at `nonce`; the id names the nonce so failures read well.
inline Proposal safeAt(const std::string& nonce, Action action = transfer(),
                       ProposalState state = ProposalState::Pending) {
  // The action's kind is part of the id: a transfer and a cancel at nonce 7 are different
  // proposals, while two transfers at 7 count as copies of one.
  return proposal("safe-" + nonce + "-" + std::string(actionKind(action)), kSafeVault,
                  std::move(action), state, safeRef(nonce));
}

inline std::string tronRef(std::int64_t timestamp, const std::string& rawHex = "0a02",
                           const std::vector<std::string>& signatures = {}) {
  // Collects the quoted signatures with a comma before each one but the first; an empty list gives
  // an empty JSON array.
  std::string sigs;
  for (const auto& s : signatures) sigs += (sigs.empty() ? "\"" : ",\"") + s + "\"";
  return R"({"tx":{"visible":false,"txID":"ab","raw_data":{"timestamp":)" +
         std::to_string(timestamp) + R"(},"raw_data_hex":")" + rawHex + R"(","signature":[)" +
         sigs + "]}}";
}

// Splits an id of the form chain:network:address and needs both colons. For tron:nile:TJRab they
// are at 4 and 9, so the network is the 4 characters from position 5 and the address starts at 10.
inline Vault vaultOf(const std::string& id, int threshold = 2) {
  Vault v;
  v.id = id;
  v.chain = id.substr(0, id.find(':'));
  auto second = id.find(':', v.chain.size() + 1);
  v.networkId = id.substr(v.chain.size() + 1, second - v.chain.size() - 1);
  v.address = id.substr(second + 1);
  v.name = "Treasury";
  v.threshold = threshold;
  return v;
}

inline Approval approval(std::string signer, std::optional<std::string> signature = {},
                         std::optional<std::string> txRef = {}) {
  return {std::move(signer), 1'700'000'000'500, std::move(signature), std::move(txRef)};
}

// Gives "no error" when nothing is thrown, so a comparison with the expected message fails. A
// thrown value not derived from std::exception passes through.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace pv::domain::test
