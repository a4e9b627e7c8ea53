/*
 * Carries a Safe vault through its life on an EVM chain: deployment or import, balance reads,
 * proposals, approvals, execution and state sync. Contract reads go through a cross-check over the
 * network's endpoints, while simulation, sending and receipt polling use the primary one. A
 * proposal's backendRef holds the SafeTx fields and their hash, and the later steps rebuild the
 * transaction from it. Deployment and execution take two calls: the prepare step stores the exact
 * transaction under a key, and createVault or execute fetches it by the signer's address to attach
 * the signature.
 */
#include "app/adapters/adapter_support.hpp"
#include "app/adapters/safe/safe_adapter.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/adapters/safe/safe_backend_ref.hpp"
#include "app/adapters/safe/safe_contracts.hpp"
#include "app/adapters/safe/safe_verification.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/chain/cross_check.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/evm/safe_tx.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/safe_nonce.hpp"
#include "app/domain/unbounded_int_bigint.hpp"
#include "base/error.hpp"

namespace pv::adapters::safe {

using codec::AbiValue;
using domain::DisplayField;
using domain::Proposal;
using domain::SigningRequest;
using domain::Vault;

namespace {

using Clock = std::chrono::steady_clock;

// Hex text is compared through this, as checksummed and plain forms differ only in case. The
// unsigned char parameter matters: tolower is undefined for negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

AbiValue address(const std::string& text) {
  return AbiValue::address(codec::parseAddress(text));
}
AbiValue integer(const codec::U256& v) {
  return AbiValue::integer(codec::BigInt(v));
}
AbiValue integer(const domain::UnboundedInt& v) {
  return AbiValue::integer(domain::toBigInt(v));
}

codec::U256 u256(const domain::UnboundedInt& v) {
  return codec::toU256(domain::toBigInt(v));
}

std::string nativeSymbol(const domain::Network& network) {
  return network.nativeSymbol.empty() ? "ETH" : network.nativeSymbol;
}

// The receipt, or none when the wait ran out. Failed polls are retried until then.
asio::awaitable<std::optional<nlohmann::json>> waitForReceipt(app::EvmRpcClient& primary,
                                                              std::string hash,
                                                              std::chrono::milliseconds limit,
                                                              std::chrono::milliseconds poll) {
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the wait.
  const auto end = Clock::now() + limit;
  for (;;) {
    std::optional<nlohmann::json> receipt;
    try {
      receipt = co_await primary.getTransactionReceipt(hash);
    } catch (const std::exception&) {
      // A node that stumbles once must not end the wait.
    }
    if (receipt) co_return receipt;
    // Gives up when the next poll would fall past the deadline. With a limit of 10 s, a poll
    // interval of 4 s and instant replies, it reads at 0, 4 and 8 s and then returns. Even a zero
    // limit gets one read.
    if (Clock::now() + poll > end) co_return std::nullopt;
    co_await sleepFor(poll);
  }
}

using Calls = std::vector<std::pair<std::string, std::string>>;

asio::awaitable<std::vector<std::string>> callEach(app::EvmRpcClient& client, Calls calls) {
  std::vector<std::string> out;
  // Calls run one after another, so answers keep the order of the calls and callers may index
  // them. Lowercasing makes replies from endpoints that differ only in hex case equal.
  for (const auto& [to, data] : calls) out.push_back(lower(co_await client.call(to, data)));
  co_return out;
}

bool succeeded(const nlohmann::json& receipt) {
  const auto status = receipt.value("status", std::string());
  // A receipt without a status yields the empty string and so counts as not succeeded.
  return status == "0x1" || status == "0x01";
}

// The inner call of a proposal: what the Safe itself will call.
struct InnerCall {
  std::string to;
  codec::U256 value = 0;
  std::string data = "0x";
};

// Translates an action into the single call the Safe makes once approved. Signer changes are
// checked against the local vault record here, so an impossible one fails before buildProposal
// reads the chain.
InnerCall innerCall(const Vault& vault, const domain::Action& action) {
  const auto& abi = safeAbi();
  const std::string safe = codec::checksumAddress(vault.address);
  if (const auto* t = std::get_if<domain::TransferAction>(&action)) {
    const std::string recipient = codec::checksumAddress(t->recipient);
    // A native transfer calls the recipient directly with the value. A token transfer calls the
    // token contract with value 0, and the recipient and amount move into the call data.
    if (t->amount.token.isNative()) return {recipient, u256(t->amount.raw), "0x"};
    return {codec::checksumAddress(t->amount.token.address), 0,
            callHex(abi.transfer, {address(recipient), integer(t->amount.raw)})};
  }
  // An empty call from the Safe to itself changes nothing but uses up the nonce, so another
  // transaction queued at that nonce can no longer execute.
  if (std::holds_alternative<domain::CancelAction>(action)) return {safe, 0, "0x"};

  const auto& change = std::get<domain::ChangeSignersAction>(action);
  std::vector<std::string> owners;
  for (const auto& s : vault.signers) owners.push_back(s.address);
  const auto isOwner = [&](const std::string& a) {
    return std::any_of(owners.begin(), owners.end(),
                       [&](const std::string& o) { return lower(o) == lower(a); });
  };
  // Signed arithmetic, so removing more than there are gives a negative count and not a huge one.
  // With 3 owners and 1 removal the count is 2, and a threshold of 3 is refused.
  const long newCount = static_cast<long>(owners.size() + change.add.size()) -
                        static_cast<long>(change.remove.size());
  if (change.newThreshold < 1 || change.newThreshold > newCount) throw Error("Invalid threshold");
  if (change.add.size() + change.remove.size() > 1)
    throw Error(
        "Safe supports one signer change per proposal — add or remove a single signer");
  const AbiValue threshold = integer(codec::U256(change.newThreshold));
  if (change.add.size() == 1) {
    const std::string added = codec::checksumAddress(change.add[0].address);
    if (isOwner(added)) throw Error("Already a signer");
    return {safe, 0, callHex(abi.addOwnerWithThreshold, {address(added), threshold})};
  }
  if (change.remove.size() == 1) {
    const std::string removed = codec::checksumAddress(change.remove[0]);
    auto it = std::find_if(owners.begin(), owners.end(),
                           [&](const std::string& o) { return lower(o) == lower(removed); });
    if (it == owners.end()) throw Error("Not a current signer");
    // The Safe stores its owners as a linked list, and removeOwner needs the entry that points at
    // the removed one. For owners A, B, C, removing C passes B, and removing A passes the
    // sentinel. This relies on vault.signers being in the contract's order, which importVault
    // preserves.
    const std::string prev = it == owners.begin() ? kSentinelOwner : *(it - 1);
    return {safe, 0,
            callHex(abi.removeOwner, {address(prev), address(removed), threshold})};
  }
  // With nobody added or removed, the action is a change of threshold alone.
  return {safe, 0, callHex(abi.changeThreshold, {threshold})};
}

SafeBackendRef refOf(const Proposal& proposal) {
  auto ref = readSafeBackendRef(proposal.backendRef);
  if (!ref) throw Error("Proposal carries no readable transaction");
  return *ref;
}

codec::Hash256 hashOf(const SafeBackendRef& ref) {
  // Asking for exactly 32 bytes is what keeps the copy below within the digest.
  auto bytes = codec::fromHexSized(ref.safeTxHash, 32);
  codec::Hash256 out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

bool isSigner(const Vault& vault, const std::string& address) {
  return std::any_of(vault.signers.begin(), vault.signers.end(),
                     [&](const domain::VaultSigner& s) { return lower(s.address) == lower(address); });
}

// The signer a signature proves over the SafeTx hash, or none when it proves nothing.
std::optional<codec::Address> recoverSigner(const codec::Hash256& hash, const std::string& hex) {
  try {
    // Recovers over the SafeTx hash as it is, with no message prefix, so a signature made over a
    // prefixed message yields some other address and fails the callers' comparison.
    return codec::recoverAddress(hash, codec::fromHexSized(hex, 65));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The payer is part of the key, so two accounts can prepare the same proposal without sharing an
// entry. Checksumming makes the key independent of the case in which the address was typed.
std::string executionKey(const Proposal& proposal, const std::string& payer) {
  return proposal.id + ":exec:" + codec::checksumAddress(payer);
}

std::string deploymentKey(const std::string& networkId, const std::string& creator) {
  return "create:" + networkId + ":" + codec::checksumAddress(creator);
}

}  // namespace

SafeAdapter::SafeAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
                         SafeAdapterOptions options)
    : networks_(networks), clients_(clients), options_(std::move(options)) {
  // The clock can be supplied through the options; it sets both the deployment salt and a
  // proposal's creation time.
  if (!options_.now) options_.now = systemNowMs;
}

const domain::Network& SafeAdapter::network(const std::string& networkId) const {
  return networks_.require(domain::kEvm, networkId);
}

asio::awaitable<std::vector<std::string>> SafeAdapter::readCalls(
    const domain::Network& network, const std::vector<std::pair<std::string, std::string>>& calls) {
  // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
  auto endpoints = clients_.evm(network);
  // The list is captured by copy and callEach takes it by value, so each endpoint's coroutine owns
  // the calls it is still working through.
  auto read = [calls](app::EvmRpcClient& client) { return callEach(client, calls); };
  auto answers = co_await app::crossCheckedRead<std::vector<std::string>>(endpoints, read);
  co_return answers;
}

// The nonce is the number the Safe will accept next. buildProposal, prepareExecution and
// syncProposal each read it afresh, since an execution from elsewhere can move it at any moment.
asio::awaitable<codec::U256> SafeAdapter::readNonce(const Vault& vault) {
  const std::string safe = codec::checksumAddress(vault.address);
  Calls calls{{safe, callHex(safeAbi().nonce, {})}};
  auto answers = co_await readCalls(network(vault.networkId), calls);
  co_return decodeResultHex(safeAbi().nonce, answers[0])[0].asU256();
}

// Encodes the Safe's setup call, wraps it in the factory's creation call and has that priced for
// the creator. The result waits in deployments_ until createVault brings the signature.
asio::awaitable<SigningRequest> SafeAdapter::prepareVaultCreation(
    std::string networkId, std::vector<domain::SignerAddress> signers, int threshold,
    std::string creator) {
  const auto& net = network(networkId);
  // This also rules out an empty signer list, as no threshold is both at least 1 and at most 0.
  if (threshold < 1 || threshold > static_cast<int>(signers.size()))
    throw Error("Invalid threshold");
  const auto& abi = safeAbi();
  std::vector<AbiValue> owners;
  std::vector<std::string> ownerTexts;
  for (const auto& s : signers) {
    ownerTexts.push_back(codec::checksumAddress(s.address));
    owners.push_back(address(ownerTexts.back()));
  }
  const std::string payer = codec::checksumAddress(creator);
  // The factory runs this call as part of the creation, so the new Safe never exists without its
  // owners. The zero addresses, empty bytes and zero amount mean no extra setup call and no
  // payment to a deployer.
  const codec::Bytes initializer = codec::encodeFunctionCall(
      abi.setup, {AbiValue::list(owners), integer(codec::U256(threshold)), address(kZeroAddress),
                  AbiValue::bytes({}), address(kFallbackHandler), address(kZeroAddress),
                  integer(codec::U256(0)), address(kZeroAddress)});
  PaymentRequest payment;
  // An EVM network id is the chain id written as text.
  payment.chainId = codec::parseU256(networkId);
  payment.payer = payer;
  payment.to = std::string(kProxyFactory);
  // The current milliseconds act as the salt, so deploying the same owners and threshold again
  // leads to a different address.
  payment.data = codec::encodeFunctionCall(
      abi.createProxyWithNonce,
      {address(kSingletonL2), AbiValue::bytes(initializer),
       integer(codec::U256(static_cast<std::uint64_t>(options_.now())))});
  payment.symbol = nativeSymbol(net);
  auto primary = clients_.evmPrimary(net);
  DevicePaidTx prepared = co_await prepareDevicePaidTx(*primary, std::move(payment));

  SigningRequest request;
  // The device signs these bytes. The same transaction is stored below, because the signature fits
  // only this nonce, gas and fees.
  request.payload = codec::serializeUnsigned(prepared.tx);
  request.display = {{"Action", "Deploy new Safe"},
                     {"To (Safe factory)", std::string(kProxyFactory)},
                     {"Amount", "0 " + nativeSymbol(net)},
                     {"Threshold", std::to_string(threshold) + " of " +
                                       std::to_string(signers.size())}};
  for (std::size_t i = 0; i < ownerTexts.size(); ++i)
    request.display.push_back({"Signer " + std::to_string(i + 1), ownerTexts[i]});
  // Stored last, after the reads and the balance check have passed, and moved only once the
  // payload has been taken from it.
  deployments_.put(deploymentKey(networkId, payer), std::move(prepared));
  co_return request;
}

asio::awaitable<std::string> SafeAdapter::sendPrepared(const domain::Network& net,
                                                       const DevicePaidTx& prepared,
                                                       const domain::SignedResult& signed_) {
  // The signature is joined to the stored transaction and not to a newly priced one: a changed
  // field would make it recover to a different sender.
  const auto signature = codec::signatureFromDevice(signed_.signature);
  const std::string raw = codec::toHex(codec::serializeSigned(prepared.tx, signature), true);
  auto primary = clients_.evmPrimary(net);
  co_return co_await primary->sendRawTransaction(raw);
}

asio::awaitable<std::string> SafeAdapter::createVault(std::string networkId,
                                                      domain::SignedResult signed_) {
  const auto& net = network(networkId);
  // The signer must be the creator given to prepareVaultCreation, otherwise the key finds no
  // prepared deployment.
  const std::string key = deploymentKey(networkId, signed_.signerAddress);
  const DevicePaidTx prepared =
      deployments_.require(key, "deployment", "prepareVaultCreation");
  const std::string hash = co_await sendPrepared(net, prepared, signed_);
  // Dropped only once the node has accepted the transaction, so after a failed send the same
  // signature can be submitted again.
  deployments_.forget(key);

  auto primary = clients_.evmPrimary(net);
  auto receipt =
      co_await waitForReceipt(*primary, hash, options_.deploymentWait, options_.receiptPoll);
  // The transaction may still be mined after this error; the hash in the message lets the user
  // look it up.
  if (!receipt) throw Error("Deployment not confirmed in time (tx " + hash + ")");
  if (!succeeded(*receipt)) throw Error("Deployment reverted (tx " + hash + ")");
  const auto& event = safeAbi().proxyCreation;
  const auto factory = codec::parseAddress(kProxyFactory);
  for (const auto& log : receipt->value("logs", nlohmann::json::array())) {
    try {
      // Other contracts log in the same transaction too, the new Safe among them, so only the
      // factory's logs are considered.
      if (codec::parseAddress(log.at("address").get<std::string>()) != factory) continue;
      std::vector<codec::Hash256> topics;
      for (const auto& t : log.at("topics")) {
        const auto bytes = codec::fromHexSized(t.get<std::string>(), 32);
        codec::Hash256 h{};
        std::copy(bytes.begin(), bytes.end(), h.begin());
        topics.push_back(h);
      }
      // The first topic is the hash of the event's signature and tells one event type from
      // another.
      if (topics.empty() || topics[0] != event.topic()) continue;
      const auto values =
          codec::decodeEventLog(event, topics, codec::fromHex(log.at("data").get<std::string>()));
      // The event's first value is the address of the new proxy, which is the vault itself.
      co_return codec::toChecksumAddress(values[0].asAddress());
    } catch (const std::exception&) {
      // A log that is not the factory's event is no answer.
    }
  }
  throw Error("Deployed but no ProxyCreation event found (tx " + hash + ")");
}

// Builds the vault record from the contract's own owner list and threshold, read in one batch so
// that both come from the same round of calls.
asio::awaitable<Vault> SafeAdapter::importVault(std::string networkId, std::string address) {
  const auto& net = network(networkId);
  const std::string safe = codec::checksumAddress(address);
  const auto& abi = safeAbi();
  Calls calls{{safe, callHex(abi.getOwners, {})}, {safe, callHex(abi.getThreshold, {})}};
  auto answers = co_await readCalls(net, calls);
  // A call to an address without code succeeds with empty data, so this is caught before decoding
  // would fail with a less helpful error.
  if (answers[0] == "0x") throw Error("No Safe found at " + safe + " on " + net.name);
  Vault vault;
  // The id is built from the checksummed address, so importing the same Safe with different letter
  // case gives the same id.
  vault.id = domain::vaultIdOf(std::string(domain::kEvm), networkId, safe);
  vault.chain = domain::kEvm;
  vault.networkId = networkId;
  vault.address = safe;
  vault.name = "Imported Safe";
  vault.threshold = static_cast<int>(decodeResultHex(abi.getThreshold, answers[1])[0].asU256());
  // Named so that the list outlives the loop header; looping over a member of a temporary would
  // leave a dangling reference. The order is kept because removing an owner depends on it.
  const auto decoded = decodeResultHex(abi.getOwners, answers[0]);
  for (const auto& owner : decoded.at(0).asList())
    vault.signers.push_back({codec::toChecksumAddress(owner.asAddress()), std::nullopt});
  co_return vault;
}

asio::awaitable<domain::UnboundedInt> SafeAdapter::balanceOf(Vault vault, domain::Token token) {
  const auto& net = network(vault.networkId);
  const std::string safe = codec::checksumAddress(vault.address);
  // The native coin has no contract to ask, so its balance comes from the account itself; for a
  // token, the token contract is asked what the Safe holds.
  if (token.isNative()) {
    auto endpoints = clients_.evm(net);
    auto read = [safe](app::EvmRpcClient& client) { return client.getBalance(safe); };
    const auto balance = co_await app::crossCheckedRead<codec::U256>(endpoints, read);
    co_return domain::toUnboundedInt(codec::BigInt(balance));
  }
  const auto& abi = safeAbi();
  Calls calls{{codec::checksumAddress(token.address), callHex(abi.balanceOf, {address(safe)})}};
  auto answers = co_await readCalls(net, calls);
  co_return domain::toUnboundedInt(decodeResultHex(abi.balanceOf, answers[0])[0].asInteger());
}

asio::awaitable<domain::Token> SafeAdapter::readTokenMetadata(std::string networkId,
                                                              std::string tokenAddress) {
  const auto& net = network(networkId);
  const std::string contract = codec::checksumAddress(tokenAddress);
  const auto& abi = safeAbi();
  Calls calls{{contract, callHex(abi.name, {})},
              {contract, callHex(abi.symbol, {})},
              {contract, callHex(abi.decimals, {})}};
  // Answers are decoded by position, so the list above and the three indexes below must change
  // together.
  auto answers = co_await readCalls(net, calls);
  domain::Token token;
  token.chain = domain::kEvm;
  token.networkId = networkId;
  token.address = contract;
  token.name = decodeResultHex(abi.name, answers[0])[0].asString();
  token.symbol = decodeResultHex(abi.symbol, answers[1])[0].asString();
  token.decimals = static_cast<int>(decodeResultHex(abi.decimals, answers[2])[0].asU256());
  token.custom = true;
  co_return token;
}

asio::awaitable<Proposal> SafeAdapter::buildProposal(Vault vault, domain::Action action,
                                                     std::vector<Proposal> queue) {
  const auto& net = network(vault.networkId);
  // Comes before the first chain read, and before the action is moved into the proposal at the
  // end.
  const InnerCall call = innerCall(vault, action);
  const codec::U256 onChain = co_await readNonce(vault);
  // The queue is taken into account along with the chain's nonce, since proposals still waiting
  // already occupy nonces the contract knows nothing about.
  const domain::UnboundedInt nonce = domain::chooseSafeNonce(
      vault.id, domain::toUnboundedInt(codec::BigInt(onChain)), queue, action);

  const auto& abi = safeAbi();
  const std::string safe = codec::checksumAddress(vault.address);
  // The Safe itself computes the hash. The zeros stand for a plain call without gas refund, and
  // prepareExecution must pass the same ones: the contract hashes them again, and a difference
  // would make the collected signatures recover to strangers.
  const std::string hashCall = callHex(
      abi.getTransactionHash,
      {address(call.to), integer(call.value), AbiValue::bytes(codec::fromHex(call.data)),
       integer(codec::U256(0)), integer(codec::U256(0)), integer(codec::U256(0)),
       integer(codec::U256(0)), address(kZeroAddress), address(kZeroAddress), integer(nonce)});
  Calls calls{{safe, hashCall}};
  auto answers = co_await readCalls(net, calls);
  const auto hash = decodeResultHex(abi.getTransactionHash, answers[0])[0].asBytes();

  SafeBackendRef ref{codec::toHex(hash, true), call.to, codec::toDecimal(call.value), call.data,
                     nonce.decimal()};
  // The hash doubles as the proposal id, so the same transaction at the same nonce gets the same
  // id wherever it is built.
  co_return newProposal(ref.safeTxHash, vault, std::move(action), options_.now(),
                        writeSafeBackendRef(ref));
}

// Failures come back as a result with an error text, not as an exception, and that includes an
// unreadable backendRef or an endpoint that does not answer.
asio::awaitable<domain::SimulationResult> SafeAdapter::simulate(Vault vault, Proposal proposal) {
  domain::SimulationResult result;
  try {
    const auto& net = network(vault.networkId);
    const SafeBackendRef ref = refOf(proposal);
    const codec::SafeTx tx = safeTxOf(ref);
    // The sender is the Safe, so the inner call runs as it would after approval, with no
    // signatures or threshold involved.
    nlohmann::json call = {{"from", codec::checksumAddress(vault.address)},
                           {"to", codec::checksumAddress(ref.to)},
                           {"data", ref.data}};
    if (tx.value != 0) call["value"] = "0x" + codec::toHex(codec::toMinimalBigEndian(tx.value));
    auto params = nlohmann::json::array({std::move(call), "latest"});
    auto primary = clients_.evmPrimary(net);
    co_await primary->request(std::string("eth_call"), std::move(params));
    if (const auto* t = std::get_if<domain::TransferAction>(&proposal.action)) {
      const auto held = co_await balanceOf(vault, t->amount.token);
      // The reply to the call above is not inspected, only whether it failed, so the balance is
      // compared separately. Holding exactly the amount is enough.
      if (held < t->amount.raw) {
        result.error = "Insufficient balance";
        co_return result;
      }
      result.balanceChanges.push_back({t->amount.token, t->amount.raw.negated()});
    }
    result.ok = true;
  } catch (const std::exception& e) {
    result.ok = false;
    // An error after a change was recorded must not leave a failed result that still promises it.
    result.balanceChanges.clear();
    result.error = e.what();
  }
  co_return result;
}

asio::awaitable<SigningRequest> SafeAdapter::prepareApproval(Vault vault, Proposal proposal,
                                                             std::string) {
  const SafeBackendRef ref = refOf(proposal);
  codec::SafeTx tx;
  codec::Hash256 digest{};
  // Malformed fields end in the same refusal as a wrong hash, so nothing that cannot be hashed is
  // offered for signing.
  try {
    tx = safeTxOf(ref);
    digest = codec::safeTxHash(safeChainId(vault), codec::parseAddress(vault.address), tx);
  } catch (const std::exception&) {
    throw Error("SafeTx digest mismatch — refusing to sign");
  }
  // The hash is recomputed locally from the fields and the vault's address and chain. A stored
  // hash that belongs to other fields, another Safe or another network stops here.
  if (lower(codec::toHex(digest, true)) != lower(ref.safeTxHash))
    throw Error("SafeTx digest mismatch — refusing to sign");
  // The device shows the SafeTx fields, not the action: they must be the same thing.
  verifySafeEnvelope(vault, proposal, false);

  const std::string safe = codec::checksumAddress(vault.address);
  SigningRequest request;
  // The device receives the structured fields and not a bare hash, so it can show them and derive
  // the digest on its own.
  request.typedData =
      codec::safeTxTypedData(safeChainId(vault), codec::parseAddress(safe), tx).dump();
  if (std::holds_alternative<domain::CancelAction>(proposal.action)) {
    request.display = {{"Action", "Cancel queued transaction #" + ref.nonce}, {"Vault", safe}};
  } else if (const auto* t = std::get_if<domain::TransferAction>(&proposal.action)) {
    request.display = {{"Action", "Approve transfer"},
                       {"Vault", safe},
                       {"Token", t->amount.token.address},
                       {"Amount", domain::formatAmountWithSymbol(t->amount.raw, t->amount.token)},
                       {"Recipient", t->recipient}};
  } else {
    request.display = {{"Action", "Approve signer change"}, {"Vault", safe}};
  }
  // Added for every kind of action, so the signer can compare the hash with the one on the device.
  request.display.push_back({"Safe tx hash", ref.safeTxHash});
  co_return request;
}

// Checks the device's signature and returns it as hex. Nothing is sent to the chain; the signature
// counts only when prepareExecution packs it.
asio::awaitable<std::string> SafeAdapter::approve(Vault vault, Proposal& proposal,
                                                  domain::SignedResult signed_) {
  const SafeBackendRef ref = refOf(proposal);
  const std::string signature = codec::toHex(signed_.signature, true);
  // Recovery yields some address for almost any well-formed signature, so the proof lies in
  // comparing it with the account that claims to have signed.
  const auto signer = recoverSigner(hashOf(ref), signature);
  if (!signer || lower(codec::toChecksumAddress(*signer)) != lower(signed_.signerAddress))
    throw Error("Signature does not match the signing account");
  // A valid signature from an account outside the vault would never count towards the threshold,
  // so it is refused now and not at execution.
  if (!isSigner(vault, signed_.signerAddress))
    throw Error("Signature is not from one of this vault's signers");
  co_return signature;
}

// Rechecks the proposal, the nonce and the approvals, packs the signatures the way the contract
// reads them and has the call priced for the payer. The payer need not be one of the vault's
// signers.
asio::awaitable<SigningRequest> SafeAdapter::prepareExecution(Vault vault, Proposal proposal,
                                                              std::string payer) {
  const auto& net = network(vault.networkId);
  const SafeBackendRef ref = refOf(proposal);
  verifySafeEnvelope(vault, proposal, false);
  const codec::SafeTx tx = safeTxOf(ref);
  const codec::U256 onChain = co_await readNonce(vault);
  // With the chain at 5, transaction 6 has to wait and transaction 4 is spent; only 5 goes on. The
  // contract would reject the others at the payer's expense.
  if (tx.nonce > onChain)
    throw Error("Transaction #" + codec::toDecimal(onChain) + " has to execute first");
  if (tx.nonce < onChain) throw Error("This proposal's nonce has already been used");

  const codec::Hash256 hash = hashOf(ref);
  // Holds pointers into proposal.approvals, so that list must not change until the signatures are
  // packed.
  std::vector<std::pair<codec::Address, const domain::Approval*>> valid;
  for (const auto& approval : proposal.approvals) {
    if (!approval.signature || !isSigner(vault, approval.signer)) continue;
    const auto recovered = recoverSigner(hash, *approval.signature);
    if (!recovered || lower(codec::toChecksumAddress(*recovered)) != lower(approval.signer))
      continue;
    // An owner counts once however often the approval appears; a repeated owner would also break
    // the strictly ascending order the contract demands.
    if (std::any_of(valid.begin(), valid.end(), [&](const auto& v) { return v.first == *recovered; }))
      continue;
    valid.emplace_back(*recovered, &approval);
  }
  // Counts only approvals whose signature has just been recovered: three listed approvals with one
  // bad signature and a threshold of 3 stop here with 2 of 3.
  if (static_cast<int>(valid.size()) < vault.threshold)
    throw Error("Only " + std::to_string(valid.size()) + " of " +
                std::to_string(vault.threshold) + " required signatures are valid");
  // The Safe walks signatures in ascending owner order; big-endian bytes sort as the numbers do.
  std::sort(valid.begin(), valid.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  codec::Bytes signatures;
  for (const auto& [owner, approval] : valid) {
    codec::Bytes sig;
    try {
      sig = codec::fromHexSized(*approval->signature, 65);
    } catch (const std::exception&) {
      throw Error("missing or malformed signature from " + approval->signer);
    }
    // Recovery ids 0/1 are the same signature, but the Safe reads a v below 27 as another
    // signature kind.
    if (sig[64] < 2) sig[64] = static_cast<std::uint8_t>(sig[64] + 27);
    // Signatures are laid end to end at 65 bytes each, so three owners give 195 bytes. The
    // contract finds each by its offset, which is why the length is enforced above.
    signatures.insert(signatures.end(), sig.begin(), sig.end());
  }

  const std::string safe = codec::checksumAddress(vault.address);
  const auto& abi = safeAbi();
  // The payment's own value stays 0: the Safe pays the proposal's amount from its balance, and the
  // payer covers just the network fee.
  PaymentRequest payment;
  payment.chainId = safeChainId(vault);
  payment.payer = codec::checksumAddress(payer);
  payment.to = safe;
  payment.data = codec::encodeFunctionCall(
      abi.execTransaction,
      {AbiValue::address(tx.to), integer(tx.value), AbiValue::bytes(tx.data),
       integer(codec::U256(0)), integer(codec::U256(0)), integer(codec::U256(0)),
       integer(codec::U256(0)), address(kZeroAddress), address(kZeroAddress),
       AbiValue::bytes(std::move(signatures))});
  payment.symbol = nativeSymbol(net);
  // Copied because payment is moved away below, while the display and the key still need the
  // address.
  const std::string payerText = payment.payer;
  auto primary = clients_.evmPrimary(net);
  DevicePaidTx prepared = co_await prepareDevicePaidTx(*primary, std::move(payment));

  SigningRequest request;
  request.payload = codec::serializeUnsigned(prepared.tx);
  request.display = {
      {"Action", "Execute approved transaction"},
      {"To (your vault)", safe},
      {"Amount", "0 " + nativeSymbol(net)},
      {"Max network fee", formatCoin(prepared.fee, nativeSymbol(net), Rounding::Up)},
      {"Fee paid by", payerText},
      {"Payer balance", formatCoin(prepared.balance, nativeSymbol(net), Rounding::Down)},
      {"Safe tx hash", ref.safeTxHash}};
  // The key uses the payer as execute will rebuild it from the signature's account, so a different
  // account finds no entry.
  executions_.put(executionKey(proposal, payerText), std::move(prepared));
  co_return request;
}

asio::awaitable<std::string> SafeAdapter::execute(Vault vault, Proposal proposal,
                                                  domain::SignedResult signed_) {
  const auto& net = network(vault.networkId);
  const std::string key = executionKey(proposal, signed_.signerAddress);
  // Fetched into a local copy, which stays valid while the send is suspended and after the entry
  // is dropped.
  const DevicePaidTx prepared = executions_.require(key, "execution tx", "prepareExecution");
  const std::string hash = co_await sendPrepared(net, prepared, signed_);
  // Reached only when the send succeeded; a failed one leaves the entry in place for another
  // attempt with the same signature.
  executions_.forget(key);
  co_return hash;
}

// Tells three outcomes apart: Confirmed for a successful receipt, an exception for a reverted one,
// and Unconfirmed when the wait ends without a matching receipt, in which case the transaction may
// still land.
asio::awaitable<domain::ExecutionConfirmation> SafeAdapter::confirmExecution(Vault vault,
                                                                             std::string txRef) {
  auto primary = clients_.evmPrimary(network(vault.networkId));
  auto receipt =
      co_await waitForReceipt(*primary, txRef, options_.confirmationWait, options_.receiptPoll);
  // A receipt for another hash means the transaction was replaced: what landed is not ours.
  if (!receipt || lower(receipt->value("transactionHash", std::string())) != lower(txRef))
    co_return domain::ExecutionConfirmation::Unconfirmed;
  // The hash follows the prefix, so a caller can tell a revert from other errors and still name
  // the transaction.
  if (!succeeded(*receipt)) throw Error("executionReverted:" + txRef);
  co_return domain::ExecutionConfirmation::Confirmed;
}

asio::awaitable<Proposal> SafeAdapter::syncProposal(Vault vault, Proposal proposal) {
  // Executed is final. Its own execution moved the chain's nonce past it, so the comparison below
  // would otherwise turn it into Rejected.
  if (proposal.state == domain::ProposalState::Executed) co_return proposal;
  const codec::U256 onChain = co_await readNonce(vault);
  const codec::U256 nonce = safeTxOf(refOf(proposal)).nonce;
  // At nonce 7, a chain already at 8 gives Rejected, because the slot is spent. With the chain at
  // 7 or lower, 2 approvals against a threshold of 2 give Executable and 1 gives Pending.
  // Executable speaks only for the number of approvals; prepareExecution still checks the
  // signatures and whether the proposal's turn has come.
  if (onChain > nonce)
    proposal.state = domain::ProposalState::Rejected;
  else
    proposal.state = static_cast<int>(proposal.approvals.size()) >= vault.threshold
                         ? domain::ProposalState::Executable
                         : domain::ProposalState::Pending;
  co_return proposal;
}

}  // namespace pv::adapters::safe
