/*
 * Compares what a proposal or a freshly built transaction says it does with what its bytes do, and
 * throws a tampering error at the first difference. Both entry paths first tie the decoded
 * raw_data to raw_data_hex and txID, then read the first contract and branch on the action: signer
 * change, TRX transfer or token transfer. Permission updates share one layout check, whether they
 * come from a signer change or from turning an account into a vault. Incoming proposals must also
 * pass a signature check, and approvals are recovered separately from the carried signatures. No
 * state is kept between calls.
 */
#include "app/adapters/tron/tron_verification.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/adapters/proposal_verification.hpp"
#include "app/codec/bigint.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::adapters::tron {

namespace {

using domain::Vault;

constexpr std::string_view kTransferContract = "TransferContract";
constexpr std::string_view kTriggerSmartContract = "TriggerSmartContract";
constexpr std::string_view kPermissionUpdateContract = "AccountPermissionUpdateContract";

// Marked noreturn because callers go on to use values that are valid only if the check passed.
[[noreturn]] void refuse(std::string_view sentence) {
  throw tamperingError(sentence);
}

// The text of a string member; empty for anything else.
std::string_view stringOf(const Json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                           : std::string_view();
}

std::string_view withoutHexPrefix(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  return text;
}

// Compares text, not decoded bytes: 0xAB equals ab, but 0ab does not.
bool sameHex(std::string_view a, std::string_view b) {
  return equalsIgnoringAsciiCase(withoutHexPrefix(a), withoutHexPrefix(b));
}

// An integer read the way the transaction encoder reads it, so that the value compared is the
// value that was signed; none when the encoder would not take it either.
std::optional<std::int64_t> integerOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it gives none.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Up to 2^53 a double holds each whole number exactly. 1e3 reads as 1000, while 1.5 and
    // infinity give none.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0)
      return static_cast<std::int64_t>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole string has to be consumed: "12" reads as 12, while "12x" stops early and gives
    // none, as does an empty string.
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return out;
  }
  return std::nullopt;
}

// Absent is the protobuf default, 0.
std::optional<std::int64_t> integerOrZero(const Json& value) {
  return value.is_null() ? std::optional<std::int64_t>(0) : integerOf(value);
}

// Brings a carried address to base58, the form the stated addresses are compared in. A value that
// does not parse becomes none rather than an exception, so callers can refuse with their own
// sentence.
std::optional<std::string> base58Of(const Json& address) {
  if (!address.is_string()) return std::nullopt;
  try {
    return codec::tronAddressToBase58(
        codec::parseTronAddress(address.get_ref<const std::string&>()));
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool sameAddress(const Json& carried, std::string_view stated) {
  const auto address = base58Of(carried);
  return address && *address == stated;
}

// Compares in UnboundedInt because a stated amount may exceed 64 bits and must not be narrowed to
// fit. An unreadable carried amount never matches.
bool sameAmount(std::optional<std::int64_t> carried, const domain::UnboundedInt& stated) {
  return carried && domain::UnboundedInt(*carried) == stated;
}

// A missing threshold reads as 0, so it matches only a stated 0.
bool sameThreshold(const Json& carried, int stated) {
  const auto threshold = integerOrZero(carried);
  return threshold && *threshold == stated;
}

// The null is static so that the returned reference stays valid after the call. Anything but a
// non-empty array gives it, which lets the caller's own object check do the refusing.
const Json& firstOf(const Json& list) {
  static const Json kNull;
  return list.is_array() && !list.empty() ? list.front() : kNull;
}

const Json& firstContract(const Json& tx) {
  return firstOf(member(member(tx, "raw_data"), "contract"));
}

const Json& parameterValue(const Json& contract) {
  return member(member(contract, "parameter"), "value");
}

std::string_view contractType(const Json& contract) {
  return stringOf(member(contract, "type"));
}

bool hasRawDataHex(const Json& tx) {
  const Json& hex = member(tx, "raw_data_hex");
  return hex.is_string() && !hex.get_ref<const std::string&>().empty();
}

// raw_data encodes to exactly raw_data_hex, whose hash is txID: the decoded fields the checks
// read are the ones that were signed. An encoding failure is a mismatch.
bool rawDataMatchesSignedBytes(const Json& tx) {
  try {
    // Anything but a boolean true counts as false. The flag is passed to the encoder along with
    // raw_data, so the comparison covers the form in which the fields were written.
    const Json& visible = member(tx, "visible");
    const codec::Bytes raw = codec::encodeTronRawData(nlohmann::json(member(tx, "raw_data")),
                                                      visible.is_boolean() && visible.get<bool>());
    // Both halves are needed: the first ties the decoded fields to the hex, the second ties the
    // same bytes to the id.
    return sameHex(codec::toHex(raw), stringOf(member(tx, "raw_data_hex"))) &&
           sameHex(codec::toHex(codec::tronTxId(raw)), stringOf(member(tx, "txID")));
  } catch (const std::exception&) {
    return false;
  }
}

// Every active permission replaces the account's current ones, so a second active permission
// would be a spending group of its own beside the stated one.
void checkPermissionLayout(const Json& update, const std::vector<std::string>& signers,
                           int threshold) {
  const Json& actives = member(update, "actives");
  checkPermissionSet("active", firstOf(actives), signers, threshold);
  // Reaching this line means `actives` was a non-empty array, because otherwise firstOf gave null
  // and the check above refused.
  if (actives.size() > 1) refuse("Transaction produces a different signer set than stated");
  checkPermissionSet("owner", member(update, "owner"), signers, threshold);
}

void checkSignerChange(const Vault& vault, const domain::ChangeSignersAction& change,
                       const Json& contract) {
  if (contractType(contract) != kPermissionUpdateContract)
    refuse("Carried transaction is not a recognised signer change");
  // Works out the full signer set after the change, since the update replaces the whole
  // permission. With signers A, B, C, removing B and adding D expects A, C, D. The order does not
  // matter to the later comparison, but an address listed twice does count twice.
  std::vector<std::string> expected;
  for (const auto& signer : vault.signers)
    if (std::find(change.remove.begin(), change.remove.end(), signer.address) ==
        change.remove.end())
      expected.push_back(signer.address);
  for (const auto& added : change.add) expected.push_back(added.address);
  checkPermissionLayout(parameterValue(contract), expected, change.newThreshold);
}

void checkTrxTransfer(const domain::TransferAction& transfer, const Json& contract) {
  if (contractType(contract) != kTransferContract)
    refuse("Carried transaction is not a recognised TRX transfer");
  const Json& value = parameterValue(contract);
  if (!sameAddress(member(value, "to_address"), transfer.recipient))
    refuse("Transaction pays a different recipient than stated");
  // An absent amount reads as 0, so it passes only when the stated amount is 0 too.
  if (!sameAmount(integerOrZero(member(value, "amount")), transfer.amount.raw))
    refuse("Transaction moves a different amount than stated");
}

void checkTokenTransfer(const domain::TransferAction& transfer, const Json& contract) {
  constexpr std::string_view kNotTokenTransfer =
      "Carried transaction is not a recognised token transfer";
  if (contractType(contract) != kTriggerSmartContract) refuse(kNotTokenTransfer);
  const Json& value = parameterValue(contract);
  if (!sameAddress(member(value, "contract_address"), transfer.amount.token.address))
    refuse("Transaction moves a different token than stated");
  // transfer(address,uint256): the selector, then two 32-byte words, nothing more.
  const std::string data(stringOf(member(value, "data")));
  // 136 digits are 8 for the selector plus 64 for each of the two words. The digits are checked
  // before any decoding, and a 0x prefix would already make the length wrong.
  if (data.size() != 136 || !equalsIgnoringAsciiCase(data.substr(0, 8), "a9059cbb") ||
      !std::all_of(data.begin(), data.end(), codec::isHexDigit))
    refuse(kNotTokenTransfer);
  // The address is the last 20 bytes of the first word, so its 40 digits start at 8 + 24 = 32. The
  // word has no room for TRON's leading 0x41 byte, which is put back before the base58 form is
  // made.
  const auto recipient = codec::tronAddressToBase58(codec::fromHex("41" + data.substr(32, 40)));
  if (recipient != transfer.recipient) refuse("Transaction pays a different recipient than stated");
  // The second word starts at 8 + 64 = 72. One ending in f4240 with zeros before it is 1000000,
  // and the amount passes through decimal text to reach the type of the stated one.
  const auto amount = codec::u256FromBigEndian(codec::fromHex(data.substr(72)));
  if (domain::UnboundedInt::fromDecimal(codec::toDecimal(amount)) != transfer.amount.raw)
    refuse("Transaction moves a different amount than stated");
  // TRX or a TRC-10 token sent along with the call would leave the vault unstated.
  for (const char* field : {"call_value", "call_token_value"})
    if (integerOrZero(member(value, field)) != std::optional<std::int64_t>(0))
      refuse("Token transfer carries a native value transfer");
}

}  // namespace

// Looks only at decoded fields, so callers run rawDataMatchesSignedBytes first; without it the
// fields might not be the signed ones.
void checkTronContract(const Vault& vault, const domain::Action& action, const Json& contract) {
  if (!contract.is_object()) refuse("Carried transaction contains no contract call");
  // The sender is checked before the branch on the action, so it binds transfers and signer
  // changes alike.
  if (!sameAddress(member(parameterValue(contract), "owner_address"), vault.address))
    refuse("Carried transaction is not sent from this vault");
  if (const auto* change = std::get_if<domain::ChangeSignersAction>(&action))
    return checkSignerChange(vault, *change, contract);
  // Has to come before the std::get below, which throws if the action holds a different
  // alternative.
  if (domain::isCancel(action)) refuse("Only a Safe vault can cancel a nonce");
  const auto& transfer = std::get<domain::TransferAction>(action);
  if (transfer.amount.token.isNative())
    checkTrxTransfer(transfer, contract);
  else
    checkTokenTransfer(transfer, contract);
}

void checkPermissionSet(std::string_view kind, const Json& permission,
                        const std::vector<std::string>& expectedBase58, int expectedThreshold) {
  const bool owner = kind == "owner";
  if (!permission.is_object())
    refuse("Signer change updates no " + std::string(kind) + " permission");
  const char* differentSet = owner ? "Transaction produces a different owner signer set than stated"
                                   : "Transaction produces a different signer set than stated";
  // A key of weight w votes as w listed signers would: the stated m-of-n holds only with
  // every key at weight 1.
  std::map<std::string, std::int64_t> stated;
  // Each listing adds one vote, so an address listed twice is expected at a total weight of 2.
  for (const auto& address : expectedBase58) ++stated[address];
  std::map<std::string, std::int64_t> carried;
  const Json& keys = member(permission, "keys");
  // Null is let through and iterates as an empty list, which then matches only an empty expected
  // set.
  if (!keys.is_null() && !keys.is_array()) refuse(differentSet);
  for (const auto& key : keys) {
    const auto address = base58Of(member(key, "address"));
    const auto weight = integerOrZero(member(key, "weight"));
    // Negative weights are refused up front, as they could cancel out others: 3 and -2 on one
    // address would total 1. Their absence also keeps the overflow test below valid.
    if (!address || !weight || *weight < 0) refuse(differentSet);
    auto& total = carried[*address];
    // Tests the room left before adding, because signed overflow is undefined behaviour.
    if (*weight > std::numeric_limits<std::int64_t>::max() - total) refuse(differentSet);
    total += *weight;
  }
  // Compares addresses and totals together. A stated {A:1, B:1} differs from a carried {A:2, B:1},
  // and also from one with an extra key of weight 0, which still makes an entry.
  if (carried != stated) refuse(differentSet);
  if (!sameThreshold(member(permission, "threshold"), expectedThreshold))
    refuse(owner ? "Signer change sets a different owner threshold than stated"
                 : "Signer change sets a different threshold than stated");
}

void checkBuiltTronTransaction(const Vault& vault, const domain::Action& action, const Json& tx) {
  if (!hasRawDataHex(tx)) refuse("Built transaction is missing raw data");
  if (!rawDataMatchesSignedBytes(tx)) refuse("Built transaction does not match its signed bytes");
  checkTronContract(vault, action, firstContract(tx));
}

// Takes an account and signer list instead of a vault and action, so it checks the contract type
// and sender itself before sharing the layout check with checkSignerChange.
void checkBuiltPermissionUpdate(const Json& tx, const std::string& account,
                                const std::vector<std::string>& signers, int threshold) {
  if (!hasRawDataHex(tx)) refuse("Built transaction is missing raw data");
  if (!rawDataMatchesSignedBytes(tx)) refuse("Built transaction does not match its signed bytes");
  const Json& contract = firstContract(tx);
  if (!contract.is_object()) refuse("Built transaction contains no contract call");
  if (contractType(contract) != kPermissionUpdateContract)
    refuse("Built transaction is not a recognised permission update");
  if (!sameAddress(member(parameterValue(contract), "owner_address"), account))
    refuse("Built transaction is not a permission update for this account");
  checkPermissionLayout(parameterValue(contract), signers, threshold);
}

void verifyTronEnvelope(const Vault& vault, const domain::Proposal& proposal) {
  const auto ref = parseBackendRef(proposal.backendRef);
  if (!ref || !member(*ref, "tx").is_object()) refuse("Proposal carries no readable transaction");
  const Json& tx = member(*ref, "tx");
  if (!hasRawDataHex(tx)) refuse("Carried transaction is missing raw data");

  const std::string_view txId = stringOf(member(tx, "txID"));
  codec::Hash256 digest{};
  try {
    // Hashes the carried hex directly, without the encoder, so a wrong id is reported apart from a
    // mismatch in the decoded fields. The digest is also what the signatures are checked against
    // at the end.
    digest = codec::sha256(codec::fromHex(stringOf(member(tx, "raw_data_hex"))));
  } catch (const Error&) {
    refuse("Transaction id is not the hash of the carried transaction");
  }
  if (!equalsIgnoringAsciiCase(codec::toHex(digest), txId))
    refuse("Transaction id is not the hash of the carried transaction");
  // The id was just shown to be the hash of the bytes, so this ties the proposal to those bytes as
  // well.
  if (!equalsIgnoringAsciiCase(proposal.id, txId))
    refuse("Proposal id does not match the carried transaction");
  if (!rawDataMatchesSignedBytes(tx))
    refuse("Carried raw data does not match the signed transaction bytes");

  checkTronContract(vault, proposal.action, firstContract(tx));

  std::vector<std::string> signatures;
  const Json& carried = member(tx, "signature");
  if (carried.is_array())
    for (const auto& signature : carried)
      if (signature.is_string()) {
        const auto& text = signature.get_ref<const std::string&>();
        // Gives each signature a 0x prefix unless it has one. Entries that are not strings are
        // left out, and the list may end up empty.
        signatures.push_back(withoutHexPrefix(text).size() == text.size() ? "0x" + text : text);
      }
  requireVaultSignature(vault, digest, signatures, tronAddressForm);
}

// Skips what it cannot read instead of throwing, unlike verifyTronEnvelope: one bad signature does
// not hide the others.
std::vector<domain::Approval> recoverTronApprovals(const Vault& vault,
                                                   const domain::Proposal& proposal) {
  const auto ref = parseBackendRef(proposal.backendRef);
  if (!ref) return {};
  const Json& tx = member(*ref, "tx");
  codec::Hash256 digest{};
  try {
    // Asks for exactly the digest's size, so a shorter or longer txID gives no approvals.
    const auto bytes = codec::fromHexSized(stringOf(member(tx, "txID")), digest.size());
    std::copy(bytes.begin(), bytes.end(), digest.begin());
  } catch (const Error&) {
    return {};
  }
  std::vector<domain::Approval> out;
  std::set<std::string> seen;
  const Json& signatures = member(tx, "signature");
  if (!signatures.is_array()) return out;
  for (const auto& signature : signatures) {
    if (!signature.is_string()) continue;
    const auto recovered = recoverSignature(digest, signature.get_ref<const std::string&>());
    if (!recovered) continue;
    auto signer = tronAddressForm(recovered->signer);
    // Filters out signers who are not in the vault and repeats of one already seen. The membership
    // test runs first, so only vault signers enter `seen`.
    if (!isVaultSigner(vault, signer) || !seen.insert(signer).second) continue;
    domain::Approval approval;
    approval.signer = std::move(signer);
    out.push_back(std::move(approval));
  }
  return out;
}

}  // namespace pv::adapters::tron
