// The Squads adapter against the Solana test node, whose Squads program emulator makes the
// program's checks (members, indexes, votes, staleness), signed by simulated Ledgers through the
// real host commands and reached only through the host's rpc_post.

#include <gtest/gtest.h>

#include <atomic>

#include "app/adapters/backend_ref_json.hpp"
#include "app/adapters/proposal_verification.hpp"
#include "app/adapters/squads/squads_adapter.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/codec/solana/solana_ata.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "app/core/https_client.hpp"
#include "app/device/solana_signer.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/registry_tokens.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/family_rules.hpp"
#include "tests/support/sim_cosigner.hpp"
#include "tests/support/solana_node.hpp"

namespace pv::adapters::squads {
namespace {

using codec::SolanaPubkey;
using domain::Action;
using domain::Proposal;
using domain::ProposalState;
using domain::SigningRequest;
using domain::Vault;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kNetwork = "devnet";
// Lamports in one SOL. Balances and transfer amounts below are in lamports, so 9'999'999 of them
// reads as 0.009999999 SOL in an error text.
constexpr unsigned long long kSol = 1'000'000'000ull;

using Cosigner = test::SimCosigner;

// One complete app side: its own network table, clients, clock offset and adapter. Tests build a
// second Core when a result must come from chain and not from what the first adapter may remember.
// The clock lambda captures this, so a Core has to stay where it was constructed. Members are
// destroyed in reverse order, so the adapter goes before the clients and networks it was given.
struct Core {
  explicit Core(std::vector<domain::Endpoint> endpoints) {
    // The endpoints are replaced before the adapter is built. The result of find() is dereferenced
    // unchecked, so kNetwork has to name an entry of the default table.
    networks.find(domain::kSolana, kNetwork)->endpoints = std::move(endpoints);
    SquadsAdapterOptions o;
    // A short poll keeps the tests quick, while the two waits of 20 seconds bound how long a
    // transaction that never confirms can hold a test.
    o.statusPoll = 100ms;
    o.deploymentWait = 20s;
    o.confirmationWait = 20s;
    // Wall time in milliseconds plus skew. A test moves the adapter's clock forward by storing an
    // offset, without sleeping.
    o.now = [this] { return realNow() + skew.load(); };
    adapter = std::make_shared<SquadsAdapter>(networks, clients, o);
    // verifyImportedProposal() is handed the ChainAdapters table and not an adapter, so the
    // adapter has to be installed there for the verification tests.
    adapters.install(adapter);
  }
  static std::int64_t realNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Blocks until the coroutine has finished and lets its exception out to the caller, which
  // failure() depends on.
  template <class T>
  T run(asio::awaitable<T> a) {
    return rig.run(std::move(a));
  }

  test::ChainRig rig;
  domain::NetworkTable networks;
  app::HttpsClient http;
  app::ChainClients clients{http, rig.invoker};
  std::atomic<std::int64_t> skew{0};
  std::shared_ptr<SquadsAdapter> adapter;
  domain::ChainAdapters adapters;
};

// The node and the cosigners are shared by the whole suite, while each test gets a new Core. Clock
// skew and adapter state therefore start afresh, but chain state carries over from test to test.
// That is why the tests take recipients from different derivation paths: a balance check such as
// the one for exactly 1 SOL needs an account no other test has paid.
class SquadsAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new test::SolanaNode();
    for (const char* m : test::kCosignerMnemonics)
      cosigners_.push_back(std::make_unique<Cosigner>(domain::ChainFamily::Solana, m));
    // The cosigners pay rent and fees out of their own accounts, so they need SOL before the first
    // multisig is created.
    for (auto& c : cosigners_) node_->airdrop(c->address(), 10 * kSol);
  }
  static void TearDownTestSuite() {
    cosigners_.clear();
    delete node_;
    node_ = nullptr;
  }

  test::SolanaNode& node() { return *node_; }
  Cosigner& cosigner(std::size_t i) { return *cosigners_.at(i); }
  SquadsAdapter& adapter() { return *core.adapter; }

  // ADD_FAILURE marks the test as failed but does not stop it, so after an unknown symbol the
  // caller carries on with an empty token.
  domain::Token token(const std::string& symbol) {
    for (const auto& t : domain::defaultTokens(kNetwork))
      if (t.symbol == symbol) return t;
    ADD_FAILURE() << "no " << symbol;
    return {};
  }

  std::vector<std::string> members() {
    return {cosigner(0).address(), cosigner(1).address(), cosigner(2).address()};
  }

  // Runs prepare, sign and send, then reads the new multisig back from chain. Cosigner 0 is the
  // creator whatever the owners are, and the returned vault holds what the import found, not what
  // was asked for.
  Vault create(const std::vector<std::string>& owners, int threshold) {
    std::vector<domain::SignerAddress> list;
    for (const auto& o : owners) list.push_back({o});
    const auto request =
        core.run(adapter().prepareVaultCreation(kNetwork, list, threshold, cosigner(0).address()));
    const auto signed_ = cosigner(0).sign(request);
    const std::string multisig = core.run(adapter().createVault(kNetwork, signed_));
    // A separate Core has no memory of the creation, so the import can only succeed from chain
    // data.
    Core fresh(node().endpoints());
    return fresh.run(fresh.adapter->importVault(kNetwork, multisig));
  }

  // The multisig account and the vault that holds its money are different addresses. This derives
  // the vault with index 0, which is the one to fund and the one the import must refuse.
  std::string vault0(const Vault& vault) {
    return codec::squadsVaultPda(SolanaPubkey::fromBase58(vault.address), 0).address.toBase58();
  }

  // Amounts are raw units: lamports, and USDC with 6 decimals, so 1'000'000000 is 1000 USDC. With
  // usdc at 0 the mint call is skipped.
  void fund(const Vault& vault, unsigned long long lamports, unsigned long long usdc) {
    node().airdrop(vault0(vault), lamports);
    if (usdc) node().rpc("pv_mintTo", json::array({{{"owner", vault0(vault)}, {"amount", usdc}}}));
  }

  // One member's full approval round. The proposal is taken by reference because approve() writes
  // to its backendRef, for instance the claimed transaction index, and later steps read that back.
  std::string approveBy(const Vault& vault, Proposal& proposal, std::size_t who) {
    const auto request =
        core.run(adapter().prepareApproval(vault, proposal, cosigner(who).address()));
    const auto signed_ = cosigner(who).sign(request);
    const std::string sent = core.run(adapter().approve(vault, proposal, signed_));
    // Later steps read the vote or the creation from chain, so the helper does not return before
    // the transaction is confirmed.
    EXPECT_EQ(core.run(adapter().confirmExecution(vault, sent)),
              domain::ExecutionConfirmation::Confirmed);
    // approve() is not relied on to list the approval; the helper adds it, as the caller of the
    // adapter would.
    proposal.approvals.push_back({signed_.signerAddress, 1, std::nullopt, sent});
    return sent;
  }

  // The proposal is const here, as a rejection records nothing in it. It must already be known to
  // exist on chain, so callers sync after the creating approval; otherwise prepareRejection()
  // refuses.
  void rejectBy(const Vault& vault, const Proposal& proposal, std::size_t who) {
    const auto request =
        core.run(adapter().prepareRejection(vault, proposal, cosigner(who).address()));
    const auto sent = core.run(adapter().reject(vault, proposal, cosigner(who).sign(request)));
    EXPECT_EQ(core.run(adapter().confirmExecution(vault, sent)),
              domain::ExecutionConfirmation::Confirmed);
  }

  // Execution is a signed transaction of its own, and the member who sends it need not be one who
  // approved.
  void executeBy(const Vault& vault, const Proposal& proposal, std::size_t who) {
    const auto request =
        core.run(adapter().prepareExecution(vault, proposal, cosigner(who).address()));
    const auto sent = core.run(adapter().execute(vault, proposal, cosigner(who).sign(request)));
    EXPECT_EQ(core.run(adapter().confirmExecution(vault, sent)),
              domain::ExecutionConfirmation::Confirmed);
  }

  // The adapter returns an updated copy and leaves its argument alone. A caller who wants the new
  // state in later steps has to assign the result.
  Proposal sync(const Vault& vault, const Proposal& proposal) {
    return core.run(adapter().syncProposal(vault, proposal));
  }

  unsigned long long lamportsOf(const std::string& address) {
    return node().rpc("getBalance", json::array({address})).value("value", 0ull);
  }

  // Turns the outcome into text, so one EXPECT_EQ covers both a wrong message and a missing
  // failure. The awaitable starts only inside run(), which puts its exceptions within the try
  // block. Since run() blocks, temporaries passed to the operation by the calling expression
  // outlive it.
  template <class T>
  std::string failure(asio::awaitable<T> operation) {
    try {
      core.run(std::move(operation));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  static json refOf(const Proposal& p) { return json::parse(p.backendRef); }

  // Created in SetUpTestSuite, which gtest runs before it constructs the first fixture. The
  // initialiser of core below dereferences it, so it must not be null by then.
  inline static test::SolanaNode* node_ = nullptr;
  inline static std::vector<std::unique_ptr<Cosigner>> cosigners_;
  Core core{node().endpoints()};
};

// The amount is in the token's smallest unit, and no decimals are applied here.
Action transfer(const domain::Token& token, domain::UnboundedInt raw, const std::string& to) {
  return domain::TransferAction{{token, std::move(raw)}, to};
}

// The threshold is always stated, even when only a signer is added, because the action carries the
// complete new rule.
Action addSigner(const std::string& address, int threshold) {
  domain::ChangeSignersAction c;
  c.add = {{address}};
  c.newThreshold = threshold;
  return c;
}

TEST_F(SquadsAdapterTest, TheWholeLifeOfATwoOfThreeMultisig) {
  const auto m = members();
  Vault vault = create(m, 2);
  EXPECT_EQ(vault.name, "Imported Squads multisig");
  EXPECT_EQ(vault.threshold, 2);
  ASSERT_EQ(vault.signers.size(), 3u);
  // The vault address is a plausible thing to paste by mistake, and it must be turned down with a
  // message that says which address is wanted.
  EXPECT_EQ(failure(adapter().importVault(kNetwork, vault0(vault))),
            "Not a Squads v4 multisig account (enter the multisig address, not the vault address)");
  fund(vault, 5 * kSol, 1'000'000000);
  const auto sol = token("SOL"), usdc = token("USDC");
  EXPECT_EQ(core.run(adapter().balanceOf(vault, usdc)), domain::UnboundedInt(1'000'000000));

  // SOL: the first approval creates transaction, proposal and vote in one transaction.
  const std::string recipient = cosigner(1).address("44'/501'/1'");
  auto payment = core.run(adapter().buildProposal(vault, transfer(sol, kSol, recipient), {}));
  // Simulation has to work at this point, when neither the transaction nor the proposal account
  // exists on chain.
  EXPECT_TRUE(core.run(adapter().simulate(vault, payment)).ok);
  const auto first = core.run(adapter().prepareApproval(vault, payment, m[0]));
  // The label shown to the signer says that this first signature also creates the proposal.
  EXPECT_EQ(first.display.front(), (domain::DisplayField{"Action", "Create and approve transfer"}));
  approveBy(vault, payment, 0);
  payment = sync(vault, payment);
  EXPECT_EQ(payment.state, ProposalState::Pending);
  EXPECT_EQ(refOf(payment).value("createdOnChain", false), true);
  // The synced proposal shows the first member's vote, so a second one is refused while preparing,
  // before a device is asked to sign.
  EXPECT_EQ(failure(adapter().prepareApproval(vault, payment, m[0])), "alreadyVoted");
  approveBy(vault, payment, 1);
  payment = sync(vault, payment);
  // Two approvals meet the threshold of 2, which makes the proposal executable but does not
  // execute it.
  EXPECT_EQ(payment.state, ProposalState::Executable);
  ASSERT_EQ(payment.approvals.size(), 2u);
  // Member 2 has not voted on this payment and can still execute it.
  executeBy(vault, payment, 2);
  EXPECT_EQ(lamportsOf(recipient), kSol);
  EXPECT_EQ(sync(vault, payment).state, ProposalState::Executed);

  // An SPL transfer creates the recipient's token account on the way.
  auto tokens = core.run(adapter().buildProposal(vault, transfer(usdc, 250'000000, recipient), {}));
  // There is no sync between these two approvals: unlike a rejection, the second approval settles
  // for itself whether the creation has landed.
  approveBy(vault, tokens, 2);
  approveBy(vault, tokens, 0);
  tokens = sync(vault, tokens);
  executeBy(vault, tokens, 1);
  // 1000 USDC minus the 250 sent leaves 750.
  EXPECT_EQ(core.run(adapter().balanceOf(vault, usdc)), domain::UnboundedInt(750'000000));

  // Two rejections reach the cutoff of a 2-of-3.
  auto refused = core.run(adapter().buildProposal(vault, transfer(sol, 1, recipient), {}));
  approveBy(vault, refused, 0);
  refused = sync(vault, refused);  // the creation is known on chain only from here on
  // The cutoff is 3 - 2 + 1 = 2 rejections. After one, the two other members could still reach the
  // threshold; after two, only member 0 is left and approval is impossible.
  rejectBy(vault, refused, 1);
  rejectBy(vault, refused, 2);
  EXPECT_EQ(sync(vault, refused).state, ProposalState::Rejected);
  // A decided proposal takes no more votes, not even from a member who has already approved it.
  EXPECT_EQ(failure(adapter().prepareApproval(vault, sync(vault, refused), m[0])), "proposalNotOpen");

  // A transfer left open goes stale once a signer change executes.
  auto open = core.run(adapter().buildProposal(vault, transfer(sol, 1, recipient), {}));
  // One approval of two keeps this transfer pending while the signer change below overtakes it.
  approveBy(vault, open, 0);
  open = sync(vault, open);
  const std::string added = cosigner(2).address("44'/501'/2'");
  auto grow = core.run(adapter().buildProposal(vault, addSigner(added, 2), {}));
  // As long as the change has not executed, the multisig still has three members and needs two of
  // them.
  approveBy(vault, grow, 0);
  approveBy(vault, grow, 1);
  grow = sync(vault, grow);
  executeBy(vault, grow, 0);
  Core fresh(node().endpoints());
  vault = fresh.run(fresh.adapter->importVault(kNetwork, vault.address));
  EXPECT_EQ(vault.signers.size(), 4u);
  // Staleness has no state of its own here. The open transfer can no longer execute, so the sync
  // reports it as Rejected.
  EXPECT_EQ(sync(vault, open).state, ProposalState::Rejected);
}

// Covers what can happen between claiming a transaction number and seeing it on chain: a
// collision, a loss and a missing record. The parts share one multisig and have to run in this
// order, since the expected indexes 1, 2 and 3 build on each other.
TEST_F(SquadsAdapterTest, ClaimsOfATransactionNumberAreWorkedOutFromChain) {
  const auto m = members();
  const Vault vault = create(m, 2);
  fund(vault, 2 * kSol, 0);
  const auto sol = token("SOL");
  const std::string recipient = cosigner(0).address("44'/501'/3'");

  // Two devices claim the same number at once: the second is refused, keeps nothing, and
  // claims the next number on its next try.
  auto p = core.run(adapter().buildProposal(vault, transfer(sol, 1, recipient), {}));
  auto q = core.run(adapter().buildProposal(vault, transfer(sol, 2, recipient), {}));
  // Both are prepared before either is sent, so both requests claim number 1.
  const auto forP = core.run(adapter().prepareApproval(vault, p, m[0]));
  const auto forQ = core.run(adapter().prepareApproval(vault, q, m[1]));
  const auto sentP = core.run(adapter().approve(vault, p, cosigner(0).sign(forP)));
  // The first creation must be confirmed before the second is sent, otherwise the collision would
  // depend on timing.
  core.run(adapter().confirmExecution(vault, sentP));
  const auto before = q.backendRef;
  EXPECT_NE(failure(adapter().approve(vault, q, cosigner(1).sign(forQ))), "(no failure)");
  // A refused creation must leave backendRef unchanged. If it kept the failed claim, the retry
  // would look for a transaction that belongs to the other proposal.
  EXPECT_EQ(q.backendRef, before);
  // The helper prepares again, sees that number 1 is taken and claims 2.
  approveBy(vault, q, 1);
  EXPECT_EQ(refOf(q).value("transactionIndex", ""), "2");

  // A creation that never landed: wait while it may still confirm, then reuse the number.
  auto lost = core.run(adapter().buildProposal(vault, transfer(sol, 3, recipient), {}));
  const auto request = core.run(adapter().prepareApproval(vault, lost, m[2]));
  // Set after preparing and right before sending, so the creation is the transaction that gets
  // lost. approve() still returns normally, because a dropped transaction looks like one that is
  // slow to confirm.
  node().rpc("pv_dropNextTransaction");
  core.run(adapter().approve(vault, lost, cosigner(2).sign(request)));
  EXPECT_EQ(failure(adapter().prepareApproval(vault, lost, m[2])),
            "The previous approval is still confirming — try again shortly");
  // 181 seconds on, the adapter no longer expects the creation to confirm and lets the same member
  // prepare it again.
  core.skew = 181'000;
  approveBy(vault, lost, 2);
  // Numbers 1 and 2 went to the proposals above. The lost creation never used up 3, so the retry
  // gets 3 and not 4.
  EXPECT_EQ(refOf(lost).value("transactionIndex", ""), "3");
  core.skew = 0;

  // A creation that landed but was never recorded: the sync recognises it as ours.
  auto unrecorded = core.run(adapter().buildProposal(vault, transfer(sol, 4, recipient), {}));
  const auto r = core.run(adapter().prepareApproval(vault, unrecorded, m[0]));
  const auto sent = core.run(adapter().approve(vault, unrecorded, cosigner(0).sign(r)));
  core.run(adapter().confirmExecution(vault, sent));
  auto ref = refOf(unrecorded);
  // Without createTx the proposal holds no trace of the transaction that created it, so the sync
  // has to compare what is on chain with the stated action.
  ref.erase("createTx");
  unrecorded.backendRef = ref.dump();
  const auto synced = sync(vault, unrecorded);
  EXPECT_EQ(refOf(synced).value("createdOnChain", false), true);
  // approve() was called directly, so nothing was added to the approvals by hand. The entry found
  // here was read from chain.
  ASSERT_EQ(synced.approvals.size(), 1u);
  EXPECT_EQ(synced.approvals[0].signer, m[0]);
}

// Each case changes one thing in a copy of a proposal that verifies, and expects the message of
// the check that catches it. The changes are either to the stated action, which then differs from
// the stored instructions, or to the reference that says where on chain to look.
TEST_F(SquadsAdapterTest, VerificationComparesTheStatedActionWithChain) {
  const auto m = members();
  const Vault vault = create(m, 2);
  fund(vault, 2 * kSol, 10'000000);
  const auto sol = token("SOL"), usdc = token("USDC");
  const std::string recipient = cosigner(0).address("44'/501'/4'");
  auto p = core.run(adapter().buildProposal(vault, transfer(sol, 5, recipient), {}));
  approveBy(vault, p, 0);
  auto t = core.run(adapter().buildProposal(vault, transfer(usdc, 7, recipient), {}));
  approveBy(vault, t, 1);
  // Both unedited proposals must verify first. An exception here fails the test and would make the
  // cases below meaningless.
  core.run(verifyImportedProposal(core.adapters, vault, p));
  core.run(verifyImportedProposal(core.adapters, vault, t));

  const std::string other = cosigner(1).address("44'/501'/5'");
  // The base is held by pointer and copied for each run, so p and t stay unedited. In a SOL
  // transfer the recipient is the instruction's second account, hence position 1 in the first
  // expected message. The signer change fails earlier, because it is stored as another account
  // type than a transfer.
  struct Case {
    const Proposal* base;
    std::function<void(Proposal&)> edit;
    std::string error;
  } cases[] = {
      {&p, [&](Proposal& x) { std::get<domain::TransferAction>(x.action).recipient = other; },
       "On-chain instruction 0 touches a different account at position 1"},
      {&p, [](Proposal& x) { std::get<domain::TransferAction>(x.action).amount.raw = 6; },
       "On-chain instruction 0 carries different instruction data"},
      {&t, [&](Proposal& x) { std::get<domain::TransferAction>(x.action).amount.token.address = other; },
       "On-chain instruction 0 touches a different account at position 1"},
      {&p, [](Proposal& x) { x.action = addSigner("11111111111111111111111111111111", 2); },
       "Squads ConfigTransaction account has the wrong discriminator; the data holds another account type"},
      {&p,
       [&](Proposal& x) {
         auto ref = json::parse(x.backendRef);
         ref["multisig"] = other;
         x.backendRef = ref.dump();
       },
       "Proposal names a different multisig (possible tampering)"},
      {&p,
       [](Proposal& x) {
         auto ref = json::parse(x.backendRef);
         // The digits mean 7, but leading zeros are refused, so an index has only one accepted
         // spelling.
         ref["transactionIndex"] = "007";
         x.backendRef = ref.dump();
       },
       "Proposal carries no valid transaction index"},
      {&p,
       [](Proposal& x) {
         auto ref = json::parse(x.backendRef);
         // This is 2^64, one more than the largest u64. It must be refused and not wrap round to
         // 0.
         ref["transactionIndex"] = "18446744073709551616";
         x.backendRef = ref.dump();
       },
       "Proposal transaction index exceeds u64"},
      {&p,
       [](Proposal& x) {
         auto ref = json::parse(x.backendRef);
         // A well-formed index far beyond the two transactions created here, so the lookup finds
         // no account.
         ref["transactionIndex"] = "99";
         x.backendRef = ref.dump();
       },
       "Proposal does not exist on chain — refusing an unverifiable envelope"},
  };
  for (const auto& c : cases) {
    Proposal edited = *c.base;
    c.edit(edited);
    std::string message = "(no failure)";
    try {
      core.run(verifyImportedProposal(core.adapters, vault, edited));
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.error);
  }

  // Endpoints that cannot be reached make the check impossible, not failed.
  Core offline(std::vector<domain::Endpoint>{{"https://sol-unreachable.rpc.test:1", "Down", {}}});
  // Keeps the two outcomes apart: the unavailable error gives its own text, while another
  // exception gets a prefix that makes the comparison fail.
  std::string kind = "(no failure)";
  try {
    offline.run(verifyImportedProposal(offline.adapters, vault, p));
  } catch (const ChainStateUnavailableError& e) {
    // This handler has to come before the one for std::exception, which would otherwise catch the
    // error first.
    kind = e.what();
  } catch (const std::exception& e) {
    kind = std::string("other: ") + e.what();
  }
  EXPECT_EQ(kind, "Proposal could not be verified against chain state");
}

// Calls that must fail on their arguments, the payer's balance or a missing earlier step. The
// vault is put together by hand and does not exist on chain, which also shows that building a
// proposal does not need it to.
TEST_F(SquadsAdapterTest, RefusalsBeforeAnythingIsSent) {
  const auto m = members();
  std::vector<domain::SignerAddress> list = {{m[0]}, {m[1]}};
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, list, 3, m[0])), "Invalid threshold");
  const std::string poor = cosigner(2).address("44'/501'/9'");
  // One lamport short of 0.01 SOL, so the message has to show all nine decimals to be exact.
  node().airdrop(poor, 9'999'999);
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, list, 1, poor)),
            poor + " holds 0.009999999 SOL. Creating a Squads multisig has to pay account rent and "
                   "the transaction fee — fund this account first.");
  Vault vault;
  vault.id = "solana:devnet:" + m[0];
  vault.chain = "solana";
  vault.networkId = kNetwork;
  // An ordinary wallet address stands where the multisig address belongs.
  vault.address = m[0];
  vault.threshold = 2;
  vault.signers = {{m[0], {}}, {m[1], {}}, {m[2], {}}};
  domain::ChangeSignersAction none;
  // With three signers and none added or removed, the valid thresholds are 1 to 3. The values
  // tried, 0 and 4, lie just outside on either side.
  none.newThreshold = 0;
  EXPECT_EQ(failure(adapter().buildProposal(vault, none, {})), "Invalid threshold");
  none.newThreshold = 4;
  EXPECT_EQ(failure(adapter().buildProposal(vault, none, {})), "Invalid threshold");
  auto p = core.run(adapter().buildProposal(vault, transfer(token("SOL"), 1, m[1]), {}));
  // rfind() with position 0 tests for a prefix: the proposal id begins with the vault's address
  // and a colon.
  EXPECT_EQ(p.id.rfind(m[0] + ":", 0), 0u);
  // Nothing has been approved, so there is no proposal account on chain to reject.
  EXPECT_EQ(failure(adapter().prepareRejection(vault, p, m[0])),
            "Not yet confirmed on chain — refresh and try again shortly");
  // execute() relies on what prepareExecution() left behind and refuses when that step has not
  // run.
  EXPECT_EQ(failure(adapter().execute(vault, p, {{}, m[0]})),
            "no prepared transaction; call the prepare step first");
  // The address belongs to a wallet account, which holds no mint data.
  EXPECT_EQ(failure(adapter().readTokenMetadata(kNetwork, m[0])), "Not a valid SPL token mint");
  const auto usdc = core.run(adapter().readTokenMetadata(kNetwork, token("USDC").address));
  EXPECT_EQ(usdc.decimals, 6);
  // Decimals come from the mint account, and metadata read this way is marked unverified.
  EXPECT_EQ(usdc.unverified, std::optional<bool>(true));
}

}  // namespace
}  // namespace pv::adapters::squads
