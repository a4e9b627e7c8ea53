/*
 * Runs a multisig on a plain TRON account by setting its permissions and collecting signatures off
 * chain. buildProposal stores a complete unsigned transaction in the proposal's backendRef,
 * approve appends signatures to it, and execute broadcasts it once enough are present. The id is a
 * hash of the raw data, so the expiration is rewritten before the first signature and the raw data
 * must stay unchanged afterwards. Building and broadcasting use the primary endpoint, while
 * imports, balances and final outcomes are read through a cross-check of endpoints. Between
 * prepareVaultCreation and createVault, a permission update waits in creations_.
 */
#include "app/adapters/adapter_support.hpp"
#include "app/adapters/tron/tron_adapter.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/adapters/tron/tron_verification.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/chain/cross_check.hpp"
#include "app/codec/evm/abi.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "app/domain/address_validation.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/queue_rules.hpp"
#include "app/domain/unbounded_int_bigint.hpp"
#include "base/error.hpp"

namespace pv::adapters::tron {

using domain::Proposal;
using domain::SigningRequest;
using domain::Vault;

namespace {

// One TRX is 1,000,000 sun, so this is 100 TRX.
constexpr std::int64_t kConversionFee = 100'000'000;  // sun
// This is 2^53 - 1, the limit up to which a double represents every integer exactly. In sun it
// equals 9,007,199,254.740991 TRX, which the error text in buildProposal cuts to whole TRX.
constexpr std::uint64_t kLargestNativeAmount = 9'007'199'254'740'991ull;
// Also in sun: 1,000 TRX is the highest fee limit a token transfer is given.
constexpr std::int64_t kFeeLimitCap = 1'000'000'000;
// Stands in when the node's estimate is missing or not above zero, so the fee limit never becomes
// zero for lack of a figure.
constexpr std::int64_t kDefaultEnergy = 100'000;
constexpr char kActiveOperations[] =
    "7fff1fc0033e0300000000000000000000000000000000000000000000000000";
constexpr char kExpired[] = "Proposal expired — create a new transfer";
constexpr char kPermissionUpdate[] = "AccountPermissionUpdateContract";

// Parsing and encoding again gives every address one spelling, which the string comparisons, sets
// and map keys in this adapter rely on.
std::string base58(std::string_view address) {
  return codec::tronAddressToBase58(codec::parseTronAddress(address));
}

bool validTronAddress(std::string_view text) {
  return domain::validateAddress(domain::kTron, text).ok;
}

// 0x-less hex of an ABI address argument: the 20 bytes behind TRON's 0x41.
codec::AbiValue abiAddress(std::string_view tron) {
  const auto a = codec::parseTronAddress(tron);
  codec::Address evm{};
  std::copy(a.begin() + 1, a.end(), evm.begin());
  return codec::AbiValue::address(evm);
}

// Returns the arguments alone, without 0x or a selector, because the node receives the function
// signature in a separate field.
std::string abiParameters(const std::vector<codec::AbiType>& types,
                          const std::vector<codec::AbiValue>& values) {
  return codec::toHex(codec::abiEncode(types, values));
}

// Returns the signers in their given order, normalised to base58. The threshold must lie between 1
// and the number of signers, which also refuses an empty list: no threshold is both at least 1 and
// at most 0.
std::vector<std::string> validatedSigners(const std::vector<std::string>& signers, int threshold) {
  const auto count = std::to_string(signers.size());
  if (signers.size() > 5)
    throw Error("A TRON account permission holds at most 5 signers; " + count + " were given");
  if (threshold < 1 || threshold > static_cast<int>(signers.size()))
    throw Error("Invalid threshold " + std::to_string(threshold) + " for " + count + " signers");
  std::vector<std::string> out;
  for (const auto& s : signers) {
    if (!validTronAddress(s)) throw Error("Invalid TRON address " + s);
    out.push_back(base58(s));
  }
  // Duplicates are sought in the normalised list, not the input. One address listed twice would
  // hold two keys of weight 1 and could meet a threshold of 2 alone.
  std::set<std::string> seen(out.begin(), out.end());
  if (seen.size() != out.size())
    throw Error("The same signer is listed twice, which would double their weight");
  return out;
}

// With every weight at 1, the permission threshold is simply a number of signers. importVault and
// ownerSoundness refuse any other weight for the same reason.
Json permissionKeys(const std::vector<std::string>& signers) {
  Json keys = Json::array();
  for (const auto& s : signers) keys.push_back({{"address", s}, {"weight", 1}});
  return keys;
}

// The contract of a permission update giving owner and active (id 2) the same m of n.
Json permissionUpdateContract(const std::string& account, const std::vector<std::string>& signers,
                              int threshold) {
  // Owner and active get the same keys and threshold on purpose: the owner permission can replace
  // the active one, so a weaker owner would undo the m of n. ownerSoundness demands the same of
  // imported accounts.
  Json owner = {{"permission_name", "owner"}, {"threshold", threshold}};
  owner["keys"] = permissionKeys(signers);
  Json active = {{"type", "Active"},
                 {"permission_name", "active"},
                 {"threshold", threshold},
                 {"operations", kActiveOperations}};
  active["keys"] = permissionKeys(signers);
  // Transfers name this id as their Permission_id, and importVault looks for it, so the three
  // places must agree.
  active["id"] = 2;
  Json value = {{"owner_address", account}, {"owner", owner}};
  value["actives"] = Json::array({active});
  return {{"parameter",
           {{"value", value},
            {"type_url", "type.googleapis.com/protocol.AccountPermissionUpdateContract"}}},
          {"type", kPermissionUpdate}};
}

// Permission_id 2 has the network check signatures against the active permission. Without the
// field it would be 0, the owner permission, which is what the permission update contract relies
// on by leaving it out.
Json transferContract(const std::string& from, const std::string& to, std::uint64_t amount) {
  Json value = {{"amount", amount}, {"owner_address", from}, {"to_address", to}};
  return {{"parameter",
           {{"value", value}, {"type_url", "type.googleapis.com/protocol.TransferContract"}}},
          {"type", "TransferContract"},
          {"Permission_id", 2}};
}

// Returns a reference into the transaction, which must outlive it, or a static null value when
// there is no contract, so callers can chain lookups without a check of their own.
const Json& firstContract(const Json& tx) {
  const Json& contracts = member(member(tx, "raw_data"), "contract");
  static const Json kNull;
  return contracts.is_array() && !contracts.empty() ? contracts[0] : kNull;
}

// An absent or non-text type gives an empty string, which matches no known contract type.
std::string contractType(const Json& tx) {
  const Json& type = member(firstContract(tx), "type");
  return type.is_string() ? type.get<std::string>() : std::string();
}

// Holds its own parsed copy of the backendRef. Changes made through tx() reach the proposal only
// when the object is dumped back into it, as approve does.
struct TronRef {
  Json object;  // the whole backendRef
  Json& tx() { return object["tx"]; }
  // buildProposal stores this number only for signer changes. When it is absent, callers fall back
  // to the vault's threshold.
  std::optional<int> requiredSigs() const {
    const Json& r = member(object, "requiredSigs");
    if (r.is_number_integer()) return r.get<int>();
    return std::nullopt;
  }
};

// Makes sure that tx is an object, which is what lets TronRef::tx() use plain subscripting without
// creating an empty entry.
TronRef refOf(const Proposal& proposal) {
  auto ref = parseBackendRef(proposal.backendRef);
  if (!ref || !member(*ref, "tx").is_object())
    throw Error("Proposal carries no readable transaction");
  return TronRef{*ref};
}

std::string txIdOf(const Json& tx) {
  const Json& id = member(tx, "txID");
  return id.is_string() ? id.get<std::string>() : std::string();
}

// A missing or non-integer expiration counts as expired, so an unreadable transaction is not
// signed or broadcast. The boundary is included: at exactly the expiration time it is already
// expired.
bool expired(const Json& tx, std::int64_t now) {
  const Json& e = member(member(tx, "raw_data"), "expiration");
  if (!e.is_number_integer()) return true;
  return now >= e.get<std::int64_t>();
}

// Skips entries that are not text, so they do not count towards the number of signatures.
std::vector<std::string> signaturesOf(const Json& tx) {
  std::vector<std::string> out;
  const Json& list = member(tx, "signature");
  if (list.is_array())
    for (const auto& s : list)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// Refuses a repeated signature because execute and syncProposal count entries, and a second copy
// would raise the count. Existing entries are compared without 0x and in lower case, so 0xAB12
// matches ab12.
void attachSignature(Json& tx, const codec::Bytes& signature) {
  const std::string hex = codec::toHex(signature);
  for (const auto& s : signaturesOf(tx)) {
    std::string existing = s.rfind("0x", 0) == 0 ? s.substr(2) : s;
    std::transform(existing.begin(), existing.end(), existing.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (existing == hex) throw Error("This signature is already attached");
  }
  // The subscript creates a null entry when the field is missing; that, or any other non-array
  // value, becomes an empty array before the append.
  if (!tx["signature"].is_array()) tx["signature"] = Json::array();
  tx["signature"].push_back(hex);
}

// Nodes may send messages as hex or as plain text. An even-length string of hex digits is decoded,
// so 4f4b becomes OK; anything else, such as the five letters of error, comes back unchanged.
std::string decodeHexText(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return codec::isHexDigit(c); }))
    return text;
  const auto bytes = codec::fromHex(text);
  return std::string(bytes.begin(), bytes.end());
}

// Pending also stands for a transaction the node does not know yet.
enum class Outcome { Pending, Failed, Success };

// Without an id the node has no record, so the outcome is still open. After that a failure must be
// stated, either at the top level or in the receipt; a missing result field means success, since
// plain transfers carry none in their receipt.
Outcome outcomeOf(const nlohmann::json& info) {
  if (!info.is_object() || !info.contains("id")) return Outcome::Pending;
  if (info.contains("result") && info["result"] != "SUCCESS") return Outcome::Failed;
  const auto receipt = info.value("receipt", nlohmann::json::object());
  if (receipt.is_object() && receipt.contains("result") && receipt["result"] != "SUCCESS")
    return Outcome::Failed;
  return Outcome::Success;
}

// Pads the fraction to six digits using integers only, so no rounding occurs: 1,500,000 sun gives
// 1.500000, and 42 sun gets four zeros in front and gives 0.000042. The amount must not be
// negative.
std::string fixedSixDecimals(std::int64_t sun) {
  std::string fraction = std::to_string(sun % 1'000'000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(sun / 1'000'000) + "." + fraction;
}

// The parts of an account the adapter acts on: endpoints may differ in bookkeeping fields.
nlohmann::json accountFacts(const nlohmann::json& account) {
  nlohmann::json out = nlohmann::json::object();
  if (!account.is_object() || account.empty()) return out;
  for (const char* key : {"address", "balance", "owner_permission", "active_permission"})
    if (account.contains(key)) out[key] = account[key];
  // An empty object would otherwise mean both an unknown account and one without any of the listed
  // fields. readAccount uses this marker to tell them apart.
  out["exists"] = true;
  return out;
}

// Reads solidified state, so a recent change shows up only after its block is solidified.
// Filtering happens here, before any comparison, so a cross-check sees the filtered facts only.
asio::awaitable<nlohmann::json> getAccount(app::TronHttpClient& client, std::string address) {
  nlohmann::json body = {{"address", address}, {"visible", true}};
  auto account = co_await client.postWithRetry("walletsolidity/getaccount", std::move(body));
  co_return accountFacts(account);
}

// Reduces each answer to one word, so endpoints that agree on the outcome are not held apart by
// other fields in their records.
asio::awaitable<std::string> outcomeText(app::TronHttpClient& client, std::string txId) {
  nlohmann::json body = {{"value", txId}};
  auto info = co_await client.postWithRetry("walletsolidity/gettransactioninfobyid",
                                            std::move(body));
  switch (outcomeOf(info)) {
    case Outcome::Pending: co_return "pending";
    case Outcome::Failed: co_return "failed";
    case Outcome::Success: co_return "success";
  }
  co_return "pending";
}

// Declared ahead because throwIfReverted needs it before its definition further down.
std::string nodeErrorText(const nlohmann::json& answer);

// A call the contract reverted still answers a result (the revert data): the node says so in the
// transaction's `ret` and in a hex message.
void throwIfReverted(const nlohmann::json& answer, const std::string& function) {
  // The answer must be a JSON object, since value() throws on any other type. A missing
  // transaction or ret list counts as not reverted.
  const auto transaction = answer.value("transaction", nlohmann::json::object());
  const auto ret = transaction.is_object() ? transaction.value("ret", nlohmann::json::array())
                                           : nlohmann::json::array();
  const bool failed = ret.is_array() && !ret.empty() && ret[0].is_object() &&
                      ret[0].value("ret", std::string()) == "FAILED";
  if (failed) throw Error("constant call " + function + " failed: " + nodeErrorText(answer));
}

// Only the result can be compared between endpoints: energy figures differ from node to node.
std::string constantResultOf(const nlohmann::json& answer) {
  // An empty string means the answer held no usable result; constantCall turns that into an error,
  // so it is not taken for a zero.
  const auto results = answer.value("constant_result", nlohmann::json::array());
  if (!results.is_array() || results.empty() || !results[0].is_string()) return {};
  return results[0].get<std::string>();
}

asio::awaitable<nlohmann::json> triggerConstant(app::TronHttpClient& client, nlohmann::json body,
                                                bool retry) {
  if (retry) co_return co_await client.postWithRetry("wallet/triggerconstantcontract", body);
  co_return co_await client.post("wallet/triggerconstantcontract", body);
}

// Picks the most telling text available: the decoded message, else the code, else a fixed
// sentence. The result is therefore never empty and can be appended to an error as it is.
std::string nodeErrorText(const nlohmann::json& answer) {
  const auto result = answer.value("result", nlohmann::json::object());
  const std::string message = result.is_object() ? result.value("message", std::string()) : "";
  const std::string code = result.is_object() ? result.value("code", std::string()) : "";
  std::string text = decodeHexText(message);
  if (text.empty()) text = code.empty() ? "the node refused the call" : code;
  return text;
}

}  // namespace

// Without a message the text ends in the code alone, and without either it ends in "unknown
// error". With both, the code follows the message in brackets.
std::string broadcastErrorText(const Json& answer) {
  const Json& m = member(answer, "message");
  const Json& c = member(answer, "code");
  const std::string message = decodeHexText(m.is_string() ? m.get<std::string>() : "");
  const std::string code = c.is_string() ? c.get<std::string>() : "unknown error";
  if (message.empty()) return "Broadcast failed: " + code;
  return "Broadcast failed: " + message + " (" + code + ")";
}

// Keeps references to the table and the clients, so both must outlive the adapter and its running
// coroutines.
TronAdapter::TronAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
                         TronAdapterOptions options)
    : networks_(networks), clients_(clients), options_(std::move(options)) {
  // Filling in the clock and the trace hook here lets the other methods call them without testing
  // for an empty function.
  if (!options_.now) options_.now = systemNowMs;
  if (!options_.trace) options_.trace = [](std::string) {};
}

const domain::Network& TronAdapter::network(const std::string& networkId) const {
  return networks_.require(domain::kTron, networkId);
}

// Returns a null value for an account that does not exist on chain. Callers either test for null,
// as importVault does, or find the field they need missing.
asio::awaitable<Json> TronAdapter::readAccount(const domain::Network& net,
                                               const std::string& address) {
  auto endpoints = clients_.tron(net);
  auto read = [address](app::TronHttpClient& client) { return getAccount(client, address); };
  const auto facts = co_await app::crossCheckedRead<nlohmann::json>(endpoints, read);
  if (!facts.contains("exists")) co_return Json();
  // Going through text converts between the two JSON types used here.
  co_return Json::parse(facts.dump());
}

// Runs a read-only contract call and returns its result as 0x-prefixed hex. A revert or an empty
// answer throws, so callers may decode the text directly. The reference parameters must stay alive
// until the call has been awaited.
asio::awaitable<std::string> TronAdapter::constantCall(const domain::Network& net,
                                                       const std::string& contract,
                                                       const std::string& function,
                                                       const std::string& parameterHex,
                                                       const std::string& caller,
                                                       bool crossChecked) {
  nlohmann::json body = {{"owner_address", caller},
                         {"contract_address", contract},
                         {"function_selector", function},
                         {"parameter", parameterHex},
                         {"visible", true}};
  std::string result;
  if (crossChecked) {
    auto endpoints = clients_.tron(net);
    // The captures are copies held by the closure, and the closure is a local of this coroutine,
    // so they stay valid while every endpoint is read. The revert check sits inside, so a reverted
    // answer is never compared as a result.
    auto read = [body, function](app::TronHttpClient& client) -> asio::awaitable<std::string> {
      auto answer = co_await triggerConstant(client, body, true);
      throwIfReverted(answer, function);
      co_return constantResultOf(answer);
    };
    result = co_await app::crossCheckedRead<std::string>(endpoints, read);
  } else {
    // Asks one endpoint only; simulate takes this path because it needs to know whether the call
    // succeeds, not its value.
    auto primary = clients_.tronPrimary(net);
    auto answer = co_await triggerConstant(*primary, body, true);
    throwIfReverted(answer, function);
    result = constantResultOf(answer);
  }
  if (result.empty()) throw Error("constant call " + function + " returned no result");
  co_return "0x" + result;
}

// Without a block number or id the node returns its latest block, and detail false leaves out the
// transactions, as only the header and id are needed.
asio::awaitable<Json> TronAdapter::referenceBlock(app::TronHttpClient& primary) {
  nlohmann::json body = {{"detail", false}};
  auto block = co_await primary.postWithRetry("wallet/getblock", std::move(body));
  co_return Json::parse(block.dump());
}

// Sets the final expiration and then rebuilds the hex and the id, in that order, since both derive
// from the raw data. It must run before anyone signs: a later change would give a new id that
// existing signatures do not cover.
asio::awaitable<void> TronAdapter::rewriteExpiration(app::TronHttpClient& primary, Json& tx) {
  const Json block = co_await referenceBlock(primary);
  const Json& ts = member(member(member(block, "block_header"), "raw_data"), "timestamp");
  if (!ts.is_number_integer()) throw Error("the node's latest block has no timestamp");
  Json& raw = tx["raw_data"];
  // Counts from the block's timestamp rather than the local clock, so a wrong clock on this
  // machine does not shift the window the network applies.
  raw["expiration"] = ts.get<std::int64_t>() + kExpirationAfterReferenceMs;
  // The flag tells the encoder how addresses are written in the JSON; a missing flag is taken as
  // false.
  const bool visible = member(tx, "visible").is_boolean() && tx["visible"].get<bool>();
  const codec::Bytes bytes =
      codec::encodeTronRawData(nlohmann::json::parse(raw.dump()), visible);
  tx["raw_data_hex"] = codec::toHex(bytes);
  tx["txID"] = codec::toHex(codec::tronTxId(bytes));
}

// Sent with a plain post, not the retrying one used for reads. Anything but an explicit result of
// true counts as a refusal and throws, so a normal return means the node accepted the transaction,
// not that it was executed.
asio::awaitable<void> TronAdapter::broadcast(app::TronHttpClient& primary, const Json& tx) {
  auto body = nlohmann::json::parse(tx.dump());
  auto answer = co_await primary.post("wallet/broadcasttransaction", std::move(body));
  if (!(answer.contains("result") && answer["result"] == true))
    throw Error(broadcastErrorText(Json::parse(answer.dump())));
}

namespace {

// A transaction built here from the latest block: reference block, timestamp; the expiration
// is set by the rewrite.
Json localTransaction(const Json& block, Json contract, std::int64_t now) {
  const Json& header = member(member(block, "block_header"), "raw_data");
  const Json& number = member(header, "number");
  const Json& id = member(block, "blockID");
  // The block id must have at least 32 characters because the reference hash below takes
  // characters 16 to 31.
  if (!number.is_number_integer() || !id.is_string() || id.get<std::string>().size() < 32)
    throw Error("the node's latest block is malformed");
  char bytes[5];
  // The network expects the low 16 bits of the block number as four hex digits: block 65,541 is
  // 0x10005 and gives 0005. Five bytes hold the digits and the terminating zero.
  std::snprintf(bytes, sizeof bytes, "%04x", static_cast<unsigned>(number.get<std::int64_t>() & 0xffff));
  Json raw = Json::object();
  raw["contract"] = Json::array({std::move(contract)});
  raw["ref_block_bytes"] = bytes;
  raw["ref_block_hash"] = id.get<std::string>().substr(16, 16);
  // Only a placeholder. Until rewriteExpiration has run, the transaction counts as expired and has
  // neither raw_data_hex nor txID.
  raw["expiration"] = 0;
  raw["timestamp"] = now;
  Json tx = Json::object();
  tx["visible"] = true;
  tx["raw_data"] = std::move(raw);
  return tx;
}

}  // namespace

// Builds the update that turns the creator's own account into the vault, so the vault address is
// the creator's address. Nothing is sent here; the transaction waits for createVault with the
// creator's signature.
asio::awaitable<SigningRequest> TronAdapter::prepareVaultCreation(
    std::string networkId, std::vector<domain::SignerAddress> signers, int threshold,
    std::string creator) {
  const auto& net = network(networkId);
  if (!validTronAddress(creator)) throw Error("Invalid creator address");
  const std::string account = base58(creator);
  std::vector<std::string> addresses;
  for (const auto& s : signers) addresses.push_back(s.address);
  addresses = validatedSigners(addresses, threshold);

  auto primary = clients_.tronPrimary(net);
  auto facts = co_await getAccount(*primary, account);
  const std::int64_t balance = facts.value("balance", std::int64_t(0));
  // An unactivated account has no balance field and reads as 0, so it fails here as well. With
  // 99,500,000 sun the message says 99.500000 TRX.
  if (balance < kConversionFee)
    throw Error(account + " holds " + fixedSixDecimals(balance) +
                " TRX. Converting it to a multisig costs a 100 TRX network fee, and the account "
                "must already be activated on chain — fund this account first.");

  const Json block = co_await referenceBlock(*primary);
  Json tx = localTransaction(block, permissionUpdateContract(account, addresses, threshold),
                             options_.now());
  co_await rewriteExpiration(*primary, tx);
  // Runs after the rewrite so that it examines the same raw data and hex that become the signing
  // payload.
  checkBuiltPermissionUpdate(tx, account, addresses, threshold);

  SigningRequest request;
  request.payload = codec::fromHex(tx["raw_data_hex"].get<std::string>());
  request.signByHash = true;
  request.display = {{"Action", "Convert account to multisig"},
                     {"Account", account},
                     {"Threshold", std::to_string(threshold) + " of " +
                                       std::to_string(addresses.size())}};
  for (std::size_t i = 0; i < addresses.size(); ++i)
    request.display.push_back({"Signer " + std::to_string(i + 1), addresses[i]});
  request.display.push_back({"Tx ID", txIdOf(tx)});
  // The key must match the one createVault forms from the network and the signer's address. The
  // transaction is moved away here, so its payload and id have to be read beforehand.
  creations_.put(networkId + ":" + account, std::move(tx));
  co_return request;
}

// The signer must be the creator and its address must have the same base58 spelling as in the key,
// or no pending update is found. The returned vault address is that same account.
asio::awaitable<std::string> TronAdapter::createVault(std::string networkId,
                                                      domain::SignedResult signed_) {
  const auto& net = network(networkId);
  const std::string key = networkId + ":" + signed_.signerAddress;
  // Works on a copy, so the stored update stays unsigned. If the broadcast throws, forget is not
  // reached, and a second attempt can attach its signature without meeting the first one.
  Json tx = creations_.require(key, "permission update", "prepareVaultCreation");
  attachSignature(tx, signed_.signature);
  auto primary = clients_.tronPrimary(net);
  co_await broadcast(*primary, tx);
  creations_.forget(key);
  co_return signed_.signerAddress;
}

// Accepts an account only if its active permission with id 2 is a plain m of n and its owner
// permission is at least as strict. The signers and threshold come from chain, not from the
// caller.
asio::awaitable<Vault> TronAdapter::importVault(std::string networkId, std::string address) {
  const auto& net = network(networkId);
  if (!validTronAddress(address)) throw Error("Invalid TRON address");
  const std::string account = base58(address);
  const Json facts = co_await readAccount(net, account);
  if (facts.is_null()) throw Error("Account not found on chain (unactivated address?)");

  // Points into facts, which therefore has to stay unchanged and in scope for as long as the
  // pointer is used.
  const Json* active = nullptr;
  const Json& actives = member(facts, "active_permission");
  if (actives.is_array())
    for (const auto& p : actives)
      if (member(p, "id").is_number_integer() && p["id"].get<int>() == 2) active = &p;
  if (!active) throw Error("Account has no active permission (id 2) configured for multisig");
  std::vector<std::string> signers;
  for (const auto& k : member(*active, "keys")) {
    // With a weight of 2, one key could meet a threshold of 2 alone, and the vault's signer count
    // would no longer describe the rule.
    if (!member(k, "weight").is_number_integer() || k["weight"].get<int>() != 1)
      throw Error("Weighted permissions are not supported yet (all key weights must be 1)");
    signers.push_back(base58(k["address"].get<std::string>()));
  }
  const int activeThreshold = member(*active, "threshold").get<int>();
  // Must pass before a vault is returned: the active permission alone says nothing about who may
  // replace it.
  ownerSoundness(facts, signers, activeThreshold);

  Vault vault;
  vault.id = domain::vaultIdOf(std::string(domain::kTron), networkId, account);
  vault.chain = domain::kTron;
  vault.networkId = networkId;
  vault.address = account;
  vault.name = "Imported TRON account";
  vault.threshold = activeThreshold;
  for (const auto& s : signers) vault.signers.push_back({s, std::nullopt});
  co_return vault;
}

// Requires the owner permission to have the same signers as the active one and a threshold at
// least as high. For active 2 of A, B, C, an owner of 3 of A, B, C passes, while 1 of A, B, C, 2
// of A, B or 2 of A, B, C, D is refused.
void ownerSoundness(const Json& account, const std::vector<std::string>& activeSigners,
                    int activeThreshold) {
  // Always throws, so each check below may assume that the ones before it passed.
  const auto refuse = [](const std::string& reason) {
    throw Error("This account's owner permission would let a smaller group take control. " +
                reason + ". Its m-of-n is only as strong as that, so it cannot be managed here.");
  };
  const Json& owner = member(account, "owner_permission");
  if (!owner.is_object()) refuse("Account has no owner permission");
  std::set<std::string> ownerSet;
  for (const auto& k : member(owner, "keys")) {
    if (!member(k, "weight").is_number_integer() || k["weight"].get<int>() != 1)
      refuse("Owner permission uses weighted keys, so its threshold is not m-of-n");
    ownerSet.insert(base58(k["address"].get<std::string>()));
  }
  const std::set<std::string> activeSet(activeSigners.begin(), activeSigners.end());
  std::size_t outsiders = 0;
  for (const auto& o : ownerSet) outsiders += activeSet.count(o) ? 0 : 1;
  if (outsiders > 0)
    refuse("Owner permission includes " + std::to_string(outsiders) +
           " address(es) that are not signers — they could rewrite this vault");
  // With no outsiders, the owner set lies within the active set; if it is also not smaller, the
  // two are equal.
  if (ownerSet.size() < activeSet.size())
    refuse("Owner permission is held by only " + std::to_string(ownerSet.size()) + " of the " +
           std::to_string(activeSet.size()) + " signers — that subset could rewrite this vault");
  const Json& t = member(owner, "threshold");
  // An unreadable threshold becomes 0, which falls below any active threshold of 1 or more and is
  // refused.
  const int ownerThreshold = t.is_number_integer() ? t.get<int>() : 0;
  if (ownerThreshold < activeThreshold)
    refuse("Owner permission needs " + std::to_string(ownerThreshold) +
           " signature(s) but spending needs " + std::to_string(activeThreshold) +
           " — the rules are easier to change than to follow");
}

// A missing balance field means 0, since the node leaves zero values out and an unactivated
// account has none. Token balances come from the contract, with the vault as both caller and
// argument.
asio::awaitable<domain::UnboundedInt> TronAdapter::balanceOf(Vault vault, domain::Token token) {
  const auto& net = network(vault.networkId);
  if (token.isNative()) {
    const Json facts = co_await readAccount(net, vault.address);
    const Json& b = member(facts, "balance");
    co_return b.is_number_integer() ? domain::UnboundedInt(b.get<std::int64_t>())
                                    : domain::UnboundedInt(0);
  }
  const std::string params = abiParameters({codec::parseAbiType("address")}, {abiAddress(vault.address)});
  const std::string function = "balanceOf(address)";
  const std::string result =
      co_await constantCall(net, base58(token.address), function, params, vault.address, true);
  const auto values = codec::abiDecode({codec::parseAbiType("uint256")}, codec::fromHex(result));
  co_return domain::toUnboundedInt(values.at(0).asInteger());
}

// Reads name, symbol and decimals one after another, each cross-checked. A contract that does not
// answer one of them makes the whole call fail, so no partly filled token is returned.
asio::awaitable<domain::Token> TronAdapter::readTokenMetadata(std::string networkId,
                                                              std::string tokenAddress) {
  const auto& net = network(networkId);
  if (!validTronAddress(tokenAddress)) throw Error("Invalid TRC-20 contract address");
  const std::string contract = base58(tokenAddress);
  const std::string nameFn = "name()", symbolFn = "symbol()", decimalsFn = "decimals()", none;
  const std::string name = co_await constantCall(net, contract, nameFn, none, contract, true);
  const std::string symbol = co_await constantCall(net, contract, symbolFn, none, contract, true);
  const std::string decimals =
      co_await constantCall(net, contract, decimalsFn, none, contract, true);
  domain::Token token;
  token.chain = domain::kTron;
  token.networkId = networkId;
  token.address = contract;
  token.name = codec::abiDecode({codec::parseAbiType("string")}, codec::fromHex(name)).at(0).asString();
  token.symbol =
      codec::abiDecode({codec::parseAbiType("string")}, codec::fromHex(symbol)).at(0).asString();
  // The ABI type is uint8, so the value is at most 255 and the cast to int loses nothing.
  token.decimals = static_cast<int>(
      codec::abiDecode({codec::parseAbiType("uint8")}, codec::fromHex(decimals)).at(0).asU256());
  token.custom = true;
  co_return token;
}

// Each kind of action fills in tx in its own way; the shared end then sets the expiration, checks
// the result and wraps it in a proposal. Native transfers and signer changes are assembled here,
// while token transfers are built by the node and therefore checked further.
asio::awaitable<Proposal> TronAdapter::buildProposal(Vault vault, domain::Action action,
                                                     std::vector<Proposal> queue) {
  const auto& net = network(vault.networkId);
  // Comes before any network request, so an action that the queue rules refuse costs no calls.
  domain::checkProposalCreation(vault, action, queue);
  auto primary = clients_.tronPrimary(net);
  const std::string account = base58(vault.address);
  Json tx;
  std::optional<int> requiredSigs;

  if (std::holds_alternative<domain::CancelAction>(action))
    throw Error("Cancelling a queued nonce is a Safe action");
  if (const auto* change = std::get_if<domain::ChangeSignersAction>(&action)) {
    // The new list is the current signers without the removed ones, followed by the added ones:
    // from A, B, C, removing B and adding D gives A, C, D. The update replaces the whole
    // permission, so unchanged signers must be listed too.
    std::vector<std::string> next;
    for (const auto& s : vault.signers) {
      const bool removed = std::any_of(change->remove.begin(), change->remove.end(),
                                       [&](const std::string& r) { return r == s.address; });
      if (!removed) next.push_back(s.address);
    }
    for (const auto& a : change->add) next.push_back(a.address);
    next = validatedSigners(next, change->newThreshold);
    const Json facts = co_await readAccount(net, account);
    const Json& owner = member(facts, "owner_permission");
    if (!owner.is_object() || !member(owner, "threshold").is_number_integer())
      throw Error("Account has no owner permission");
    // A permission update is authorised by the owner permission, whose threshold on chain may be
    // higher than the vault's. It is stored so that execute and syncProposal wait for enough
    // signatures.
    requiredSigs = owner["threshold"].get<int>();
    const Json block = co_await referenceBlock(*primary);
    tx = localTransaction(block, permissionUpdateContract(account, next, change->newThreshold),
                          options_.now());
  } else {
    const auto& transfer = std::get<domain::TransferAction>(action);
    const std::string recipient = base58(transfer.recipient);
    if (transfer.amount.token.isNative()) {
      // Also keeps the stoull below within range, since the limit lies far under the 64-bit
      // maximum.
      if (transfer.amount.raw > domain::UnboundedInt(kLargestNativeAmount))
        throw Error(
            "Amount is too large to send in one TRX transaction (limit 9,007,199,254 TRX) — "
            "split it");
      const Json block = co_await referenceBlock(*primary);
      tx = localTransaction(
          block,
          transferContract(account, recipient, std::stoull(transfer.amount.raw.decimal())),
          options_.now());
    } else {
      const std::string token = base58(transfer.amount.token.address);
      const std::string function = "transfer(address,uint256)";
      const std::string params = abiParameters(
          {codec::parseAbiType("address"), codec::parseAbiType("uint256")},
          {abiAddress(recipient), codec::AbiValue::integer(domain::toBigInt(transfer.amount.raw))});
      nlohmann::json estimateBody = {{"owner_address", account},
                                     {"contract_address", token},
                                     {"function_selector", function},
                                     {"parameter", params},
                                     {"visible", true}};
      // A dry run that measures energy; its figure only sets the fee limit.
      const auto estimate = co_await triggerConstant(*primary, estimateBody, true);
      const std::int64_t energy = estimate.value("energy_used", std::int64_t(0)) > 0
                                      ? estimate["energy_used"].get<std::int64_t>()
                                      : kDefaultEnergy;
      // The limit scales with the estimate and is capped: 65,000 energy gives 54,600,000 sun, the
      // default 100,000 gives 84,000,000, and anything above 1,190,476 energy reaches the cap of
      // 1,000,000,000.
      const std::int64_t feeLimit = std::min(kFeeLimitCap, energy * 2 * 420);
      nlohmann::json body = {{"owner_address", account},
                             {"contract_address", token},
                             {"function_selector", function},
                             {"parameter", params},
                             {"fee_limit", feeLimit},
                             {"call_value", 0},
                             {"Permission_id", 2},
                             {"visible", true}};
      auto built = co_await primary->postWithRetry("wallet/triggersmartcontract", std::move(body));
      const auto result = built.value("result", nlohmann::json::object());
      // The node can answer normally and still refuse, so both a true result and a transaction are
      // required before it is used.
      if (!(result.is_object() && result.value("result", false)) ||
          !built.contains("transaction"))
        throw Error("The node could not build the token transfer: " + nodeErrorText(built));
      tx = Json::parse(built["transaction"].dump());
      // What the node chose beyond the call itself must be what was asked, too.
      const Json& raw = member(tx, "raw_data");
      const Json& contracts = member(raw, "contract");
      // Just one contract is allowed, as the checks below look only at the first and a second one
      // would go unexamined.
      if (!contracts.is_array() || contracts.size() != 1)
        throw Error("The node built a transaction with other contracts than asked");
      const Json& c = contracts[0];
      if (!member(c, "Permission_id").is_number_integer() || c["Permission_id"].get<int>() != 2)
        throw Error("The node built the transfer under another permission than asked");
      if (!member(raw, "fee_limit").is_number_integer() ||
          raw["fee_limit"].get<std::int64_t>() != feeLimit)
        throw Error("The node built the transfer with another fee limit than asked");
      // An absent call_value means zero, because the node may leave zero values out; any other
      // value would send TRX along with the token call.
      const Json& callValue = member(member(member(c, "parameter"), "value"), "call_value");
      if (!callValue.is_null() && !(callValue.is_number_integer() && callValue.get<std::int64_t>() == 0))
        throw Error("The node built the transfer with a coin payment attached");
    }
  }
  // For a node-built transfer this replaces the node's own expiration, hex and id. The check that
  // follows must come second, as it has to see the final bytes.
  co_await rewriteExpiration(*primary, tx);
  checkBuiltTronTransaction(vault, action, tx);

  Json ref = Json::object();
  ref["tx"] = tx;
  // Written only for signer changes; its absence tells later steps to use the vault's threshold.
  if (requiredSigs) ref["requiredSigs"] = *requiredSigs;
  co_return newProposal(txIdOf(tx), vault, std::move(action), options_.now(),
                        ref.dump());
}

// Reports failures in the result instead of throwing: each standard exception inside the block
// becomes ok = false with its text. Actions other than transfers return ok without any check of
// the transaction.
asio::awaitable<domain::SimulationResult> TronAdapter::simulate(Vault vault, Proposal proposal) {
  domain::SimulationResult result;
  try {
    const auto* transfer = std::get_if<domain::TransferAction>(&proposal.action);
    if (!transfer) {
      result.ok = true;
      co_return result;
    }
    TronRef ref = refOf(proposal);
    if (expired(ref.tx(), options_.now())) throw Error(kExpired);
    // Checked ahead of the contract call, so a shortfall gives a plain message instead of a revert
    // text.
    const auto held = co_await balanceOf(vault, transfer->amount.token);
    if (held < transfer->amount.raw) throw Error("Insufficient balance");
    if (!transfer->amount.token.isNative()) {
      const std::string params = abiParameters(
          {codec::parseAbiType("address"), codec::parseAbiType("uint256")},
          {abiAddress(transfer->recipient),
           codec::AbiValue::integer(domain::toBigInt(transfer->amount.raw))});
      const std::string function = "transfer(address,uint256)";
      // The returned value is dropped; the call matters because a revert or an empty result throws
      // and lands in the handler below.
      co_await constantCall(network(vault.networkId), base58(transfer->amount.token.address),
                            function, params, base58(vault.address), false);
    }
    result.ok = true;
    // Spending is shown as a negative change: a transfer of 5,000,000 raw units is listed as
    // -5,000,000.
    result.balanceChanges.push_back({transfer->amount.token, transfer->amount.raw.negated()});
  } catch (const std::exception& e) {
    result.ok = false;
    result.balanceChanges.clear();
    result.error = e.what();
  }
  co_return result;
}

// Every signer gets the same payload, as TRON signatures all cover the same raw data, so the
// member argument goes unused. The transaction is checked against the stated action each time,
// since the proposal may have come from elsewhere.
asio::awaitable<SigningRequest> TronAdapter::prepareApproval(Vault vault, Proposal proposal,
                                                             std::string) {
  TronRef ref = refOf(proposal);
  Json& tx = ref.tx();
  const std::string type = contractType(tx);
  const Json& data = member(member(member(firstContract(tx), "parameter"), "value"), "data");
  // The first 8 hex digits are the 4-byte function selector, a9059cbb for a token transfer. Native
  // transfers and permission updates have no call data and give "none".
  const std::string selector =
      data.is_string() && !data.get<std::string>().empty() ? data.get<std::string>().substr(0, 8)
                                                           : "none";
  // Traced before the expiry and content checks, so a refused request leaves a trace as well.
  options_.trace("tron sign: type=" + (type.empty() ? std::string("?") : type) +
                 " selector=" + selector);
  if (expired(tx, options_.now())) throw Error(kExpired);
  // Whatever the document says, the device is shown only what the bytes do.
  checkBuiltTronTransaction(vault, proposal.action, tx);

  SigningRequest request;
  request.payload = codec::fromHex(tx["raw_data_hex"].get<std::string>());
  // Only permission updates ask for signing by hash; transfers are passed on as full raw data.
  request.signByHash = type == kPermissionUpdate;
  if (const auto* t = std::get_if<domain::TransferAction>(&proposal.action)) {
    request.display = {{"Action", "Sign TRON transfer"},
                       {"Vault", vault.address},
                       {"Token", t->amount.token.address},
                       {"Amount", domain::formatAmountWithSymbol(t->amount.raw, t->amount.token)},
                       {"Recipient", t->recipient}};
  } else {
    request.display = {{"Action", "Sign permission change"}};
  }
  request.display.push_back({"Tx ID", txIdOf(tx)});
  co_return request;
}

// Only edits the document: the signature is added to the stored transaction and nothing is sent.
// If it is already attached, the throw comes before backendRef is assigned, so the proposal stays
// as it was.
asio::awaitable<std::string> TronAdapter::approve(Vault, Proposal& proposal,
                                                  domain::SignedResult signed_) {
  TronRef ref = refOf(proposal);
  attachSignature(ref.tx(), signed_.signature);
  proposal.backendRef = ref.object.dump();
  co_return txIdOf(ref.tx());
}

// Broadcasting needs no further signature, so the payload stays empty and the request only
// describes the step. execute ignores the SignedResult for the same reason.
asio::awaitable<SigningRequest> TronAdapter::prepareExecution(Vault vault, Proposal proposal,
                                                              std::string) {
  TronRef ref = refOf(proposal);
  SigningRequest request;
  request.display = {{"Action", "Broadcast fully-signed transaction"},
                     {"Vault", vault.address},
                     {"Tx ID", txIdOf(ref.tx())}};
  co_return request;
}

// Checks expiry and the signature count locally before sending, so an incomplete transaction gets
// a clear message. The returned id is the one confirmExecution expects.
asio::awaitable<std::string> TronAdapter::execute(Vault vault, Proposal proposal,
                                                  domain::SignedResult) {
  TronRef ref = refOf(proposal);
  if (expired(ref.tx(), options_.now())) throw Error(kExpired);
  const std::size_t count = signaturesOf(ref.tx()).size();
  // For a 2 of 3 vault a transfer needs 2 signatures, but a signer change needs 3 if the owner
  // threshold on chain was 3 when it was built.
  const int needed = ref.requiredSigs().value_or(vault.threshold);
  if (static_cast<int>(count) < needed)
    throw Error("Only " + std::to_string(count) + " of " + std::to_string(needed) +
                " required signatures collected");
  auto primary = clients_.tronPrimary(network(vault.networkId));
  co_await broadcast(*primary, ref.tx());
  co_return txIdOf(ref.tx());
}

// Polls until the outcome is final or time runs out. Unconfirmed means only that no outcome was
// seen in time; the transaction may still succeed, so it must not be treated as a failure.
asio::awaitable<domain::ExecutionConfirmation> TronAdapter::confirmExecution(Vault vault,
                                                                             std::string txRef) {
  auto primary = clients_.tronPrimary(network(vault.networkId));
  // Uses the steady clock, so changes to the system time neither shorten nor stretch the wait.
  const auto end = std::chrono::steady_clock::now() + options_.confirmationWait;
  for (;;) {
    Outcome outcome = Outcome::Pending;
    try {
      nlohmann::json body = {{"value", txRef}};
      // A single post is enough because the loop itself repeats the read.
      outcome = outcomeOf(co_await primary->post("walletsolidity/gettransactioninfobyid",
                                                 std::move(body)));
    } catch (const std::exception&) {
      // A failed read counts as not known yet.
    }
    // Thrown outside the try block, otherwise the handler above would swallow the revert and the
    // loop would go on polling.
    if (outcome == Outcome::Failed) throw Error("executionReverted:" + txRef);
    if (outcome == Outcome::Success) co_return domain::ExecutionConfirmation::Confirmed;
    // Gives up when the next poll would fall past the deadline, so the pauses do not overrun the
    // configured wait.
    if (std::chrono::steady_clock::now() + options_.confirmationPoll > end)
      co_return domain::ExecutionConfirmation::Unconfirmed;
    co_await sleepFor(options_.confirmationPoll);
  }
}

// Derives the state afresh from the chain outcome, the expiration and the signature count, except
// that an executed proposal is final and returns at once.
asio::awaitable<Proposal> TronAdapter::syncProposal(Vault vault, Proposal proposal) {
  if (proposal.state == domain::ProposalState::Executed) co_return proposal;
  TronRef ref = refOf(proposal);
  const std::string txId = txIdOf(ref.tx());
  std::string outcome = "pending";
  try {
    auto endpoints = clients_.tron(network(vault.networkId));
    auto read = [txId](app::TronHttpClient& client) { return outcomeText(client, txId); };
    outcome = co_await app::crossCheckedRead<std::string>(endpoints, read);
  } catch (const std::exception&) {
    // Unknown counts as pending.
  }
  // Success is tested before expiry because a transaction that ran stays executed after its
  // expiration has passed.
  if (outcome == "success") {
    proposal.state = domain::ProposalState::Executed;
    proposal.executedTxRef = txId;
  } else if (outcome == "failed" || expired(ref.tx(), options_.now())) {
    proposal.state = domain::ProposalState::Rejected;
  } else {
    // Uses the same count and fallback as execute, so a proposal shown as executable is not then
    // refused there for missing signatures.
    const int needed = ref.requiredSigs().value_or(vault.threshold);
    proposal.state = static_cast<int>(signaturesOf(ref.tx()).size()) >= needed
                         ? domain::ProposalState::Executable
                         : domain::ProposalState::Pending;
  }
  co_return proposal;
}

}  // namespace pv::adapters::tron
