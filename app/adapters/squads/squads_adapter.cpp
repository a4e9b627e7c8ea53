/*
 * Drives a Squads v4 multisig over Solana RPC: it compiles messages for a device to sign, sends
 * them with the returned signature, and folds chain state back into proposals. Each prepare step
 * stores its compiled message in memory under a key ending in the signer's address, and the
 * matching send step must find it there. A proposal starts as a local record; its first approval
 * claims a transaction number and creates it on chain, and backendRef carries that claim.
 * claimAnalysis decides what became of a claim, both for the next approval and for syncProposal.
 * Account reads through readAccount are cross-checked between endpoints, while blockhashes, sends
 * and signature statuses use the primary one.
 */
#include "app/adapters/adapter_support.hpp"
#include "app/adapters/squads/squads_adapter.hpp"

#include <algorithm>
#include <random>

#include "app/adapters/proposal_verification.hpp"
#include "app/adapters/squads/squads_onchain.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/chain/chain_errors.hpp"
#include "app/chain/cross_check.hpp"
#include "app/codec/base64.hpp"
#include "app/codec/solana/solana_ata.hpp"
#include "app/codec/solana/solana_programs.hpp"
#include "app/codec/solana/squads_codec.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "app/domain/amount.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/queue_rules.hpp"
#include "base/error.hpp"

namespace pv::adapters::squads {

using codec::SolanaPubkey;
using domain::Proposal;
using domain::SigningRequest;
using domain::Vault;

// Holds the exact bytes handed out for signing. They are kept rather than compiled again because a
// new blockhash would change the message and void the signature.
struct SquadsAdapter::Prepared {
  codec::Bytes message;
  SolanaPubkey payer;
};

// What createVault needs from prepareVaultCreation: the signed bytes, the key pair that must add
// the second signature, and the address derived from that key.
struct SquadsAdapter::Deployment {
  codec::Bytes message;
  SolanaPubkey creator;
  codec::Ed25519KeyPair createKey;
  std::string multisig;
};

namespace {

// Three minutes in milliseconds. While a create transaction's fate is unknown, claimAnalysis
// answers Wait for this long; Solana drops a transaction once its blockhash has aged, so a lost
// one cannot land much later.
constexpr std::int64_t kClaimWaitMs = 180'000;
// In lamports: 10,000,000 is 0.01 SOL.
constexpr std::uint64_t kMinimumCreatorBalance = 10'000'000;
constexpr char kNotOnChain[] = "Not yet confirmed on chain — refresh and try again shortly";

// Random version 4 UUID, used as the local part of a proposal id because no transaction number
// exists yet when the proposal is built.
std::string randomUuid() {
  std::random_device rd;
  std::uint8_t b[16];
  for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  // Sets the version and variant bits and keeps the rest random: 0xab becomes 0x4b here, and 0xff
  // in byte 8 becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives the usual 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// Lamports as SOL without floating point: 12,345,678 leaves the fraction "12345678", which is
// padded to nine digits and gives "0.012345678".
std::string fixedNineDecimals(std::uint64_t lamports) {
  std::string fraction = std::to_string(lamports % 1'000'000'000);
  // The remainder is below 10^9, so it has at most nine digits and the subtraction cannot wrap.
  fraction.insert(0, 9 - fraction.size(), '0');
  return std::to_string(lamports / 1'000'000'000) + "." + fraction;
}

// Turns an unreadable backendRef into an exception and returns a copy, so callers can edit the
// result without touching the proposal.
Json refOf(const Proposal& proposal) {
  auto ref = parseBackendRef(proposal.backendRef);
  if (!ref) throw Error("Proposal carries no readable transaction");
  return *ref;
}

// Only a JSON true counts; a string "true" or a number is read as not created.
bool createdOnChain(const Json& ref) {
  const Json& c = member(ref, "createdOnChain");
  return c.is_boolean() && c.get<bool>();
}

// The claimed transaction number; none when absent or not a u64.
std::optional<std::uint64_t> transactionIndexOf(const Json& ref) {
  auto v = nonNegativeInteger(member(ref, "transactionIndex"));
  // The largest u64 has 20 digits, and decimal strings of equal length sort in numeric order, so
  // this bound keeps stoull below from overflowing.
  if (!v || v->decimal().size() > 20 ||
      (v->decimal().size() == 20 && v->decimal() > "18446744073709551615"))
    return std::nullopt;
  return std::stoull(v->decimal());
}

std::string kindWord(const domain::Action& a) {
  return domain::isTransfer(a) ? "transfer" : "signer change";
}

// The account as every endpoint must see it: existence, owner and data.
struct AccountView {
  bool exists = false;
  std::string owner;
  std::string data;  // base64
};

// Reduces an account to a small JSON text so that answers from several endpoints can be compared
// as strings. Fields such as the lamport balance are left out, since a difference there should not
// count as disagreement about the data. A missing account gives exists = false alone.
asio::awaitable<std::string> accountText(app::SolanaRpcClient& client, std::string address) {
  auto params = nlohmann::json::array({address});
  nlohmann::json config = {{"encoding", "base64"}};
  auto answer = co_await client.requestWithCommitment("getAccountInfo", std::move(params),
                                                      std::move(config));
  const auto value = answer.is_object() ? answer.value("value", nlohmann::json()) : nlohmann::json();
  nlohmann::json view = {{"exists", false}};
  if (value.is_object()) {
    view["exists"] = true;
    view["owner"] = value.value("owner", std::string());
    const auto data = value.value("data", nlohmann::json::array());
    // With base64 encoding the node answers with a pair of data and encoding name; only the data
    // is kept.
    view["data"] = data.is_array() && !data.empty() ? data[0] : nlohmann::json("");
  }
  co_return view.dump();
}

// Lamports as decimal text, so that balanceOf can cross-check it as a string; prepareVaultCreation
// parses it back to a number.
asio::awaitable<std::string> balanceText(app::SolanaRpcClient& client, std::string address) {
  auto params = nlohmann::json::array({address});
  auto answer = co_await client.requestWithCommitment("getBalance", std::move(params));
  co_return std::to_string(answer.value("value", std::uint64_t(0)));
}

// Dumps the whole parsed account, so cross-checked endpoints must agree on every field of it. A
// missing account becomes the text "null", which readTokenMetadata rejects as not being an object.
asio::awaitable<std::string> parsedAccountText(app::SolanaRpcClient& client, std::string address) {
  auto params = nlohmann::json::array({address});
  nlohmann::json config = {{"encoding", "jsonParsed"}};
  auto answer = co_await client.requestWithCommitment("getAccountInfo", std::move(params),
                                                      std::move(config));
  co_return (answer.is_object() ? answer.value("value", nlohmann::json()) : nlohmann::json()).dump();
}

// Ties a message to a recent block. The blockhash expires after a short while, so a prepared
// message has to be signed and sent soon after this call.
asio::awaitable<std::string> latestBlockhash(app::SolanaRpcClient& client) {
  auto answer = co_await client.requestWithCommitment("getLatestBlockhash", nlohmann::json::array());
  const auto value = answer.value("value", nlohmann::json::object());
  if (!value.contains("blockhash")) throw Error("the node gave no recent blockhash");
  co_return value["blockhash"].get<std::string>();
}

// Returns the transaction signature, which also serves as its id. A normal return means that the
// node accepted the transaction, not that it landed; callers learn that through signatureStatus.
asio::awaitable<std::string> sendTransaction(app::SolanaRpcClient& client, codec::ByteView tx) {
  auto params = nlohmann::json::array({codec::base64Encode(tx)});
  nlohmann::json config = {{"encoding", "base64"}, {"preflightCommitment", "confirmed"}};
  params.push_back(std::move(config));
  auto answer = co_await client.request("sendTransaction", std::move(params));
  if (!answer.is_string()) throw Error("sendTransaction returned no signature");
  co_return answer.get<std::string>();
}

// The payer becomes the first signer of the message, so its signature has to come first in the
// transaction as well.
codec::Bytes compileOuter(const SolanaPubkey& payer,
                          const std::vector<codec::SolanaInstruction>& instructions,
                          const std::string& blockhash) {
  const auto message =
      codec::compileMessageV0(payer, instructions, SolanaPubkey::fromBase58(blockhash));
  return codec::serializeMessageV0(message);
}

}  // namespace

SquadsAdapter::SquadsAdapter(const domain::NetworkTable& networks, app::ChainClients& clients,
                             SquadsAdapterOptions options)
    : networks_(networks), clients_(clients), options_(std::move(options)) {
  // The clock can be supplied through the options; without one, system time in milliseconds is
  // used for proposal times and for the claim wait.
  if (!options_.now) options_.now = systemNowMs;
}

// Defined here because Prepared and Deployment are complete types only in this file, and deleting
// them through unique_ptr needs the full type.
SquadsAdapter::~SquadsAdapter() = default;

const domain::Network& SquadsAdapter::network(const std::string& networkId) const {
  return networks_.require(domain::kSolana, networkId);
}

// An empty result means the account does not exist; a failed read throws instead. verifyOnChain
// and claimAnalysis depend on that difference. The owner is written only when the account exists,
// so the pointer must stay valid across the await.
asio::awaitable<std::optional<codec::Bytes>> SquadsAdapter::readAccount(
    const domain::Network& net, const std::string& address, std::string* owner) {
  auto endpoints = clients_.solana(net);
  // The address is captured by value and passed by value, so each coroutine started for an
  // endpoint owns its copy.
  auto read = [address](app::SolanaRpcClient& client) { return accountText(client, address); };
  const std::string text = co_await app::crossCheckedRead<std::string>(endpoints, read);
  const auto view = nlohmann::json::parse(text);
  if (!view.value("exists", false)) co_return std::nullopt;
  if (owner) *owner = view.value("owner", std::string());
  co_return codec::base64Decode(view.value("data", std::string()));
}

// Number of the multisig's latest transaction. The next one created must take this value plus one,
// as prepareApproval does.
asio::awaitable<std::uint64_t> SquadsAdapter::readCounter(const Vault& vault) {
  const auto data = co_await readAccount(network(vault.networkId), vault.address);
  if (!data) throw Error("Not a Squads v4 multisig account (enter the multisig address, not the vault address)");
  co_return codec::decodeSquadsMultisig(*data).transactionIndex;
}

// Empty when the node does not know the signature, which proves neither success nor failure. Any
// other answer carries the confirmation level and, for a failed transaction, a non-null err.
asio::awaitable<std::optional<nlohmann::json>> SquadsAdapter::signatureStatus(
    app::SolanaRpcClient& client, const std::string& signature) {
  auto params = nlohmann::json::array({nlohmann::json::array({signature})});
  // Without the history search a node looks only at recent signatures, and a claim may be checked
  // long after its transaction was sent.
  params.push_back({{"searchTransactionHistory", true}});
  auto answer = co_await client.request("getSignatureStatuses", std::move(params));
  const auto value = answer.value("value", nlohmann::json::array());
  if (!value.is_array() || value.empty() || !value[0].is_object()) co_return std::nullopt;
  co_return value[0];
}

// --- creation and reads ------------------------------------------------------------------

asio::awaitable<SigningRequest> SquadsAdapter::prepareVaultCreation(
    std::string networkId, std::vector<domain::SignerAddress> signers, int threshold,
    std::string creator) {
  const auto& net = network(networkId);
  // At least one approval and no more than there are signers: with three signers, 1 to 3 are
  // accepted.
  if (threshold < 1 || threshold > static_cast<int>(signers.size()))
    throw Error("Invalid threshold");
  const auto creatorKey = SolanaPubkey::fromBase58(creator);
  auto primary = clients_.solanaPrimary(net);
  const std::string balanceText_ = co_await balanceText(*primary, creator);
  const std::uint64_t balance = std::stoull(balanceText_);
  // Checked before anything is prepared, so an underfunded creator is told now and not after
  // signing. With 9,000,000 lamports the message reads "0.009000000 SOL".
  if (balance < kMinimumCreatorBalance)
    throw Error(creator + " holds " + fixedNineDecimals(balance) +
                " SOL. Creating a Squads multisig has to pay account rent and the transaction fee "
                "— fund this account first.");

  auto deployment = std::make_unique<Deployment>();
  // A fresh key for each deployment. The multisig address is derived from its public half, so each
  // preparation leads to a new address, and the key itself must sign the creation.
  deployment->createKey = codec::generateEd25519KeyPair();
  deployment->creator = creatorKey;
  const auto multisig = codec::squadsMultisigPda(deployment->createKey.publicKey).address;
  deployment->multisig = multisig.toBase58();
  const auto programConfig = codec::squadsProgramConfigPda().address;
  // The creation instruction has to name the treasury account that the program's own config holds,
  // so it is read from the chain rather than fixed in code.
  const auto configData = co_await readAccount(net, programConfig.toBase58());
  if (!configData) throw Error("The Squads program config account is missing on this network");
  const auto config = codec::decodeSquadsProgramConfig(*configData);

  std::vector<codec::SquadsMember> members;
  // prepareApproval gives added members the same value 7, so founding and later signers get equal
  // rights; change both places together.
  for (const auto& s : signers) members.push_back({SolanaPubkey::fromBase58(s.address), 7});
  std::vector<codec::SolanaInstruction> instructions = {codec::squadsMultisigCreateV2(
      programConfig, config.treasury, multisig, deployment->createKey.publicKey, creatorKey,
      members, static_cast<std::uint16_t>(threshold))};
  // Fetched after the other reads, so that less of the blockhash's short life is spent before
  // signing.
  const std::string blockhash = co_await latestBlockhash(*primary);
  deployment->message = compileOuter(creatorKey, instructions, blockhash);

  SigningRequest request;
  request.payload = deployment->message;
  request.display = {{"Action", "Deploy new Squads multisig"},
                     {"Threshold", std::to_string(threshold) + " of " +
                                       std::to_string(signers.size())}};
  for (std::size_t i = 0; i < signers.size(); ++i)
    request.display.push_back({"Signer " + std::to_string(i + 1), signers[i].address});
  // Found again by createVault from the network and the signer's address. Preparing twice for the
  // same pair replaces the earlier deployment, whose signature then no longer fits.
  deployments_[networkId + ":" + creator] = std::move(deployment);
  co_return request;
}

// Second half of a deployment: joins the device's signature with one from the stored create key,
// sends, and polls until the creation is confirmed. Returns the multisig address, which was
// already fixed when the deployment was prepared.
asio::awaitable<std::string> SquadsAdapter::createVault(std::string networkId,
                                                        domain::SignedResult signed_) {
  const auto& net = network(networkId);
  const std::string key = networkId + ":" + signed_.signerAddress;
  auto it = deployments_.find(key);
  if (it == deployments_.end())
    throw Error("no prepared deployment; call prepareVaultCreation first");
  const Deployment& d = *it->second;
  // The copy below goes into a fixed 64-byte array, so any other length must be refused first.
  if (signed_.signature.size() != 64) throw Error("expected a 64-byte signature");
  // The fee payer signs first, the create key second: the order of the message's signer keys.
  std::array<std::uint8_t, 64> device{};
  std::copy(signed_.signature.begin(), signed_.signature.end(), device.begin());
  // Signs the very bytes the device signed; both signatures must cover one message.
  const auto createSignature = codec::signEd25519(d.createKey, d.message);
  const auto tx = codec::serializeSolanaTransaction({device, createSignature}, d.message);
  auto primary = clients_.solanaPrimary(net);
  // If sending throws, the deployment stays in the map and the same signature can be tried again.
  const std::string signature = co_await sendTransaction(*primary, tx);
  // Copied out because erasing the entry destroys what d refers to.
  const std::string multisig = d.multisig;
  deployments_.erase(it);  // the create key is used once

  const auto end = std::chrono::steady_clock::now() + options_.deploymentWait;
  for (;;) {
    std::optional<nlohmann::json> status;
    try {
      // A failed status request is ignored and polled again: the transaction has already been
      // sent, and a network error says nothing about its outcome.
      status = co_await signatureStatus(*primary, signature);
    } catch (const std::exception&) {
    }
    if (status) {
      if (status->contains("err") && !(*status)["err"].is_null())
        throw Error("Transaction failed on chain: " + (*status)["err"].dump());
      const auto level = status->value("confirmationStatus", std::string());
      // The lower level "processed" does not count, because such a block can still be dropped.
      if (level == "confirmed" || level == "finalized") co_return multisig;
    }
    // Gives up when the next poll would fall after the deadline: with a 2 s interval and 1 s left
    // it throws now instead of sleeping.
    if (std::chrono::steady_clock::now() + options_.statusPoll > end)
      throw Error("Still unconfirmed after 120s — signature " + signature);
    co_await sleepFor(options_.statusPoll);
  }
}

// Builds a vault record from the chain alone; threshold and signers come from the decoded multisig
// account. A bad address, a missing account, a foreign owner and undecodable data all give the
// same refusal, while a failed read passes through unchanged so that a network problem is not
// mistaken for a wrong address.
asio::awaitable<Vault> SquadsAdapter::importVault(std::string networkId, std::string address) {
  const auto& net = network(networkId);
  const std::string refused =
      "Not a Squads v4 multisig account (enter the multisig address, not the vault address)";
  std::string canonical;
  try {
    // Decoding and encoding again yields one spelling of the address, on which the vault id and
    // later comparisons rest.
    canonical = SolanaPubkey::fromBase58(address).toBase58();
  } catch (const std::exception&) {
    throw Error(refused);
  }
  std::string owner;
  const auto data = co_await readAccount(net, canonical, &owner);
  // Only the owning program can write an account's data, so the owner must be checked before the
  // layout means anything; another program could store bytes that decode just as well.
  if (!data || owner != codec::squadsProgramId().toBase58()) throw Error(refused);
  codec::SquadsMultisig multisig;
  try {
    multisig = codec::decodeSquadsMultisig(*data);
  } catch (const std::exception&) {
    throw Error(refused);
  }
  Vault vault;
  vault.id = domain::vaultIdOf(std::string(domain::kSolana), networkId, canonical);
  vault.chain = domain::kSolana;
  vault.networkId = networkId;
  vault.address = canonical;
  vault.name = "Imported Squads multisig";
  vault.threshold = multisig.threshold;
  for (const auto& m : multisig.members) vault.signers.push_back({m.key.toBase58(), std::nullopt});
  co_return vault;
}

// Funds sit at the address derived for vault 0, not at the multisig address itself. Native
// balances are its lamports; for a token only the associated token account is read, so tokens held
// in other accounts are not counted.
asio::awaitable<domain::UnboundedInt> SquadsAdapter::balanceOf(Vault vault, domain::Token token) {
  const auto& net = network(vault.networkId);
  const auto vault0 = codec::squadsVaultPda(SolanaPubkey::fromBase58(vault.address), 0).address;
  if (token.isNative()) {
    auto endpoints = clients_.solana(net);
    const std::string address = vault0.toBase58();
    auto read = [address](app::SolanaRpcClient& client) { return balanceText(client, address); };
    const std::string lamports = co_await app::crossCheckedRead<std::string>(endpoints, read);
    co_return domain::UnboundedInt::fromDecimal(lamports);
  }
  const auto ata =
      codec::associatedTokenAddress(vault0, SolanaPubkey::fromBase58(token.address));
  // This account is created only when first needed, so a missing one means a balance of zero and
  // not an error.
  const auto data = co_await readAccount(net, ata.toBase58());
  // A token account: mint (32), owner (32), amount (u64 LE).
  if (!data) co_return domain::UnboundedInt(0);
  // 72 bytes is the end of the amount field: 32 + 32 + 8.
  if (data->size() < 72) throw Error("Not a token account: " + ata.toBase58());
  std::uint64_t amount = 0;
  // Goes from the highest byte down to rebuild the little-endian number: with 0x10 at offset 64,
  // 0x27 at 65 and zeros after, amount becomes 0x27 and then 0x2710, which is 10,000.
  for (int i = 7; i >= 0; --i) amount = (amount << 8) | (*data)[64 + static_cast<std::size_t>(i)];
  co_return domain::UnboundedInt(amount);
}

// Takes only the decimals from the chain. A plain SPL mint stores no name, so name and symbol are
// made from the shortened address, and the token is marked custom and unverified.
asio::awaitable<domain::Token> SquadsAdapter::readTokenMetadata(std::string networkId,
                                                                std::string tokenAddress) {
  const auto& net = network(networkId);
  const std::string mint = SolanaPubkey::fromBase58(tokenAddress).toBase58();
  auto endpoints = clients_.solana(net);
  auto read = [mint](app::SolanaRpcClient& client) { return parsedAccountText(client, mint); };
  const std::string text = co_await app::crossCheckedRead<std::string>(endpoints, read);
  const auto value = nlohmann::json::parse(text);
  if (!value.is_object()) throw Error("Not a valid SPL token mint");
  const std::string owner = value.value("owner", std::string());
  if (owner == codec::token2022ProgramId().toBase58())
    throw Error("This mint uses the Token-2022 program, which Pellam Vault does not support yet");
  // Any other owner holds no mint at all: saying Token-2022 there would send the user astray.
  if (owner != codec::tokenProgramId().toBase58()) throw Error("Not a valid SPL token mint");
  const auto parsed = value.value("data", nlohmann::json::object());
  // The node sends an array instead of an object when it cannot parse the data. The defaults turn
  // that, or a missing level, into an empty info object, so the checks below refuse it with a
  // clear message.
  const auto info = parsed.is_object()
                        ? parsed.value("parsed", nlohmann::json::object()).value("info", nlohmann::json::object())
                        : nlohmann::json::object();
  // The token program also owns ordinary token accounts; the type keeps one of those from passing
  // as a mint.
  const bool isMint = parsed.is_object() &&
                      parsed.value("parsed", nlohmann::json::object()).value("type", std::string()) == "mint";
  if (!isMint || !info.contains("decimals") || !info["decimals"].is_number_integer())
    throw Error("Not a valid SPL token mint");
  // A 32-byte key has at least 32 base58 characters, so both cuts stay in range.
  // So11111111111111111111111111111111111111112 becomes "So11…1112".
  const std::string shortForm = mint.substr(0, 4) + "…" + mint.substr(mint.size() - 4);
  domain::Token token;
  token.chain = domain::kSolana;
  token.networkId = networkId;
  token.address = mint;
  token.name = "SPL token " + shortForm;
  token.symbol = shortForm;
  token.decimals = info["decimals"].get<int>();
  token.custom = true;
  token.unverified = true;
  co_return token;
}

// --- proposals ---------------------------------------------------------------------------

asio::awaitable<Proposal> SquadsAdapter::buildProposal(Vault vault, domain::Action action,
                                                       std::vector<Proposal> queue) {
  network(vault.networkId);
  // Nothing is sent to the chain while a proposal is built; these checks decide whether it may
  // join the queue at all.
  domain::checkProposalCreation(vault, action, queue);
  if (const auto* change = std::get_if<domain::ChangeSignersAction>(&action)) {
    // Signers left after the change, in signed arithmetic so that too many removals give a
    // negative count instead of wrapping. Three signers plus one, minus two, leaves 2, so a new
    // threshold of 1 or 2 passes.
    const long count = static_cast<long>(vault.signers.size() + change->add.size()) -
                       static_cast<long>(change->remove.size());
    if (change->newThreshold < 1 || change->newThreshold > count) throw Error("Invalid threshold");
  }
  // Called for its exceptions only. The instructions are dropped, so the multisig address can
  // serve as the source here, whereas signing uses the vault 0 address.
  if (const auto* t = std::get_if<domain::TransferAction>(&action))
    transferInstructions(SolanaPubkey::fromBase58(vault.address), *t);  // the amount fits a u64
  Json ref = Json::object();
  ref["multisig"] = vault.address;
  // No transactionIndex is stored yet, so claimAnalysis answers Taken and the first approval picks
  // the next number.
  ref["createdOnChain"] = false;
  // The id must begin with the vault address and a colon, because verifyOnChain refuses any other
  // prefix.
  co_return newProposal(vault.address + ":" + randomUuid(), vault, std::move(action),
                        options_.now(), ref.dump());
}

// Reports failures in the result instead of throwing. Only transfers are simulated; any other
// action returns ok without asking a node.
asio::awaitable<domain::SimulationResult> SquadsAdapter::simulate(Vault vault, Proposal proposal) {
  domain::SimulationResult result;
  try {
    const auto* transfer = std::get_if<domain::TransferAction>(&proposal.action);
    if (!transfer) {
      result.ok = true;
      co_return result;
    }
    // Compared first so that a shortage is reported in plain words and not as a program error from
    // the node.
    const auto held = co_await balanceOf(vault, transfer->amount.token);
    if (held < transfer->amount.raw) throw Error("Insufficient balance");
    const auto vault0 = codec::squadsVaultPda(SolanaPubkey::fromBase58(vault.address), 0).address;
    auto primary = clients_.solanaPrimary(network(vault.networkId));
    const std::string blockhash = co_await latestBlockhash(*primary);
    const auto instructions = transferInstructions(vault0, *transfer);
    // Runs the inner transfer directly, with vault 0 as fee payer. That address is derived and has
    // no private key, so this works only because signature checks are switched off below.
    const auto message = compileOuter(vault0, instructions, blockhash);
    // Fills the one signature slot the message calls for, so that the transaction has a valid
    // layout.
    const std::array<std::uint8_t, 64> unsigned_{};
    const auto tx = codec::serializeSolanaTransaction({unsigned_}, message);
    auto params = nlohmann::json::array({codec::base64Encode(tx)});
    nlohmann::json config = {{"encoding", "base64"},
                             {"sigVerify", false},
                             {"commitment", app::kSolanaCommitment}};
    params.push_back(std::move(config));
    const auto answer = co_await primary->request("simulateTransaction", std::move(params));
    const auto value = answer.value("value", nlohmann::json::object());
    if (value.contains("err") && !value["err"].is_null()) {
      result.error = value["err"].dump();
      co_return result;
    }
    result.ok = true;
    // The expected change is the stated amount made negative; it is not read from the simulation,
    // and network fees are not listed.
    result.balanceChanges.push_back({transfer->amount.token, transfer->amount.raw.negated()});
  } catch (const std::exception& e) {
    result.ok = false;
    result.balanceChanges.clear();
    result.error = e.what();
  }
  co_return result;
}

// Decides what became of the number this proposal claimed. Ours: the transaction at that number
// matches the action. Free: the number is unused and can be kept. Taken: it must be given up for a
// new one. Wait: the earlier send may still land. Unknown: the number is used but there is nothing
// left to compare.
asio::awaitable<SquadsAdapter::Claim> SquadsAdapter::claimAnalysis(const Vault& vault,
                                                                   const Proposal& proposal,
                                                                   const Json& ref,
                                                                   std::uint64_t counter) {
  const auto claimed = transactionIndexOf(ref);
  if (!claimed) co_return Claim::Taken;
  // Untracked means no create signature was recorded, Unseen that one was but its outcome is not
  // known. Only a confirmed or finalized status moves it to Failed or Landed.
  enum class Send { Untracked, Unseen, Failed, Landed } send = Send::Untracked;
  const Json& createTx = member(ref, "createTx");
  if (createTx.is_string()) {
    send = Send::Unseen;
    try {
      auto primary = clients_.solanaPrimary(network(vault.networkId));
      const auto status = co_await signatureStatus(*primary, createTx.get<std::string>());
      if (status) {
        const auto level = status->value("confirmationStatus", std::string());
        if (level == "confirmed" || level == "finalized")
          send = status->contains("err") && !(*status)["err"].is_null() ? Send::Failed
                                                                        : Send::Landed;
      }
    } catch (const std::exception&) {
      // Not known yet.
    }
  }
  const Json& sentAt = member(ref, "sentAt");
  // Without a recorded time this is 0, so with an ordinary clock the wait counts as over.
  const std::int64_t sent = sentAt.is_number_integer() ? sentAt.get<std::int64_t>() : 0;
  const bool waited = options_.now() - sent >= kClaimWaitMs;
  if (send == Send::Failed) co_return Claim::Taken;
  // Only a send with a recorded signature is waited for. Offering a new number while it may still
  // land could put the same action on chain twice.
  if (send == Send::Unseen && !waited) co_return Claim::Wait;
  // With number 8 claimed and the counter at 7, number 8 is still unused. Keeping it means that a
  // late earlier send and a new one compete for the same slot, so only one can succeed. A landed
  // send skips this test, because the counter was read before its status and may lag.
  if (send != Send::Landed && counter < *claimed) co_return Claim::Free;
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  const auto account = co_await readAccount(
      network(vault.networkId), codec::squadsTransactionPda(multisig, *claimed).address.toBase58());
  // The counter has passed the number or the send landed, yet no account is there, so whose
  // transaction it was cannot be told.
  if (!account) co_return Claim::Unknown;
  try {
    // A mismatch or undecodable data shows up as an exception, which means that another
    // transaction holds this number.
    compareOnChainTransaction(vault, proposal.action, *account);
  } catch (const std::exception&) {
    co_return Claim::Taken;
  }
  co_return Claim::Ours;
}

// Refuses a vote before the device is asked to sign: the proposal must exist, be Active, and hold
// no vote of this member in either list. A member who has rejected is therefore refused an
// approval, and the other way round.
asio::awaitable<void> SquadsAdapter::voteCheck(const Vault& vault, std::uint64_t index,
                                               const std::string& member) {
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  const auto data = co_await readAccount(
      network(vault.networkId), codec::squadsProposalPda(multisig, index).address.toBase58());
  if (!data) throw Error("proposalNotOpen");
  const auto proposal = codec::decodeSquadsProposal(*data);
  if (proposal.status != codec::SquadsProposalStatus::Active) throw Error("proposalNotOpen");
  const auto key = SolanaPubkey::fromBase58(member);
  const auto voted = [&](const std::vector<SolanaPubkey>& list) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  if (voted(proposal.approved) || voted(proposal.rejected)) throw Error("alreadyVoted");
}

// Shared last step of approval, rejection and execution. The member pays the fee and is the sole
// signer, which is why sendPrepared attaches just one signature.
asio::awaitable<SigningRequest> SquadsAdapter::prepareOuter(
    const Vault& vault, const Proposal& proposal, std::string key, std::string member,
    std::vector<codec::SolanaInstruction> instructions, std::string label) {
  const auto payer = SolanaPubkey::fromBase58(member);
  auto primary = clients_.solanaPrimary(network(vault.networkId));
  const std::string blockhash = co_await latestBlockhash(*primary);
  auto prepared = std::make_unique<Prepared>();
  prepared->payer = payer;
  prepared->message = compileOuter(payer, instructions, blockhash);
  SigningRequest request;
  request.payload = prepared->message;
  // The display lines come from the proposal and not from decoding the message, so the
  // instructions passed in must have been built from that same proposal.
  request.display = {{"Action", label}, {"Vault", vault.address}};
  if (const auto* t = std::get_if<domain::TransferAction>(&proposal.action)) {
    request.display.push_back({"Token", t->amount.token.address});
    request.display.push_back(
        {"Amount", domain::formatAmountWithSymbol(t->amount.raw, t->amount.token)});
    request.display.push_back({"Recipient", t->recipient});
  }
  // Preparing again under the same key replaces the older message, and a signature made for that
  // one no longer fits.
  prepared_[key] = std::move(prepared);
  co_return request;
}

// Attaches the device's signature to the stored message and sends it. The key must be spelled
// exactly as in the prepare step.
asio::awaitable<std::string> SquadsAdapter::sendPrepared(const Vault& vault,
                                                         const std::string& key,
                                                         const domain::SignedResult& signed_) {
  auto it = prepared_.find(key);
  if (it == prepared_.end()) throw Error("no prepared transaction; call the prepare step first");
  if (signed_.signature.size() != 64) throw Error("expected a 64-byte signature");
  std::array<std::uint8_t, 64> signature{};
  std::copy(signed_.signature.begin(), signed_.signature.end(), signature.begin());
  const auto tx = codec::serializeSolanaTransaction({signature}, it->second->message);
  auto primary = clients_.solanaPrimary(network(vault.networkId));
  const std::string sent = co_await sendTransaction(*primary, tx);
  // Removed only after a successful send, so a failed one can be repeated with the same signature.
  // Erasing by key avoids relying on an iterator across the awaits.
  prepared_.erase(key);
  co_return sent;
}

// Prepares a bare vote when the transaction is already on chain; otherwise it also creates the
// transaction under a claimed number, in one message with the member's approval. The caller's
// proposal is not changed here: the claim is parked in pendingRefs_ until approve sends it.
asio::awaitable<SigningRequest> SquadsAdapter::prepareApproval(Vault vault, Proposal proposal,
                                                               std::string member) {
  Json ref = refOf(proposal);
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  const auto memberKey = SolanaPubkey::fromBase58(member);
  std::uint64_t index = 0;
  bool create = false;
  if (createdOnChain(ref)) {
    const auto claimed = transactionIndexOf(ref);
    if (!claimed) throw Error("Proposal carries no valid transaction index");
    index = *claimed;
    co_await voteCheck(vault, index, member);
  } else {
    // Read before the analysis so that one counter value serves both the verdict and the choice of
    // the next number.
    const std::uint64_t counter = co_await readCounter(vault);
    const Claim claim = co_await claimAnalysis(vault, proposal, ref, counter);
    switch (claim) {
      case Claim::Unknown:
        throw Error("This proposal's earlier creation can no longer be checked on chain");
      case Claim::Wait: throw Error("The previous approval is still confirming — try again shortly");
      // Ours and Free are returned only after a valid number was parsed, so the dereference here
      // and in the next case is sound.
      case Claim::Ours: index = *transactionIndexOf(ref); break;
      case Claim::Free:
        index = *transactionIndexOf(ref);
        create = true;
        break;
      case Claim::Taken:
        // With the counter at 7 this claims 8. If two members prepare at the same moment, both
        // claim 8 and only the first to land succeeds.
        index = counter + 1;
        create = true;
        break;
    }
  }
  std::vector<codec::SolanaInstruction> instructions;
  std::string label = "Approve " + kindWord(proposal.action);
  if (create) {
    if (const auto* t = std::get_if<domain::TransferAction>(&proposal.action)) {
      const auto vault0 = codec::squadsVaultPda(multisig, 0).address;
      const auto inner = transferInstructions(vault0, *t);
      // The transfer is compiled as a message of its own with vault 0 as payer and stored on
      // chain; the outer message that carries it is paid for by the member.
      instructions.push_back(codec::squadsVaultTransactionCreate(
          multisig, index, memberKey, memberKey, 0, codec::compileSquadsVaultMessage(vault0, inner)));
    } else if (const auto* c = std::get_if<domain::ChangeSignersAction>(&proposal.action)) {
      // Additions come first, then removals, then the threshold, which is sent even if unchanged.
      // Replacing A with B in a 2-of-3 gives add B, remove A, threshold 2.
      std::vector<codec::SquadsConfigAction> actions;
      for (const auto& a : c->add) {
        codec::SquadsConfigAction action;
        action.kind = codec::SquadsConfigActionKind::AddMember;
        action.member = {SolanaPubkey::fromBase58(a.address), 7};
        actions.push_back(action);
      }
      for (const auto& r : c->remove) {
        codec::SquadsConfigAction action;
        action.kind = codec::SquadsConfigActionKind::RemoveMember;
        action.key = SolanaPubkey::fromBase58(r);
        actions.push_back(action);
      }
      codec::SquadsConfigAction threshold;
      threshold.kind = codec::SquadsConfigActionKind::ChangeThreshold;
      threshold.threshold = static_cast<std::uint16_t>(c->newThreshold);
      actions.push_back(threshold);
      instructions.push_back(
          codec::squadsConfigTransactionCreate(multisig, index, memberKey, memberKey, actions));
    } else {
      throw Error("Cancelling a queued nonce is a Safe action");
    }
    // The proposal account refers to the transaction just created and must exist before the
    // approval below, so the order is fixed. A Solana transaction is applied whole or not at all,
    // so no creation can land without its first vote.
    instructions.push_back(codec::squadsProposalCreate(multisig, index, memberKey, memberKey, false));
    label = "Create and approve " + kindWord(proposal.action);
  }
  instructions.push_back(codec::squadsProposalApprove(multisig, index, memberKey));

  Json pending = Json::object();
  pending["multisig"] = vault.address;
  pending["transactionIndex"] = std::to_string(index);
  // False when this approval creates the transaction, which makes approve record the claim before
  // sending; true for a plain vote, including one on a creation recognised as Ours.
  pending["createdOnChain"] = !create;
  pendingRefs_[proposal.id + ":" + member] = pending;
  co_return co_await prepareOuter(vault, proposal, proposal.id + ":" + member, member,
                                  std::move(instructions), std::move(label));
}

// Sends the prepared approval and updates the caller's proposal in place. A plain vote needs no
// new claim, whereas a creating approval writes its claim first and adds the signature afterwards.
asio::awaitable<std::string> SquadsAdapter::approve(Vault vault, Proposal& proposal,
                                                    domain::SignedResult signed_) {
  const std::string key = proposal.id + ":" + signed_.signerAddress;
  auto pendingIt = pendingRefs_.find(key);
  Json ref = refOf(proposal);
  const auto apply = [&ref](const Json& pending) {
    for (const auto& [name, value] : pending.items()) ref[name] = value;
  };
  if (pendingIt == pendingRefs_.end() || createdOnChain(pendingIt->second)) {
    if (pendingIt != pendingRefs_.end()) {
      // Carries over the number and createdOnChain = true when prepareApproval found that an
      // earlier creation had landed after all.
      apply(pendingIt->second);
      proposal.backendRef = ref.dump();
    }
    const std::string sent = co_await sendPrepared(vault, key, signed_);
    pendingRefs_.erase(key);
    co_return sent;
  }
  // Recorded before sending: a send that is lost on the way must still be recognised later.
  const std::string previous = proposal.backendRef;
  apply(pendingIt->second);
  // An old signature belongs to an earlier attempt; left in place, claimAnalysis would judge the
  // new send by it.
  ref.erase("createTx");
  // Starts the waiting period that claimAnalysis measures.
  ref["sentAt"] = options_.now();
  proposal.backendRef = ref.dump();
  std::string sent;
  // Only the node's own refusal restores the old reference. After a timeout or a broken connection
  // the transaction may still land, so the claim stays recorded.
  try {
    sent = co_await sendPrepared(vault, key, signed_);
  } catch (const app::JsonRpcError&) {
    // The node refused it at submission: nothing reached the chain.
    proposal.backendRef = previous;
    throw;
  }
  // From here the claim can be followed by signature. createdOnChain stays false until
  // syncProposal or a later prepareApproval finds the matching transaction.
  ref["createTx"] = sent;
  proposal.backendRef = ref.dump();
  pendingRefs_.erase(key);
  co_return sent;
}

// A rejection is a vote on chain, so it needs a proposal already created there; a merely local one
// is refused.
asio::awaitable<SigningRequest> SquadsAdapter::prepareRejection(Vault vault, Proposal proposal,
                                                                std::string member) {
  const Json ref = refOf(proposal);
  const auto index = transactionIndexOf(ref);
  if (!createdOnChain(ref) || !index) throw Error(kNotOnChain);
  co_await voteCheck(vault, *index, member);
  std::vector<codec::SolanaInstruction> instructions = {codec::squadsProposalReject(
      SolanaPubkey::fromBase58(vault.address), *index, SolanaPubkey::fromBase58(member))};
  // The ":reject:" part keeps this message apart from the same member's prepared approval or
  // execution.
  co_return co_await prepareOuter(vault, proposal, proposal.id + ":reject:" + member, member,
                                  std::move(instructions), "Reject " + kindWord(proposal.action));
}

asio::awaitable<std::string> SquadsAdapter::reject(Vault vault, Proposal proposal,
                                                   domain::SignedResult signed_) {
  co_return co_await sendPrepared(vault, proposal.id + ":reject:" + signed_.signerAddress, signed_);
}

// A transfer and a signer change are executed by different instructions, and only the transfer
// needs the stored transaction read first.
asio::awaitable<SigningRequest> SquadsAdapter::prepareExecution(Vault vault, Proposal proposal,
                                                                std::string member) {
  const Json ref = refOf(proposal);
  const auto index = transactionIndexOf(ref);
  if (!createdOnChain(ref) || !index) throw Error(kNotOnChain);
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  const auto memberKey = SolanaPubkey::fromBase58(member);
  std::vector<codec::SolanaInstruction> instructions;
  std::string label;
  if (domain::isTransfer(proposal.action)) {
    // The accounts the stored message touches, as the program will look them up.
    auto primary = clients_.solanaPrimary(network(vault.networkId));
    // The execute instruction must list the accounts used by the stored message, so they are taken
    // from the chain and not rebuilt from the proposal.
    const std::string address = codec::squadsTransactionPda(multisig, *index).address.toBase58();
    const std::string text = co_await accountText(*primary, address);
    const auto view = nlohmann::json::parse(text);
    if (!view.value("exists", false)) throw Error(kNotOnChain);
    const auto stored =
        codec::decodeSquadsVaultTransaction(codec::base64Decode(view.value("data", std::string())));
    instructions.push_back(codec::squadsVaultTransactionExecute(multisig, *index, memberKey, stored));
    label = "Execute approved transfer";
  } else {
    instructions.push_back(
        codec::squadsConfigTransactionExecute(multisig, *index, memberKey, memberKey));
    label = "Execute signer change";
  }
  co_return co_await prepareOuter(vault, proposal, proposal.id + ":exec:" + member, member,
                                  std::move(instructions), std::move(label));
}

asio::awaitable<std::string> SquadsAdapter::execute(Vault vault, Proposal proposal,
                                                    domain::SignedResult signed_) {
  co_return co_await sendPrepared(vault, proposal.id + ":exec:" + signed_.signerAddress, signed_);
}

// Polls until the execution is settled or time runs out. A timeout returns Unconfirmed, since the
// transaction may still land, while a failure on chain throws with the signature attached.
asio::awaitable<domain::ExecutionConfirmation> SquadsAdapter::confirmExecution(Vault vault,
                                                                               std::string txRef) {
  auto primary = clients_.solanaPrimary(network(vault.networkId));
  const auto end = std::chrono::steady_clock::now() + options_.confirmationWait;
  for (;;) {
    std::optional<nlohmann::json> status;
    try {
      status = co_await signatureStatus(*primary, txRef);
    } catch (const std::exception&) {
    }
    if (status) {
      const auto level = status->value("confirmationStatus", std::string());
      // The error is looked at only from this level on, because a result in a block that can still
      // be dropped is not final.
      if (level == "confirmed" || level == "finalized") {
        if (status->contains("err") && !(*status)["err"].is_null())
          throw Error("executionReverted:" + txRef);
        co_return domain::ExecutionConfirmation::Confirmed;
      }
    }
    if (std::chrono::steady_clock::now() + options_.statusPoll > end)
      co_return domain::ExecutionConfirmation::Unconfirmed;
    co_await sleepFor(options_.statusPoll);
  }
}

// Brings state and approvals in line with the chain. When the chain cannot be read, the proposal
// comes back unchanged, so a network problem never resets it. Executed is final and is not read
// again.
asio::awaitable<Proposal> SquadsAdapter::syncProposal(Vault vault, Proposal proposal) {
  if (proposal.state == domain::ProposalState::Executed) co_return proposal;
  Json ref = refOf(proposal);
  const auto index = transactionIndexOf(ref);
  if (!index) co_return proposal;
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  const auto& net = network(vault.networkId);

  if (!createdOnChain(ref)) {
    Claim claim = Claim::Unknown;
    try {
      const std::uint64_t counter = co_await readCounter(vault);
      claim = co_await claimAnalysis(vault, proposal, ref, counter);
    } catch (const std::exception&) {
      co_return proposal;
    }
    // Nothing certain is known yet, so approvals and the claim are left for a later sync.
    if (claim == Claim::Wait || claim == Claim::Unknown) co_return proposal;
    if (claim == Claim::Taken || claim == Claim::Free) {
      // The creation did not take effect, so its signature and send time are dropped along with
      // the approvals it carried. A free number is kept for the next approval to reuse; a taken
      // one is forgotten. Ours falls through to the on-chain read below.
      Json reduced = Json::object();
      reduced["multisig"] = member(ref, "multisig");
      reduced["createdOnChain"] = false;
      if (claim == Claim::Free) reduced["transactionIndex"] = member(ref, "transactionIndex");
      proposal.backendRef = reduced.dump();
      proposal.state = domain::ProposalState::Pending;
      proposal.approvals.clear();
      co_return proposal;
    }
  }

  codec::SquadsProposal onChain;
  std::optional<codec::SquadsMultisig> account;
  try {
    const auto data =
        co_await readAccount(net, codec::squadsProposalPda(multisig, *index).address.toBase58());
    if (!data) co_return proposal;
    onChain = codec::decodeSquadsProposal(*data);
    using S = codec::SquadsProposalStatus;
    // A settled proposal needs nothing more; for an open one the multisig account tells whether a
    // later change has made it stale.
    if (onChain.status != S::Executed && onChain.status != S::Rejected &&
        onChain.status != S::Cancelled) {
      const auto multisigData = co_await readAccount(net, vault.address);
      if (!multisigData) co_return proposal;
      account = codec::decodeSquadsMultisig(*multisigData);
    }
  } catch (const std::exception&) {
    co_return proposal;
  }

  std::vector<domain::Approval> approvals;
  // The chain decides who approved: local approvals missing there disappear, and a voter unknown
  // here is added with the current time. Known ones keep their stored entry.
  for (const auto& key : onChain.approved) {
    const std::string signer = key.toBase58();
    auto local = std::find_if(proposal.approvals.begin(), proposal.approvals.end(),
                              [&](const domain::Approval& a) { return a.signer == signer; });
    if (local != proposal.approvals.end())
      approvals.push_back(*local);
    else
      approvals.push_back({signer, options_.now(), std::nullopt, std::nullopt});
  }
  proposal.approvals = std::move(approvals);

  using S = codec::SquadsProposalStatus;
  // Changing the signers or threshold invalidates numbers up to staleTransactionIndex: with 6
  // stored there, number 5 is stale and 7 is not. Below, a stale signer change counts as rejected,
  // and so does a stale transfer still in Draft or Active, but a transfer approved in time can
  // still be executed.
  const bool stale = account && *index <= account->staleTransactionIndex;
  if (onChain.status == S::Executed) {
    proposal.state = domain::ProposalState::Executed;
  } else if (onChain.status == S::Rejected || onChain.status == S::Cancelled) {
    proposal.state = domain::ProposalState::Rejected;
  } else if (stale && (!domain::isTransfer(proposal.action) || onChain.status == S::Active ||
                       onChain.status == S::Draft)) {
    proposal.state = domain::ProposalState::Rejected;
  } else {
    // Two approvals with a threshold of 2 give Executable; one leaves it Pending.
    proposal.state = static_cast<int>(proposal.approvals.size()) >= vault.threshold
                         ? domain::ProposalState::Executable
                         : domain::ProposalState::Pending;
  }
  // Later approvals now take the plain voting path and no longer go through claimAnalysis.
  ref["createdOnChain"] = true;
  proposal.backendRef = ref.dump();
  co_return proposal;
}

// Checks a proposal against the chain before it is relied on: first that its reference and id name
// this vault, then that its number is well formed, and last that the transaction stored under that
// number does what the action states. Any failure throws.
asio::awaitable<void> SquadsAdapter::verifyOnChain(Vault vault, Proposal proposal) {
  auto parsed = parseBackendRef(proposal.backendRef);
  if (!parsed) throw Error("Proposal carries no readable transaction");
  const Json& ref = *parsed;
  const Json& multisig = member(ref, "multisig");
  if (!multisig.is_string() || multisig.get<std::string>() != vault.address)
    throw Error("Proposal names a different multisig (possible tampering)");
  if (proposal.id.rfind(vault.address + ":", 0) != 0)
    throw Error("Proposal id does not match the carried reference (possible tampering)");
  const Json& index = member(ref, "transactionIndex");
  const std::string text = index.is_string() ? index.get<std::string>() : std::string();
  // Stricter than transactionIndexOf: the number must be a string in its one canonical spelling.
  // "7" and "0" pass; "07", an empty string and a bare JSON 7 do not.
  const bool wellFormed = !text.empty() && text.size() <= 20 &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                          (text == "0" || text[0] != '0');
  if (!wellFormed) throw Error("Proposal carries no valid transaction index");
  // Length and digits are already checked, so comparing text is comparing numbers, and stoull
  // below cannot overflow.
  if (text.size() == 20 && text > "18446744073709551615")
    throw Error("Proposal transaction index exceeds u64");
  // Derived from the vault record and the number, so the proposal cannot point the check at
  // another account.
  const std::string address =
      codec::squadsTransactionPda(SolanaPubkey::fromBase58(vault.address), std::stoull(text))
          .address.toBase58();
  std::optional<codec::Bytes> account;
  std::exception_ptr unavailable;
  try {
    // Only the read is inside the try block, so a failure to reach the chain is kept apart from a
    // proposal that is wrong.
    account = co_await readAccount(network(vault.networkId), address);
  } catch (const std::exception&) {
    unavailable = std::current_exception();
  }
  if (unavailable) {
    try {
      std::rethrow_exception(unavailable);
    } catch (const std::exception& cause) {
      // A type of its own lets callers tell "could not check" from "does not match".
      throw ChainStateUnavailableError(cause);
    }
  }
  if (!account) throw Error("Proposal does not exist on chain — refusing an unverifiable envelope");
  if (std::holds_alternative<domain::CancelAction>(proposal.action))
    throw Error("Cancelling a queued nonce is a Safe action");
  compareOnChainTransaction(vault, proposal.action, *account);
}

}  // namespace pv::adapters::squads
