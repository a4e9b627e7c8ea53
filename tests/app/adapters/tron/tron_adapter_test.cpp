// The TRON adapter against the TRON test node, which checks every broadcast's signatures against
// the account's permissions as the network does, signed by simulated Ledgers through the real
// host commands.

#include <gtest/gtest.h>

#include <atomic>

#include "app/adapters/tron/tron_adapter.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_transaction.hpp"
#include "app/core/https_client.hpp"
#include "app/device/tron_signer.hpp"
#include "app/domain/family_rules.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/registry_tokens.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/family_rules.hpp"
#include "tests/support/sim_cosigner.hpp"
#include "tests/support/tron_node.hpp"

namespace pv::adapters::tron {
namespace {

using domain::Action;
using domain::Proposal;
using domain::ProposalState;
using domain::SigningRequest;
using domain::Vault;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kNetwork = "nile";
// A second account on a cosigner's device. It gives a recipient that is neither the vault nor one
// of its signers, so its balance shows only what the test sent.
const std::string kSecondPath = "44'/195'/1'/0/0";
// The smallest units (sun) in one TRX. TRX amounts and balances in this test are in sun.
constexpr long long kTrx = 1'000'000;

using Cosigner = test::SimCosigner;

// One complete app side with its own networks, clients and adapter, so that a second Core imports
// a vault without anything the first one remembers. The clock and trace lambdas capture this, so a
// Core must not move after construction. The adapter is declared last and is therefore destroyed
// first, ahead of the clients, networks and traces it works with.
struct Core {
  explicit Core(std::vector<domain::Endpoint> endpoints) {
    // Set before the adapter is built. The pointer from find() is not checked, so kNetwork has to
    // be in the default table.
    networks.find(domain::kTron, kNetwork)->endpoints = std::move(endpoints);
    TronAdapterOptions o;
    // Polling every 100 ms keeps confirmations quick, and the 20 second limit stops a lost
    // transaction from hanging the test.
    o.confirmationPoll = 100ms;
    o.confirmationWait = 20s;
    // Wall time in milliseconds plus skew, so a test can let a proposal expire without waiting for
    // it.
    o.now = [this] { return realNow() + skew.load(); };
    // Collects the adapter's trace lines in order, so a test can check the latest one with back().
    o.trace = [this](std::string line) { traces.push_back(std::move(line)); };
    adapter = std::make_unique<TronAdapter>(networks, clients, o);
  }
  static std::int64_t realNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    return rig.run(std::move(a));
  }

  test::ChainRig rig;
  domain::NetworkTable networks;
  app::HttpsClient http;
  app::ChainClients clients{http, rig.invoker};
  std::atomic<std::int64_t> skew{0};
  std::vector<std::string> traces;
  std::unique_ptr<TronAdapter> adapter;
};

// A key the test holds itself, for accounts that are no Ledger.
struct PlainKey {
  // All 32 bytes of the key are the seed, so a seed stands for the same address in every test. The
  // node is shared, so a new use needs a seed that is not taken yet.
  explicit PlainKey(std::uint8_t seed) { key.fill(seed); }
  std::string address() const {
    // A TRON address is built on the same 20 bytes as the EVM address of the key. It is converted
    // to TRON's form and then to Base58.
    const auto evm = codec::addressOfPublicKey(codec::publicKeyOf(key));
    return codec::tronAddressToBase58(codec::tronAddressFromEvm(evm));
  }
  std::array<std::uint8_t, 32> key{};
};

// The node and cosigners last for the whole suite and the Core for one test. Chain state therefore
// persists: cosigner 0's account is turned into a multisig by the life-cycle test and stays one.
// Tests that need an account with known permissions or a known balance take a PlainKey address
// instead.
class TronAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new test::TronNode();
    for (const char* m : test::kCosignerMnemonics)
      cosigners_.push_back(std::make_unique<Cosigner>(domain::ChainFamily::Tron, m));
  }
  static void TearDownTestSuite() {
    cosigners_.clear();
    delete node_;
    node_ = nullptr;
  }

  test::TronNode& node() { return *node_; }
  Cosigner& cosigner(std::size_t i) { return *cosigners_.at(i); }
  TronAdapter& adapter() { return *core.adapter; }

  // An unknown symbol fails the test without ending it, and the caller goes on with an empty
  // token.
  domain::Token token(const std::string& symbol) {
    for (const auto& t : domain::defaultTokens(kNetwork))
      if (t.symbol == symbol) return t;
    ADD_FAILURE() << "no " << symbol;
    return {};
  }

  std::vector<std::string> signers() {
    return {cosigner(0).address(), cosigner(1).address(), cosigner(2).address()};
  }

  // Converts the first cosigner's account into a vault and imports it on a fresh core.
  Vault convert(const std::vector<std::string>& owners, int threshold) {
    std::vector<domain::SignerAddress> list;
    for (const auto& o : owners) list.push_back({o});
    const std::string creator = cosigner(0).address();
    const auto request =
        core.run(adapter().prepareVaultCreation(kNetwork, list, threshold, creator));
    // A permission update is requested as a signature over the hash, and the request has to say so
    // for the signer.
    EXPECT_EQ(request.signByHash, std::optional<bool>(true));
    const auto signed_ = cosigner(0).sign(request);
    // Converting changes the permissions of an existing account, so the vault's address is the
    // creator's own address.
    EXPECT_EQ(core.run(adapter().createVault(kNetwork, signed_)), creator);
    // Broadcast is not inclusion: the next block carries the update.
    EXPECT_TRUE(test::eventually([&] {
      // Asks for the solidified state. Until the update is in it the owner permission may be
      // missing, and the defaults below turn that into zero keys, so the poll just tries again.
      const auto account =
          node().post("walletsolidity/getaccount", {{"address", creator}, {"visible", true}});
      return account.value("owner_permission", json::object()).value("keys", json::array()).size() ==
             owners.size();
    }));
    return reimport(creator);
  }

  // The new Core knows nothing of earlier steps, so the vault is built from the account's
  // permissions on chain.
  Vault reimport(const std::string& address) {
    Core fresh(node().endpoints());
    return fresh.run(fresh.adapter->importVault(kNetwork, address));
  }

  // Signatures are gathered inside the proposal: approve() attaches one to the transaction in
  // backendRef and broadcasts nothing. That is why the proposal is passed by reference and there
  // is no confirmation to wait for.
  void approveBy(const Vault& vault, Proposal& proposal, std::size_t who) {
    const auto request =
        core.run(adapter().prepareApproval(vault, proposal, cosigner(who).address()));
    const auto signed_ = cosigner(who).sign(request);
    const std::string txRef = core.run(adapter().approve(vault, proposal, signed_));
    proposal.approvals.push_back({signed_.signerAddress, 1, std::nullopt, txRef});
  }

  // The signed result is empty because executing needs no further signature. It broadcasts the
  // transaction with the signatures already attached.
  std::string executeAndConfirm(const Vault& vault, const Proposal& proposal) {
    const std::string txId = core.run(adapter().execute(vault, proposal, {}));
    EXPECT_EQ(core.run(adapter().confirmExecution(vault, txId)),
              domain::ExecutionConfirmation::Confirmed);
    return txId;
  }

  // An account without a balance field counts as 0, so this also works for a recipient that has
  // never been paid.
  long long trxOf(const std::string& address) {
    return node().post("walletsolidity/getaccount", {{"address", address}, {"visible", true}})
        .value("balance", 0LL);
  }

  // Gives the exception's text, or a fixed phrase if nothing was thrown, so an unexpected success
  // shows up as a text mismatch. The operation starts only inside run(), within the try block.
  template <class T>
  std::string failure(asio::awaitable<T> operation) {
    try {
      core.run(std::move(operation));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  inline static test::TronNode* node_ = nullptr;
  inline static std::vector<std::unique_ptr<Cosigner>> cosigners_;
  Core core{node().endpoints()};
};

// The amount is in the token's smallest unit: sun for TRX, millionths for USDT.
Action transfer(const domain::Token& token, domain::UnboundedInt raw, const std::string& to) {
  return domain::TransferAction{{token, std::move(raw)}, to};
}

// Follows one account from conversion through transfers, a refused broadcast and a signer change
// to an expired proposal. The steps share the account and its balances, so their order matters.
// The clock jump comes last because it would expire the earlier proposals too.
TEST_F(TronAdapterTest, TheWholeLifeOfATwoOfThreeAccount) {
  const auto owners = signers();
  // 1000 TRX covers the conversion fee and the transfers. The token amount is 1,000,000 USDT at 6
  // decimals, from which the balance check further down starts.
  node().fund(owners[0], 1000 * kTrx, 1'000'000'000'000);
  // The conversion fee is checked before anything is built.
  std::vector<domain::SignerAddress> list = {{owners[0]}, {owners[1]}, {owners[2]}};
  // This request is only inspected and never signed. convert() prepares its own.
  const auto request = core.run(adapter().prepareVaultCreation(kNetwork, list, 2, owners[0]));
  EXPECT_EQ(request.display.front(),
            (domain::DisplayField{"Action", "Convert account to multisig"}));
  EXPECT_EQ(request.display[2], (domain::DisplayField{"Threshold", "2 of 3"}));

  Vault vault = convert(owners, 2);
  EXPECT_EQ(vault.id, "tron:nile:" + owners[0]);
  EXPECT_EQ(vault.name, "Imported TRON account");
  EXPECT_EQ(vault.threshold, 2);
  ASSERT_EQ(vault.signers.size(), 3u);
  EXPECT_EQ(vault.signers[2].address, owners[2]);
  // Read after the conversion, so that its fee does not disturb the comparison below.
  const long long afterConversion = trxOf(vault.address);

  // A TRX transfer signed on two devices, each on its own copy, merged, then broadcast.
  const std::string recipient = cosigner(1).address(kSecondPath);
  const auto trx = token("TRX");
  // The transaction is fixed when the proposal is built. Both copies made from it hold the same
  // bytes, which is what allows signatures from two devices to be combined later.
  auto copyA = core.run(adapter().buildProposal(vault, transfer(trx, 5 * kTrx, recipient), {}));
  EXPECT_TRUE(core.run(adapter().simulate(vault, copyA)).ok);
  auto copyB = copyA;
  approveBy(vault, copyA, 0);
  // The other copy is signed by device 2, so neither copy alone reaches the threshold of 2.
  approveBy(vault, copyB, 2);
  EXPECT_EQ(core.run(adapter().syncProposal(vault, copyA)).state, ProposalState::Pending);
  // The shortfall is noticed before anything is broadcast, so the message gives the count and not
  // an answer from the node.
  EXPECT_EQ(failure(adapter().execute(vault, copyA, {})),
            "Only 1 of 2 required signatures collected");
  // The merge takes one signature from each copy, which makes 2 of 2. It is done by the family
  // rules and not by the adapter.
  auto merged = domain::familyRules(domain::ChainFamily::Tron)->merge(copyA, copyB);
  EXPECT_EQ(core.run(adapter().syncProposal(vault, merged)).state, ProposalState::Executable);
  const std::string txId = executeAndConfirm(vault, merged);
  // A TRON transaction id is the hash of the raw data without signatures. It is known when the
  // proposal is built and does not change as signatures are added.
  EXPECT_EQ(txId, merged.id);
  EXPECT_EQ(trxOf(recipient), 5 * kTrx);
  // The vault loses exactly the amount sent, so no fee was taken for this transfer.
  EXPECT_EQ(trxOf(vault.address), afterConversion - 5 * kTrx);
  const auto synced = core.run(adapter().syncProposal(vault, merged));
  EXPECT_EQ(synced.state, ProposalState::Executed);
  EXPECT_EQ(synced.executedTxRef, std::optional<std::string>(txId));

  // A TRC-20 transfer.
  const auto usdt = token("USDT");
  const auto metadata = core.run(adapter().readTokenMetadata(kNetwork, usdt.address));
  EXPECT_EQ(metadata.symbol, "USDT");
  EXPECT_EQ(metadata.decimals, 6);
  // Metadata read from the contract is flagged as custom, even for a token that is in the default
  // list.
  EXPECT_EQ(metadata.custom, std::optional<bool>(true));
  EXPECT_EQ(failure(adapter().readTokenMetadata(kNetwork, "not an address")),
            "Invalid TRC-20 contract address");
  auto tokens = core.run(adapter().buildProposal(vault, transfer(usdt, 250'000000, recipient), {}));
  // This request is prepared only to read the display and the trace; approveBy() below prepares
  // another one for the same signer.
  const auto approval = core.run(adapter().prepareApproval(vault, tokens, owners[1]));
  EXPECT_EQ(approval.display[3], (domain::DisplayField{"Amount", "250 USDT"}));
  // The trace names the contract type and the selector of transfer(address,uint256), the method a
  // TRC-20 transfer calls.
  EXPECT_EQ(core.traces.back(), "tron sign: type=TriggerSmartContract selector=a9059cbb");
  // Signers 1 and 2 suffice. The key whose address the vault carries has no special role once the
  // account is converted.
  approveBy(vault, tokens, 1);
  approveBy(vault, tokens, 2);
  executeAndConfirm(vault, tokens);
  // 1,000,000 USDT minus the 250 sent leaves 999,750, or 999750000000 raw.
  EXPECT_EQ(core.run(adapter().balanceOf(vault, usdt)),
            domain::UnboundedInt::fromDecimal("999750000000"));

  // A broadcast the network refuses keeps the signatures it had.
  auto refused = core.run(adapter().buildProposal(vault, transfer(trx, 1, recipient), {}));
  approveBy(vault, refused, 0);
  const auto oneSignature = refused.backendRef;
  auto byOutsider = refused;
  {
    auto ref = json::parse(byOutsider.backendRef);
    // The outsider signs the transaction's real id, so the signature is well formed and only its
    // signer is wrong.
    const auto digest = codec::fromHex(ref["tx"]["txID"].get<std::string>());
    codec::Hash256 h{};
    std::copy(digest.begin(), digest.end(), h.begin());
    // With this one the transaction carries two signatures. The count reaches the threshold, so
    // execute() goes on to broadcast and it is the node that refuses.
    ref["tx"]["signature"].push_back(codec::toHex(codec::signDigest(h, PlainKey(7).key)));
    byOutsider.backendRef = ref.dump();
  }
  const std::string message = failure(adapter().execute(vault, byOutsider, {}));
  // Only the prefix is compared, since the rest is the node's own wording.
  EXPECT_EQ(message.rfind("Broadcast failed: ", 0), 0u) << message;
  EXPECT_EQ(refused.backendRef, oneSignature);
  // The refused broadcast has not used up the transaction. The same proposal takes the second real
  // signature and goes through.
  approveBy(vault, refused, 1);
  executeAndConfirm(vault, refused);

  // A signer change needs the owner permission's threshold.
  const std::string added = PlainKey(9).address();
  domain::ChangeSignersAction change;
  change.add = {{added}};
  // Four signers with the threshold still at 2, so only the list of keys changes.
  change.newThreshold = 2;
  auto grow = core.run(adapter().buildProposal(vault, change, {}));
  // A signer change is a permission update like the conversion, and is signed by hash as well.
  EXPECT_EQ(core.run(adapter().prepareApproval(vault, grow, owners[0])).signByHash,
            std::optional<bool>(true));
  approveBy(vault, grow, 0);
  approveBy(vault, grow, 2);
  executeAndConfirm(vault, grow);
  vault = reimport(vault.address);
  ASSERT_EQ(vault.signers.size(), 4u);
  // The import keeps the order of the keys on chain, and the added signer comes last.
  EXPECT_EQ(vault.signers[3].address, added);

  // Unbroadcast past its expiration, a proposal is rejected even with every signature.
  auto late = core.run(adapter().buildProposal(vault, transfer(trx, 1, recipient), {}));
  approveBy(vault, late, 0);
  approveBy(vault, late, 1);
  // A full day ahead, which is past the expiration set when the proposal was built. It is not set
  // back, since the next test gets its own Core.
  core.skew = 24LL * 3600 * 1000;
  EXPECT_EQ(core.run(adapter().syncProposal(vault, late)).state, ProposalState::Rejected);
  // Expiry is checked before broadcasting, so the user gets this text and not a refusal from the
  // node.
  EXPECT_EQ(failure(adapter().execute(vault, late, {})), "Proposal expired — create a new transfer");
}

// The owner permission can rewrite the account's permissions, so it must not be easier to satisfy
// than spending. The active permission stays at 2 of the 3 signers while the owner permission
// varies from case to case. The import must name the reason for the refusal, or accept.
TEST_F(TronAdapterTest, ImportRefusesAnOwnerPermissionASmallerGroupControls) {
  const auto s = signers();
  // Without weights every key counts 1. If weights are given, there must be one for each address,
  // as they are read by the same index.
  const auto keys = [](std::vector<std::string> addresses, std::vector<int> weights = {}) {
    json out = json::array();
    for (std::size_t i = 0; i < addresses.size(); ++i)
      out.push_back({{"address", addresses[i]}, {"weight", weights.empty() ? 1 : weights[i]}});
    return out;
  };
  // The permission that governs spending, held by the three signers. Its threshold is what the
  // owner permission's is measured against.
  const auto active = [&](int threshold) {
    return json::array({{{"type", "Active"},
                         {"id", 2},
                         {"permission_name", "active"},
                         {"threshold", threshold},
                         {"operations", "7fff1fc0033e0300000000000000000000000000000000000000000000000000"},
                         {"keys", keys(s)}}});
  };
  const auto owner = [&](int threshold, json k) {
    return json{{"type", "Owner"}, {"permission_name", "owner"}, {"threshold", threshold}, {"keys", k}};
  };
  const std::string outsider = PlainKey(11).address();
  const std::string prefix =
      "This account's owner permission would let a smaller group take control. ";
  const std::string suffix = ". Its m-of-n is only as strong as that, so it cannot be managed here.";
  // With weights 1, 2, 1 and threshold 2, the second signer alone would be enough, so weighted
  // keys are refused. An owner threshold of 1 falls short of the 2 needed for spending, while 3 is
  // stricter and therefore accepted. The null case stands for an account without an owner
  // permission.
  struct Case {
    json owner;
    std::string reason;  // empty: accepted
  } cases[] = {
      {nullptr, "Account has no owner permission"},
      {owner(2, keys(s, {1, 2, 1})), "Owner permission uses weighted keys, so its threshold is not m-of-n"},
      {owner(2, keys({s[0], s[1], s[2], outsider})),
       "Owner permission includes 1 address(es) that are not signers — they could rewrite this vault"},
      {owner(2, keys({s[0], s[1]})),
       "Owner permission is held by only 2 of the 3 signers — that subset could rewrite this vault"},
      {owner(1, keys(s)),
       "Owner permission needs 1 signature(s) but spending needs 2 — the rules are easier to change "
       "than to follow"},
      {owner(3, keys(s)), ""},
  };
  // A new account for each case, seeds 40 to 45, so permissions set for one case cannot affect the
  // next.
  std::uint8_t seed = 40;
  for (const auto& c : cases) {
    const std::string account = PlainKey(seed++).address();
    node().fund(account, 10 * kTrx);
    // The test node sets the permissions directly, which allows combinations that the adapter's
    // own conversion would not produce.
    node().post("admin/set_permissions",
                {{"address", account}, {"owner_permission", c.owner}, {"active_permission", active(2)}});
    const std::string message = failure(adapter().importVault(kNetwork, account));
    if (c.reason.empty())
      EXPECT_EQ(message, "(no failure)");
    else
      EXPECT_EQ(message, prefix + c.reason + suffix);
  }
  // The stricter owner permission is what a signer change has to satisfy.
  const std::string strict = PlainKey(seed - 1).address();
  const Vault vault = core.run(adapter().importVault(kNetwork, strict));
  domain::ChangeSignersAction change;
  change.newThreshold = 3;
  const auto proposal = core.run(adapter().buildProposal(vault, change, {}));
  // Spending from this vault takes 2 signatures, but the change is made under the owner
  // permission, so the proposal must ask for 3.
  EXPECT_EQ(json::parse(proposal.backendRef).value("requiredSigs", 0), 3);
}

// Covers limits that are checked while preparing or building, and a simulation that has to report
// a revert. The later part uses a vault put together by hand on cosigner 0's address, so it needs
// no conversion first.
TEST_F(TronAdapterTest, RefusalsBeforeAnythingIsBuilt) {
  const auto s = signers();
  std::vector<domain::SignerAddress> six;
  // Six different addresses, so the refusal can only be about the number of signers and not about
  // a duplicate.
  for (std::uint8_t i = 0; i < 6; ++i) six.push_back({PlainKey(100 + i).address()});
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, six, 2, s[0])),
            "A TRON account permission holds at most 5 signers; 6 were given");
  // A repeated address would give one person two of the signatures that the threshold counts.
  std::vector<domain::SignerAddress> twice = {{s[0]}, {s[1]}, {s[1]}};
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, twice, 2, s[0])),
            "The same signer is listed twice, which would double their weight");
  const std::string poor = PlainKey(60).address();
  // One sun short of the 100 TRX fee. The message has to show all six decimals, as rounding would
  // make it read 100.
  node().fund(poor, 99'999'999);
  std::vector<domain::SignerAddress> list = {{s[0]}, {s[1]}};
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, list, 2, poor)),
            poor + " holds 99.999999 TRX. Converting it to a multisig costs a 100 TRX network fee, "
                   "and the account must already be activated on chain — fund this account first.");

  Vault vault;
  vault.id = "tron:nile:" + s[0];
  vault.chain = "tron";
  vault.networkId = kNetwork;
  vault.address = s[0];
  vault.threshold = 2;
  vault.signers = {{s[0], {}}, {s[1], {}}, {s[2], {}}};
  // The vault holds more than the 1 USDT sent below, so the revert comes from the recipient and
  // not from a lack of tokens.
  node().fund(s[0], 10 * kTrx, 5'000000);
  // A call the token contract reverts is no successful simulation, whatever data it returns.
  const auto zero = core.run(adapter().buildProposal(
      vault, transfer(token("USDT"), 1'000000, "T9yD14Nj9j7xAB4dbGeiX9h8unkKHxuWwb"), {}));
  const auto simulated = core.run(adapter().simulate(vault, zero));
  // Building the transfer succeeds although the call would revert. Only the simulation reveals it.
  EXPECT_FALSE(simulated.ok);
  EXPECT_EQ(simulated.error,
            std::optional<std::string>(
                "constant call transfer(address,uint256) failed: REVERT opcode executed"));
  // The amount is 2^53, one above the largest accepted. The limit in the message is 2^53 - 1 sun
  // in whole TRX, rounded down.
  EXPECT_EQ(failure(adapter().buildProposal(
                vault, transfer(token("TRX"), domain::UnboundedInt::fromDecimal("9007199254740992"), s[1]), {})),
            "Amount is too large to send in one TRX transaction (limit 9,007,199,254 TRX) — split it");
  EXPECT_EQ(failure(adapter().buildProposal(vault, domain::CancelAction{"1"}, {})),
            "Cancelling a queued nonce is a Safe action");
  // 2^53 - 1 is still accepted, which pins the limit from the other side. The vault holds nowhere
  // near this much, so building does not depend on the balance.
  auto p = core.run(adapter().buildProposal(
      vault, transfer(token("TRX"), domain::UnboundedInt::fromDecimal("9007199254740991"), s[1]), {}));
  domain::SignedResult signed_;
  // 65 bytes with the value 7, the length of a recoverable signature. The same bytes are sent
  // twice, and the second call finds them attached already.
  signed_.signature = codec::Bytes(65, 7);
  core.run(adapter().approve(vault, p, signed_));
  EXPECT_EQ(failure(adapter().approve(vault, p, signed_)), "This signature is already attached");
}

// The node is trusted to build a token transfer, never to build the one that was asked for.
TEST_F(TronAdapterTest, ANodeThatBuildsADifferentTransferIsRefusedBeforeAnyDevice) {
  const auto s = signers();
  Vault vault;
  vault.id = "tron:nile:" + s[0];
  vault.chain = "tron";
  vault.networkId = kNetwork;
  vault.address = s[0];
  vault.threshold = 2;
  vault.signers = {{s[0], {}}, {s[1], {}}, {s[2], {}}};
  const std::string other = PlainKey(77).address();
  using Edit = std::function<void(json& raw)>;
  // Gives the address in hex with TRON's one-byte prefix in front. The recipient case cuts those
  // two digits off, since call data carries only the 20 bytes.
  const auto hexOf = [](const std::string& base58) {
    return codec::tronAddressToHex(codec::parseTronAddress(base58));
  };
  // Each case edits the raw transaction in the node's answer in one place. The label is printed
  // when a case fails, and the error is the message of the check that must notice that edit.
  struct Case {
    const char* what;
    Edit edit;
    std::string error;
  } cases[] = {
      {"recipient",
       [&](json& raw) {
         // The call data is 8 hex digits of selector, then 64 for the recipient and 64 for the
         // amount. The recipient's word has 24 digits of padding, so its address takes digits 32
         // to 71. Keeping the first 32 and everything from 72 on swaps the recipient and leaves
         // the selector and amount as they were.
         auto& data = raw["contract"][0]["parameter"]["value"]["data"];
         data = data.get<std::string>().substr(0, 32) + hexOf(other).substr(2) +
                data.get<std::string>().substr(72);
       },
       "Transaction pays a different recipient than stated (possible tampering)"},
      {"token",
       [&](json& raw) { raw["contract"][0]["parameter"]["value"]["contract_address"] = other; },
       "Transaction moves a different token than stated (possible tampering)"},
      {"permission", [](json& raw) { raw["contract"][0]["Permission_id"] = 0; },
       "The node built the transfer under another permission than asked"},
      {"fee limit", [](json& raw) { raw["fee_limit"] = 1'000'000'000; },
       "The node built the transfer with another fee limit than asked"},
      {"extra contract", [](json& raw) { raw["contract"].push_back(raw["contract"][0]); },
       "The node built a transaction with other contracts than asked"},
  };
  for (const auto& c : cases) {
    const auto names = node().names();
    // A relay in front of the real test node. Requests are passed on and answered unchanged,
    // except that a built token transfer is edited on its way back.
    test::HttpsTestServer forger([&](const test::HttpRequest& r) {
      json answer = test::postToPeer(names[0].first, names[0].second, r.target, json::parse(r.body));
      // The path is compared exactly, so other calls, such as constant ones, keep their true
      // answers. A refusal from the node has no transaction and is passed on as it is.
      if (r.target == "/wallet/triggersmartcontract" && answer.contains("transaction")) {
        json& tx = answer["transaction"];
        c.edit(tx["raw_data"]);
        // Re-signed bytes, so that only the contents can give the forgery away.
        try {
          const auto bytes = codec::encodeTronRawData(tx["raw_data"], tx.value("visible", false));
          // Both the hex and the id are derived again from the edited data, so a check that only
          // compares these fields with each other would find nothing wrong.
          tx["raw_data_hex"] = codec::toHex(bytes);
          tx["txID"] = codec::toHex(codec::tronTxId(bytes));
        } catch (const std::exception&) {
        }
      }
      return test::HttpResponse::json(answer.dump());
    });
    // The node's own names stay in the mapping beside the relay's, so the remaining endpoints can
    // still be reached.
    auto mapping = names;
    mapping.emplace_back("forger.rpc.test", forger.port());
    test::TestNetwork network(mapping);
    auto endpoints = node().endpoints();
    // Only the first endpoint is replaced. The rest of the list still leads to the honest node.
    endpoints[0] = {"https://forger.rpc.test:" + std::to_string(forger.port()), "Forger", {}};
    Core forged(endpoints);
    // Empties the device's record, so the check at the end of the loop sees only what this case
    // sent.
    cosigner(0).rig.takeApdus();
    std::string message = "(no failure)";
    try {
      forged.run(forged.adapter->buildProposal(
          vault, transfer(token("USDT"), 1'000000, s[1]), {}));
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.error) << c.what;
    // No command has reached the device: the forgery is refused while building, before there is
    // anything to sign.
    EXPECT_TRUE(cosigner(0).rig.takeApdus().empty());
  }
}

// The node may send its message hex-encoded, so it is decoded when it is hex and shown unchanged
// when it is not. The code follows in brackets, with "unknown error" in its place if there is
// none. Without a message the code stands alone, and with neither only "unknown error" remains.
TEST(TronBroadcastError, TheNodesAnswerBecomesOneReadableLine) {
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {
      {R"({"code":"SIGERROR","message":"56616c6964617465207369676e6174757265206572726f72"})",
       "Broadcast failed: Validate signature error (SIGERROR)"},
      {R"({"code":"TAPOS_ERROR"})", "Broadcast failed: TAPOS_ERROR"},
      {R"({"message":"not hex at all"})", "Broadcast failed: not hex at all (unknown error)"},
      {R"({"result":false})", "Broadcast failed: unknown error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(broadcastErrorText(Json::parse(c.answer)), c.text) << c.answer;
}

}  // namespace
}  // namespace pv::adapters::tron
