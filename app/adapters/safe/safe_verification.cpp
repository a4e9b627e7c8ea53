/*
 * Checks that a Safe proposal's stated action, its id and its carried SafeTx all describe the same
 * thing. verifySafeEnvelope runs the chain: read the fields, recompute the hash, match the id,
 * compare the action with the call, then optionally look for a vault signer's signature over the
 * recomputed digest. Each mismatch ends in refuse, which throws the tampering error.
 * recoverSafeApprovals stands apart: it rebuilds the approval list from signatures alone and drops
 * what it cannot prove instead of throwing.
 */
#include "app/adapters/safe/safe_verification.hpp"

#include <set>
#include <string>
#include <string_view>

#include "app/adapters/proposal_verification.hpp"
#include "app/codec/bigint.hpp"
#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::adapters::safe {

namespace {

using domain::Vault;

[[noreturn]] void refuse(std::string_view sentence) {
  throw tamperingError(sentence);
}

bool sameAddress(std::string_view a, std::string_view b) {
  return equalsIgnoringAsciiCase(a, b);
}

bool sameAddress(const codec::Address& a, std::string_view b) {
  return sameAddress(codec::toHex(a, true), b);
}

// Compares numbers, not text. A decimal that does not parse equals no amount, not even zero.
bool sameAmount(std::string_view decimal, const domain::UnboundedInt& raw) {
  auto value = domain::UnboundedInt::tryFromDecimal(decimal);
  return value && *value == raw;
}

bool isZero(std::string_view decimal) {
  return sameAmount(decimal, 0);
}

// The sign is tested first so that a negative int never reaches the unsigned conversion.
bool sameThreshold(const codec::U256& value, int threshold) {
  return threshold >= 0 && value == codec::U256(threshold);
}

bool isHex(std::string_view text) {
  for (char c : text)
    if (!codec::isHexDigit(c)) return false;
  return true;
}

constexpr std::string_view kEmptyCall = "0x";

enum class OwnerFunction { AddOwnerWithThreshold, RemoveOwner, ChangeThreshold };

struct OwnerCall {
  OwnerFunction function;
  codec::Address owner{};  // added or removed
  codec::U256 threshold = 0;
};

// Picks the function by the first four bytes, then decodes its arguments. Bad hex, too little
// data, an unknown selector and undecodable arguments all give none, which the caller refuses.
// Other owner functions of the Safe, such as swapOwner, are therefore not accepted.
std::optional<OwnerCall> decodeOwnerCall(std::string_view dataHex) {
  static const auto add =
      codec::parseFunction("function addOwnerWithThreshold(address owner, uint256 _threshold)");
  static const auto remove = codec::parseFunction(
      "function removeOwner(address prevOwner, address owner, uint256 _threshold)");
  static const auto change = codec::parseFunction("function changeThreshold(uint256 _threshold)");
  try {
    const codec::Bytes data = codec::fromHex(dataHex);
    auto calls = [&](const codec::AbiFunction& f) {
      const auto selector = f.selector();
      return data.size() >= 4 && std::equal(selector.begin(), selector.end(), data.begin());
    };
    if (calls(add)) {
      auto args = codec::decodeFunctionCall(add, data);
      return OwnerCall{OwnerFunction::AddOwnerWithThreshold, args[0].asAddress(), args[1].asU256()};
    }
    if (calls(remove)) {
      auto args = codec::decodeFunctionCall(remove, data);
      // Argument 0 is prevOwner, so the removed owner is argument 1.
      return OwnerCall{OwnerFunction::RemoveOwner, args[1].asAddress(), args[2].asU256()};
    }
    if (calls(change)) {
      auto args = codec::decodeFunctionCall(change, data);
      return OwnerCall{OwnerFunction::ChangeThreshold, {}, args[0].asU256()};
    }
  } catch (const Error&) {
  }
  return std::nullopt;
}

void checkCancel(const Vault& vault, const domain::CancelAction& cancel,
                 const SafeBackendRef& ref) {
  // A call from the Safe to itself with no value and no calldata changes nothing except the nonce,
  // which blocks any other transaction waiting at that nonce.
  if (!sameAddress(ref.to, vault.address) || !isZero(ref.value) || ref.data != kEmptyCall)
    refuse("Cancellation does something other than use up the nonce");
  if (cancel.nonce != ref.nonce) refuse("Cancellation is for a different nonce than stated");
}

void checkSignerChange(const Vault& vault, const domain::ChangeSignersAction& change,
                       const SafeBackendRef& ref) {
  if (!sameAddress(ref.to, vault.address))
    refuse("Signer change is aimed at a contract other than this vault");
  if (!isZero(ref.value)) refuse("Signer change carries a value transfer");
  const auto call = decodeOwnerCall(ref.data);
  if (!call) refuse("Carried transaction is not a recognised signer change");

  const auto performs = [&](OwnerFunction f) {
    if (call->function != f) refuse("Stated signer change is not what the transaction performs");
  };
  // One call can add one signer, remove one signer or only set the threshold. Stating one addition
  // together with one removal, or two additions, matches no single call and is refused.
  if (change.add.size() == 1 && change.remove.empty()) {
    performs(OwnerFunction::AddOwnerWithThreshold);
    if (!sameAddress(call->owner, change.add[0].address))
      refuse("Transaction adds a different signer than stated");
  } else if (change.remove.size() == 1 && change.add.empty()) {
    performs(OwnerFunction::RemoveOwner);
    // prevOwner is not compared: the Safe reverts unless it is the removed owner's predecessor.
    if (!sameAddress(call->owner, change.remove[0]))
      refuse("Transaction removes a different signer than stated");
  } else if (change.add.empty() && change.remove.empty()) {
    performs(OwnerFunction::ChangeThreshold);
  } else {
    refuse("Stated signer change is not what the transaction performs");
  }
  // All three functions set a threshold, so it is compared in every case. Adding a signer with a
  // stated newThreshold of 3 fails if the call carries 2.
  if (!sameThreshold(call->threshold, change.newThreshold))
    refuse("Signer change sets a different threshold than stated");
}

void checkTransfer(const domain::TransferAction& transfer, const SafeBackendRef& ref) {
  if (transfer.amount.token.isNative()) {
    if (ref.data != kEmptyCall) refuse("Native transfer carries unexpected calldata");
    if (!sameAddress(ref.to, transfer.recipient))
      refuse("Transaction pays a different recipient than stated");
    if (!sameAmount(ref.value, transfer.amount.raw))
      refuse("Transaction moves a different amount than stated");
    return;
  }
  // transfer(address,uint256): "0x", the selector, then two 32-byte words, nothing more.
  const std::string& data = ref.data;
  // 138 characters are 2 for "0x", 8 for the selector and 64 for each of two words. The length
  // test comes first, so the fixed offsets below stay within the text.
  if (data.size() != 138 || !equalsIgnoringAsciiCase(data.substr(0, 10), "0xa9059cbb") ||
      !isHex(std::string_view(data).substr(2)))
    refuse("Carried transaction is not a recognised token transfer");
  // For a token, the call goes to the token contract; the recipient is inside the calldata.
  if (!sameAddress(ref.to, transfer.amount.token.address))
    refuse("Transaction moves a different token than stated");
  if (!isZero(ref.value)) refuse("Token transfer carries a native value transfer");
  // The first word starts at 10 and left-pads the address with 24 digits, so the address is the 40
  // digits from 34. The amount is the second word, from 74 to the end.
  if (!sameAddress("0x" + data.substr(34, 40), transfer.recipient))
    refuse("Transaction pays a different recipient than stated");
  const auto amount = codec::u256FromBigEndian(codec::fromHex(data.substr(74)));
  if (!sameAmount(codec::toDecimal(amount), transfer.amount.raw))
    refuse("Transaction moves a different amount than stated");
}

}  // namespace

std::optional<codec::Hash256> matchingSafeTxHash(const Vault& vault, const SafeBackendRef& ref) {
  // The vault is parsed outside the try on purpose: a malformed local record must throw, not pass
  // for a mismatch in the carried fields.
  const auto chainId = safeChainId(vault);
  const auto safe = codec::parseAddress(vault.address);
  codec::SafeTx tx;
  try {
    tx = safeTxOf(ref);
  } catch (const Error&) {
    return std::nullopt;
  }
  const auto digest = codec::safeTxHash(chainId, safe, tx);
  if (!equalsIgnoringAsciiCase(codec::toHex(digest, true), ref.safeTxHash)) return std::nullopt;
  return digest;
}

// Looks only at the call, so the caller must have tied ref to its hash first, as
// verifySafeEnvelope does. A new Action alternative needs its own branch here, or std::get throws
// std::bad_variant_access.
void checkSafeAction(const Vault& vault, const domain::Action& action, const SafeBackendRef& ref) {
  if (const auto* cancel = std::get_if<domain::CancelAction>(&action))
    checkCancel(vault, *cancel, ref);
  else if (const auto* change = std::get_if<domain::ChangeSignersAction>(&action))
    checkSignerChange(vault, *change, ref);
  else
    checkTransfer(std::get<domain::TransferAction>(action), ref);
}

void verifySafeEnvelope(const Vault& vault, const domain::Proposal& proposal,
                        bool requireSignature) {
  const auto ref = readSafeBackendRef(proposal.backendRef);
  if (!ref) refuse("Proposal carries no readable transaction");
  const auto digest = matchingSafeTxHash(vault, *ref);
  if (!digest) refuse("Carried fields do not produce the stated EIP-712 digest");
  // The hash is already proven at this point, so the id is bound to this exact transaction and
  // cannot label another one.
  if (!equalsIgnoringAsciiCase(proposal.id, ref->safeTxHash))
    refuse("Proposal id does not match the carried transaction");
  checkSafeAction(vault, proposal.action, *ref);
  if (!requireSignature) return;
  // Only signature texts are passed on; the signer named beside each one plays no part.
  std::vector<std::string> signatures;
  for (const auto& approval : proposal.approvals)
    if (approval.signature && !approval.signature->empty())
      signatures.push_back(*approval.signature);
  requireVaultSignature(vault, *digest, signatures, evmAddressForm);
}

std::vector<domain::Approval> recoverSafeApprovals(const Vault& vault,
                                                   const domain::Proposal& proposal) {
  const auto ref = readSafeBackendRef(proposal.backendRef);
  if (!ref || ref->safeTxHash.empty()) return {};
  // This digest is the carried hash, not a recomputed one, so an approval proves a signature over
  // that hash only. Tying the hash to the call is matchingSafeTxHash's work.
  codec::Hash256 digest;
  try {
    const auto bytes = codec::fromHexSized(ref->safeTxHash, digest.size());
    std::copy(bytes.begin(), bytes.end(), digest.begin());
  } catch (const Error&) {
    return {};
  }
  std::vector<domain::Approval> out;
  std::set<codec::Address> seen;
  for (const auto& carried : proposal.approvals) {
    if (!carried.signature) continue;
    const auto recovered = recoverSignature(digest, *carried.signature);
    if (!recovered) continue;
    const auto signer = codec::toChecksumAddress(recovered->signer);
    // The membership test runs before the insert, so seen holds vault signers only. If a signer
    // appears twice, the first usable signature and its time win.
    if (!isVaultSigner(vault, signer) || !seen.insert(recovered->signer).second) continue;
    // Stored as the Safe checks it: a recovery byte of 0 or 1 would read as a contract
    // signature or an approved hash at execution.
    domain::Approval approval;
    approval.signer = signer;
    approval.at = carried.at;
    approval.signature = codec::toHex(recovered->signature, true);
    out.push_back(std::move(approval));
  }
  return out;
}

}  // namespace pv::adapters::safe
