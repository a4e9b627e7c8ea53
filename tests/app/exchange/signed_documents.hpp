/*
 * Builds ready-made vaults and signed proposals for a Safe and a TRON account. Signers are small
 * numbers that key() turns into private keys, from which their addresses and signatures follow.
 * Each transfer function fixes the chain-level payload, hashes it, uses that hash as the proposal
 * id and signs it once per entry in the signer list. No clock or random source is read, so equal
 * arguments give the same payload and id.
 */
#pragma once
// Proposals as a cosigner would send them, signed offline with known keys: keys 1 to 3 are the
// signers of a 2-of-3 Safe on Sepolia and of a 2-of-3 TRON account on Nile; key 9 signs for an
// outsider. Built with the codecs, which the adapters' own verification tests check against
// hand-written calldata and reference transactions.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/adapters/proposal_verification.hpp"
#include "app/adapters/safe/safe_backend_ref.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "app/domain/proposal.hpp"
#include "app/domain/vault.hpp"

namespace pv::exchange::fixtures {

inline constexpr int kOutsider = 9;
inline constexpr std::int64_t kCreatedAt = 1'700'000'000'000;

// The byte n repeated 32 times. Only the low eight bits of n count: 256 would give all zeros,
// which is not a valid secp256k1 key.
inline codec::Bytes key(int n) {
  return codec::Bytes(32, static_cast<std::uint8_t>(n));
}
inline codec::Address evmAddressOf(int n) {
  return codec::addressOfPublicKey(codec::publicKeyOf(key(n)));
}
// Left-pads to the 64 hex digits of one ABI word: a 40-digit address gains 24 zeros. With more
// than 64 digits the unsigned subtraction wraps and the string constructor throws.
inline std::string word(const std::string& hexDigits) {
  return std::string(64 - hexDigits.size(), '0') + hexDigits;
}

// ---- Safe ------------------------------------------------------------------------------------

inline const std::string kSafe = "0x1111111111111111111111111111111111111111";
inline const std::string kSafeRecipient = "0x2222222222222222222222222222222222222222";
inline const std::string kUsdcSepolia = "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238";

inline std::string owner(int n) {
  return codec::toChecksumAddress(evmAddressOf(n));
}

inline domain::Vault safeVault() {
  domain::Vault v;
  v.chain = "evm";
  v.networkId = "11155111";
  v.address = kSafe;
  v.id = domain::vaultIdOf(v.chain, v.networkId, v.address);
  v.name = "Treasury";
  v.threshold = 2;
  v.signers = {{owner(1), {}}, {owner(2), {}}, {owner(3), {}}};
  return v;
}

inline domain::Token sepoliaUsdc(std::string symbol = "USDC", int decimals = 6) {
  return {"evm", "11155111", kUsdcSepolia, "USD Coin", std::move(symbol), decimals, {}, {}};
}

// 1.5 USDC to kSafeRecipient at `nonce`, with one approval per signer in `signers`.
inline domain::Proposal safeTransfer(const std::vector<int>& signers = {1},
                                     domain::Token token = sepoliaUsdc(),
                                     const std::string& nonce = "5") {
  adapters::safe::SafeBackendRef ref;
  // The call goes to the token contract, so the recipient and amount sit in the data and the
  // native value is zero. The token argument plays no part here: another symbol or decimals leaves
  // the hash unchanged.
  ref.to = kUsdcSepolia;
  ref.value = "0";
  // ERC-20 transfer(address,uint256): selector, recipient word, amount word. 0x16e360 is
  // 1'500'000, which has to agree with the amount in the TransferAction below.
  ref.data =
      "0xa9059cbb" + word(codec::toHex(codec::parseAddress(kSafeRecipient))) + word("16e360");
  ref.nonce = nonce;
  // Hash only after to, value, data and nonce are set; a later change would leave the id and
  // signatures describing another transaction.
  const auto digest = adapters::safe::computeSafeTxHash(safeVault(), ref);
  ref.safeTxHash = codec::toHex(digest, true);
  domain::Proposal p;
  p.id = ref.safeTxHash;
  p.vaultId = safeVault().id;
  p.action = domain::TransferAction{{std::move(token), 1'500'000}, kSafeRecipient};
  p.createdAt = kCreatedAt;
  p.backendRef = adapters::safe::writeSafeBackendRef(ref);
  // A repeated number gives a repeated approval, and a number outside 1 to 3 gives a real
  // signature by a non-owner.
  for (int n : signers)
    p.approvals.push_back(
        {owner(n), kCreatedAt + n, codec::toHex(codec::signDigest(digest, key(n)), true), {}});
  return p;
}

// ---- TRON ------------------------------------------------------------------------------------

inline constexpr int kTronAccount = 7;
inline constexpr int kTronRecipient = 8;

inline std::string tronAddress(int n) {
  return adapters::tronAddressForm(evmAddressOf(n));
}

inline domain::Vault tronVault() {
  domain::Vault v;
  v.chain = "tron";
  v.networkId = "nile";
  v.address = tronAddress(kTronAccount);
  v.id = domain::vaultIdOf(v.chain, v.networkId, v.address);
  v.name = "TRON treasury";
  v.threshold = 2;
  v.signers = {{tronAddress(1), {}}, {tronAddress(2), {}}, {tronAddress(3), {}}};
  return v;
}

// The unsigned transfer of 1 TRX from the vault account, in the node's JSON form.
inline nlohmann::ordered_json tronTransferTx() {
  using Json = nlohmann::ordered_json;
  Json value = {{"owner_address", "41" + codec::toHex(evmAddressOf(kTronAccount))},
                {"to_address", "41" + codec::toHex(evmAddressOf(kTronRecipient))},
                {"amount", 1'000'000}};
  Json contract = {{"parameter",
                    {{"value", std::move(value)},
                     {"type_url", "type.googleapis.com/protocol.TransferContract"}}},
                   {"type", "TransferContract"},
                   {"Permission_id", 2}};
  Json raw = {{"contract", Json::array({std::move(contract)})},
              {"ref_block_bytes", "3a4b"},
              {"ref_block_hash", "0123456789abcdef"},
              {"expiration", 1'700'086'100'000},
              {"timestamp", 1'700'000'000'000}};
  // Encode before raw is moved into the result. The id and raw_data_hex both come from these
  // bytes, so they agree with raw_data.
  const auto bytes = codec::encodeTronRawData(nlohmann::json(raw), false);
  return {{"visible", false},
          {"txID", codec::toHex(codec::tronTxId(bytes))},
          {"raw_data", std::move(raw)},
          {"raw_data_hex", codec::toHex(bytes)}};
}

// Signs the id itself as the digest, without hashing again; txId must be the hex of exactly 32
// bytes.
inline std::string tronSignature(int n, const std::string& txId) {
  codec::Hash256 digest;
  const auto bytes = codec::fromHex(txId);
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return codec::toHex(codec::signDigest(digest, key(n)));
}

// The transfer carrying the signatures of `signers`, in that order.
inline domain::Proposal tronTransfer(const std::vector<int>& signers = {1}) {
  auto tx = tronTransferTx();
  const std::string txId = tx["txID"];
  // Signatures sit beside raw_data, not inside it, so adding signers does not change the id.
  tx["signature"] = nlohmann::ordered_json::array();
  for (int n : signers) tx["signature"].push_back(tronSignature(n, txId));
  domain::Proposal p;
  p.id = txId;
  p.vaultId = tronVault().id;
  p.action =
      domain::TransferAction{{{"tron", "nile", "native", "Tronix", "TRX", 6, {}, {}}, 1'000'000},
                             tronAddress(kTronRecipient)};
  p.createdAt = kCreatedAt;
  p.backendRef = nlohmann::ordered_json{{"tx", std::move(tx)}}.dump();
  // These approvals only name the signer, with time 0; the signatures themselves travel in the
  // transaction inside backendRef.
  for (int n : signers) p.approvals.push_back({tronAddress(n), 0, {}, {}});
  return p;
}

}  // namespace pv::exchange::fixtures
