// The Safe adapter against a real EVM with the real Safe v1.4.1 contracts, signed by simulated
// Ledgers through the real host commands. The Safe's own execTransaction accepting what we send
// is the proof of the digest, the signature order and the v values.

#include <gtest/gtest.h>

#include <regex>

#include "app/adapters/safe/device_paid_tx.hpp"
#include "app/adapters/safe/safe_adapter.hpp"
#include "app/adapters/safe/safe_backend_ref.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/chain/cross_check.hpp"
#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/core/https_client.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/registry_tokens.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/evm_node.hpp"
#include "tests/support/family_rules.hpp"
#include "tests/support/sim_cosigner.hpp"

namespace pv::adapters::safe {
namespace {

using domain::Action;
using domain::Approval;
using domain::Proposal;
using domain::ProposalState;
using domain::SigningRequest;
using domain::Vault;
using nlohmann::json;
using namespace std::chrono_literals;

// The whole suite runs under this one chain id. Core points the table entry for it at the local
// EVM, so the adapter works as if on that network while its requests stay on the test node.
const std::string kNetwork = "11155111";
// Paths sharing a mnemonic give unrelated addresses, so one simulated device can act as an owner,
// a fee payer or an outsider, depending on the path passed. The path used to prepare a request has
// to be the path used to sign it.
const std::string kOwnerPath = "44'/60'/0'/0/0";
const std::string kPayerPath = "44'/60'/1'/0/0";  // an account of the first device, not an owner
const std::string kRecipient = "0x00000000000000000000000000000000000BEEF1";
// 10^18 wei. The first factor is already a U256, so the product and later ones such as kEther * 10
// are computed in 256 bits.
const codec::U256 kEther = codec::U256(1000000000) * 1000000000;

// JSON-RPC quantities may not have leading zeros, while toHex writes two digits per byte. 1000
// becomes 03e8 and then 0x3e8. The stripping stops at one digit and an empty string turns into 0,
// so zero comes out as 0x0 either way.
std::string quantity(const codec::U256& v) {
  std::string hex = codec::toHex(codec::toMinimalBigEndian(v));
  while (hex.size() > 1 && hex[0] == '0') hex.erase(0, 1);
  return "0x" + (hex.empty() ? "0" : hex);
}

// The nonce is part of the backend reference and not a field of the proposal, so it is parsed out
// of there. value() throws on an unreadable reference, which fails the calling test at once.
std::string safeNonceText(const Proposal& p) {
  return readSafeBackendRef(p.backendRef).value().nonce;
}

template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

using Cosigner = test::SimCosigner;

// The core: its loop, a host whose rpc_post is the real proxy, the network table pointed at the
// local EVM, and the adapter.
struct Core {
  // The endpoints are replaced before the adapter is built from the table. Both networks have to
  // exist in the table, since the result of find is dereferenced unchecked. Network 56 gets the
  // plain endpoints even when withLiar is set, so a disagreement can only be seen on kNetwork.
  explicit Core(const test::EvmNode& node, bool withLiar = false) {
    networks.find(domain::kEvm, kNetwork)->endpoints = node.endpoints(withLiar);
    networks.find(domain::kEvm, "56")->endpoints = node.endpoints();
    SafeAdapterOptions o;
    // The short poll keeps tests that wait for a receipt quick, and the 30 s limits end a wait
    // that would otherwise hang the suite.
    o.receiptPoll = 50ms;
    o.confirmationWait = 30s;
    o.deploymentWait = 30s;
    adapter = std::make_unique<SafeAdapter>(networks, clients, o);
  }
  // Drives the coroutine on the rig's loop until it finishes and hands back its result. Exceptions
  // thrown by the operation come out of this call, which failure() and the divergence test depend
  // on.
  template <class T>
  T run(asio::awaitable<T> a) {
    return rig.run(std::move(a));
  }

  // The order of the members matters: clients is built from http and rig.invoker, so both must be
  // declared above it. Destruction runs in reverse, so the adapter goes first, then the clients,
  // and the loop they ran on goes last.
  test::ChainRig rig;
  domain::NetworkTable networks;
  app::HttpsClient http;
  app::ChainClients clients{http, rig.invoker};
  std::unique_ptr<SafeAdapter> adapter;
};

// The EVM node and the simulated devices are shared by the suite, while GoogleTest builds a new
// fixture, and with it a new Core, for each test. Adapter state therefore never crosses tests, but
// chain state such as balances does. Every test deploys its own Safe, so its nonces start from 0
// whatever ran before.
class SafeAdapterTest : public ::testing::Test {
 protected:
  // The node has to be up before any account can be funded. Each device gets 10 ETH on its owner
  // account and 10 ETH on its payer account, because deployments are paid from the first and
  // executions from the second.
  static void SetUpTestSuite() {
    node_ = new test::EvmNode();
    for (const char* m : test::kCosignerMnemonics)
      cosigners_.push_back(std::make_unique<Cosigner>(domain::ChainFamily::Evm, m));
    for (auto& c : cosigners_) {
      node_->rpc("hardhat_setBalance", json::array({c->address(), quantity(kEther * 10)}));
      node_->rpc("hardhat_setBalance",
                 json::array({c->address(kPayerPath), quantity(kEther * 10)}));
    }
  }
  static void TearDownTestSuite() {
    cosigners_.clear();
    delete node_;
    node_ = nullptr;
  }

  test::EvmNode& node() { return *node_; }
  Cosigner& cosigner(std::size_t i) { return *cosigners_.at(i); }
  SafeAdapter& adapter() { return *core.adapter; }

  // A missing symbol is recorded as a non-fatal failure and an empty token is returned, because
  // the fatal GoogleTest macros cannot be used in a function that returns a value. The test goes
  // on, so later errors may only be consequences of this one.
  domain::Token token(const std::string& symbol) {
    for (const auto& t : domain::defaultTokens(kNetwork))
      if (t.symbol == symbol) return t;
    ADD_FAILURE() << "no " << symbol;
    return {};
  }

  // Deploys a Safe paid by the first cosigner and imports it on a fresh core.
  Vault deploy(const std::vector<std::string>& owners, int threshold) {
    std::vector<domain::SignerAddress> signers;
    for (const auto& o : owners) signers.push_back({o});
    const std::string creator = cosigner(0).address();
    // Preparation and createVault have to go through the same adapter, as createVault refuses a
    // deployment that this adapter has not prepared.
    const auto request = core.run(adapter().prepareVaultCreation(kNetwork, signers, threshold, creator));
    const auto signed_ = cosigner(0).sign(request);
    const std::string safe = core.run(adapter().createVault(kNetwork, signed_));
    // The new Core shares nothing with the adapter that deployed, so the returned vault holds what
    // an import reads from the chain and not something remembered from the creation.
    Core fresh(node());
    return fresh.run(fresh.adapter->importVault(kNetwork, safe));
  }

  // queue holds the proposals already pending on the vault, and it influences the nonce. On a Safe
  // at nonce 0, a transfer built with an empty queue gets nonce 0 and one built with that first
  // transfer in the queue gets nonce 1.
  Proposal build(const Vault& vault, Action action, std::vector<Proposal> queue = {}) {
    return core.run(adapter().buildProposal(vault, std::move(action), std::move(queue)));
  }

  // Follows the path of a real approval: prepare for one account, sign on its device, let the
  // adapter check the result, then record it. The adapter only returns the signature, so the
  // helper has to append it itself. It changes the caller's proposal, which is why the proposal is
  // taken by reference.
  void approveBy(const Vault& vault, Proposal& proposal, std::size_t who,
                 const std::string& path = kOwnerPath) {
    const auto request =
        core.run(adapter().prepareApproval(vault, proposal, cosigner(who).address(path)));
    const auto signed_ = cosigner(who).sign(request, path);
    const std::string signature = core.run(adapter().approve(vault, proposal, signed_));
    // Approvals pile up in the order of the calls and are not sorted here, so a test can present
    // them in an order the Safe contract would refuse. The 1 is a placeholder time.
    proposal.approvals.push_back({signed_.signerAddress, 1, signature, std::nullopt});
  }

  // The payer is the first device's second account, which is not an owner of any Safe in these
  // tests. An execution thus has to stand on the collected signatures alone, with nothing gained
  // from who sends it.
  SigningRequest prepareExecution(const Vault& vault, const Proposal& proposal) {
    return core.run(adapter().prepareExecution(vault, proposal, cosigner(0).address(kPayerPath)));
  }

  // An asio awaitable does not start until it is run, so a coroutine passed in here throws inside
  // this try block and not where the test calls it. The fixed text for success makes a missing
  // refusal show up as a readable mismatch.
  template <class T>
  std::string failure(asio::awaitable<T> operation) {
    try {
      core.run(std::move(operation));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  // Executes with the non-owner payer account and returns the transaction hash once confirmed.
  std::string execute(const Vault& vault, const Proposal& proposal) {
    const auto request = prepareExecution(vault, proposal);
    const auto signed_ = cosigner(0).sign(request, kPayerPath);
    const std::string hash = core.run(adapter().execute(vault, proposal, signed_));
    // Waiting for confirmation here means the next build or import sees the chain with this nonce
    // used. A mismatch is non-fatal, so the hash is still returned.
    EXPECT_EQ(core.run(adapter().confirmExecution(vault, hash)),
              domain::ExecutionConfirmation::Confirmed);
    return hash;
  }

  // A Vault is a plain value, so the caller's copy keeps the old owners and threshold after a
  // signer change has executed. Tests have to replace it with the result of this call before they
  // build or approve the next proposal.
  Vault reimport(const Vault& vault) {
    Core fresh(node());
    return fresh.run(fresh.adapter->importVault(kNetwork, vault.address));
  }

  // Keeps the order of the vault's signers, because the tests compare it with the order in which
  // the Safe links its owners.
  std::vector<std::string> owners(const Vault& v) {
    std::vector<std::string> out;
    for (const auto& s : v.signers) out.push_back(s.address);
    return out;
  }

  // Asks the node directly instead of the adapter, which gives the tests a second opinion on what
  // a transfer really moved. The detour through decimal text converts the parsed quantity to U256.
  codec::U256 chainBalance(const std::string& address) {
    return codec::parseU256(
        codec::toDecimal(app::parseQuantity(node().rpc("eth_getBalance", json::array({address, "latest"})))));
  }

  // Sends coin as a plain value transfer and creates tokens by calling mint on the token contract,
  // so the test node's contract must let the node's own account mint. usdcRaw counts base units:
  // with 6 decimals, 1000'000000 is 1000 USDC.
  void fundSafe(const Vault& vault, const codec::U256& wei, const domain::Token& usdc,
                const codec::U256& usdcRaw) {
    node().sendFromNodeAccount(vault.address, "0x", quantity(wei));
    node().sendFromNodeAccount(
        usdc.address,
        codec::toHex(codec::encodeFunctionCall(
                         "mint(address,uint256)",
                         {codec::AbiValue::address(codec::parseAddress(vault.address)),
                          codec::AbiValue::integer(codec::BigInt(usdcRaw))}),
                     true));
  }

  inline static test::EvmNode* node_ = nullptr;
  inline static std::vector<std::unique_ptr<Cosigner>> cosigners_;
  // Built once per test, after SetUpTestSuite has run. That order is required, because node()
  // dereferences the shared pointer.
  Core core{node()};
};

// raw counts base units of the token, so for USDC with its 6 decimals 250'000000 means 250 USDC,
// and for ETH 1 means one wei.
Action transfer(const domain::Token& token, domain::UnboundedInt raw,
                const std::string& to = kRecipient) {
  return domain::TransferAction{{token, std::move(raw)}, to};
}

// The threshold is always stated, even when it stays the same: change({a4}, {}, 2) adds an owner
// and keeps 2, while change({}, {}, 1) alters nothing but the threshold.
Action change(std::vector<std::string> add, std::vector<std::string> remove, int threshold) {
  domain::ChangeSignersAction c;
  for (auto& a : add) c.add.push_back({a});
  c.remove = std::move(remove);
  c.newThreshold = threshold;
  return c;
}

// The steps build on each other and each execution uses one nonce: the coin transfer takes 0, the
// token transfer 1, the four signer changes 2 to 5, and the pending transfer and its cancel share
// 6. Moving or dropping a step shifts the nonces and owner lists that later steps expect.
TEST_F(SafeAdapterTest, TheWholeLifeOfATwoOfThreeSafe) {
  const std::string a1 = cosigner(0).address(), a2 = cosigner(1).address(),
                    a3 = cosigner(2).address();
  // Deployment shows what the device is about to pay for.
  std::vector<domain::SignerAddress> signers = {{a1}, {a2}, {a3}};
  const auto deployRequest = core.run(adapter().prepareVaultCreation(kNetwork, signers, 2, a1));
  // Fatal on purpose: the checks below index up to display[6], which would read past the end of a
  // shorter list.
  ASSERT_GE(deployRequest.display.size(), 7u);
  EXPECT_EQ(deployRequest.display[0], (domain::DisplayField{"Action", "Deploy new Safe"}));
  EXPECT_EQ(deployRequest.display[2], (domain::DisplayField{"Amount", "0 ETH"}));
  EXPECT_EQ(deployRequest.display[3], (domain::DisplayField{"Threshold", "2 of 3"}));
  EXPECT_EQ(deployRequest.display[6], (domain::DisplayField{"Signer 3", a3}));

  // The request above is only looked at and never sent. deploy() prepares its own and signs that
  // one.
  Vault vault = deploy({a1, a2, a3}, 2);
  EXPECT_EQ(vault.id, "evm:" + kNetwork + ":" + vault.address);
  EXPECT_EQ(vault.name, "Imported Safe");
  EXPECT_EQ(vault.threshold, 2);
  EXPECT_EQ(owners(vault), (std::vector<std::string>{a1, a2, a3}));

  const auto eth = token("ETH"), usdc = token("USDC");
  fundSafe(vault, kEther * 5, usdc, 1000'000000);
  EXPECT_EQ(core.run(adapter().balanceOf(vault, eth)), domain::UnboundedInt::fromDecimal("5000000000000000000"));
  EXPECT_EQ(core.run(adapter().balanceOf(vault, usdc)), domain::UnboundedInt(1000'000000));

  // A native transfer, approved on two devices and executed by an account that owns nothing.
  auto native = build(vault, transfer(eth, domain::UnboundedInt::fromDecimal("1000000000000000000")));
  EXPECT_EQ(safeNonceText(native), "0");
  // Simulated before any approval exists, so success here speaks for the transfer itself and not
  // for the signatures.
  const auto simulation = core.run(adapter().simulate(vault, native));
  EXPECT_TRUE(simulation.ok) << simulation.error.value_or("");
  approveBy(vault, native, 0);
  approveBy(vault, native, 2);
  EXPECT_EQ(core.run(adapter().syncProposal(vault, native)).state, ProposalState::Executable);
  const auto payerBefore = chainBalance(cosigner(0).address(kPayerPath));
  execute(vault, native);
  // An exact balance needs a recipient nobody has paid yet. That holds because this is the first
  // test of the fixture in definition order. The pair of checks shows that the recipient gains the
  // full 1 ETH while the fee falls on the payer.
  EXPECT_EQ(chainBalance(kRecipient), kEther);
  EXPECT_LT(chainBalance(cosigner(0).address(kPayerPath)), payerBefore);
  EXPECT_EQ(core.run(adapter().balanceOf(vault, eth)), domain::UnboundedInt::fromDecimal("4000000000000000000"));

  // A token transfer.
  auto tokens = build(vault, transfer(usdc, 250'000000));
  EXPECT_EQ(safeNonceText(tokens), "1");
  const auto approval = core.run(adapter().prepareApproval(vault, tokens, a2));
  EXPECT_EQ(approval.display[3], (domain::DisplayField{"Amount", "250 USDC"}));
  approveBy(vault, tokens, 1);
  approveBy(vault, tokens, 2);
  execute(vault, tokens);
  EXPECT_EQ(core.run(adapter().balanceOf(vault, usdc)), domain::UnboundedInt(750'000000));

  // Signer changes: add, remove the first owner (the sentinel precedes it), remove the third,
  // change the threshold.
  const std::string a4 = cosigner(1).address(kPayerPath);
  auto add = build(vault, change({a4}, {}, 2));
  approveBy(vault, add, 0);
  approveBy(vault, add, 1);
  execute(vault, add);
  vault = reimport(vault);
  // The Safe contract keeps its owners in a linked list and puts a new one at the head, so a4
  // comes before a1 and not after a3.
  EXPECT_EQ(owners(vault), (std::vector<std::string>{a4, a1, a2, a3}));

  auto removeFirst = build(vault, change({}, {a4}, 2));
  approveBy(vault, removeFirst, 0);
  approveBy(vault, removeFirst, 1);
  execute(vault, removeFirst);
  vault = reimport(vault);
  EXPECT_EQ(owners(vault), (std::vector<std::string>{a1, a2, a3}));

  // Now the owner before the removed one is a real address, a2, unlike in the previous removal.
  // The third owner also signs its own removal, which counts because it is still an owner when the
  // Safe checks the signatures.
  auto removeThird = build(vault, change({}, {a3}, 2));
  approveBy(vault, removeThird, 1);
  approveBy(vault, removeThird, 2);
  execute(vault, removeThird);
  vault = reimport(vault);
  EXPECT_EQ(owners(vault), (std::vector<std::string>{a1, a2}));

  // Lowering the threshold to 1 still takes two approvals, since the Safe checks them against the
  // threshold in force before the change. Afterwards one is enough, as the cancel below shows.
  auto threshold = build(vault, change({}, {}, 1));
  approveBy(vault, threshold, 0);
  approveBy(vault, threshold, 1);
  execute(vault, threshold);
  vault = reimport(vault);
  EXPECT_EQ(vault.threshold, 1);

  // A cancel at the same nonce as a pending transfer uses the nonce up; the transfer is rejected.
  auto pending = build(vault, transfer(eth, 1));
  // Although the pending transfer is in the queue, the cancel takes the nonce named in the action
  // and not the next free one. Only one of two transactions with the same nonce can execute, which
  // is what makes this a cancel.
  auto cancel = build(vault, domain::CancelAction{safeNonceText(pending)}, {pending});
  EXPECT_EQ(safeNonceText(cancel), safeNonceText(pending));
  approveBy(vault, cancel, 1);
  execute(vault, cancel);
  EXPECT_EQ(core.run(adapter().syncProposal(vault, pending)).state, ProposalState::Rejected);
}


// The Safe contract wants signatures in ascending order of owner address and reads only as many as
// its threshold. Its acceptance would therefore say nothing about the last two of four, so the
// test unpacks the prepared transaction and checks the whole signature blob itself.
TEST_F(SafeAdapterTest, FourApprovalsOnATwoOfFourSafeAreAllSentInAscendingOwnerOrder) {
  const std::string fourthPath = "44'/60'/2'/0/0";
  const std::vector<std::string> owners = {cosigner(0).address(), cosigner(1).address(),
                                           cosigner(2).address(), cosigner(2).address(fourthPath)};
  const Vault vault = deploy(owners, 2);
  node().sendFromNodeAccount(vault.address, "0x", quantity(kEther));
  auto proposal = build(vault, transfer(token("ETH"), 1000));
  approveBy(vault, proposal, 2, fourthPath);
  approveBy(vault, proposal, 1);
  approveBy(vault, proposal, 0);
  approveBy(vault, proposal, 2);

  const auto request = prepareExecution(vault, proposal);
  const auto tx = codec::parseEip1559(request.payload).tx;
  const auto call = codec::decodeFunctionCall(
      codec::parseFunction("function execTransaction(address to, uint256 value, bytes data, "
                           "uint8 operation, uint256 safeTxGas, uint256 baseGas, uint256 gasPrice, "
                           "address gasToken, address refundReceiver, bytes signatures)"),
      tx.data);
  // Argument 9, counted from 0, is the signatures parameter. Each signature takes 65 bytes, so
  // four of them make 260.
  const auto& blob = call.at(9).asBytes();
  ASSERT_EQ(blob.size(), 4u * 65);
  // The digest comes from the backend reference, and recovering an address from each slice shows
  // who really signed, whatever the approval records claim.
  const auto hash = codec::fromHexSized(readSafeBackendRef(proposal.backendRef)->safeTxHash, 32);
  codec::Hash256 digest{};
  std::copy(hash.begin(), hash.end(), digest.begin());
  std::vector<codec::Address> signers;
  for (std::size_t i = 0; i < 4; ++i)
    signers.push_back(codec::recoverAddress(digest, codec::ByteView(blob).subspan(i * 65, 65)));
  // Sorted order alone would also pass with a repeated or foreign signer, so the comparison with
  // the sorted owner list below is needed as well.
  EXPECT_TRUE(std::is_sorted(signers.begin(), signers.end()));
  std::vector<codec::Address> expected;
  for (const auto& o : owners) expected.push_back(codec::parseAddress(o));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(signers, expected);

  execute(vault, proposal);
  // Earlier payments to this address must be multiples of 1000 wei for the remainder to be 0. The
  // 1 ETH of the first test is, and the transfers of 1 and 2 wei are made by tests defined further
  // down.
  EXPECT_EQ(chainBalance(kRecipient) % 1000, 0);  // the recipient is shared with other tests
}

TEST_F(SafeAdapterTest, ExecutionCountsOnlySignaturesThatProveTheirSigner) {
  const Vault vault =
      deploy({cosigner(0).address(), cosigner(1).address(), cosigner(2).address()}, 2);
  auto proposal = build(vault, transfer(token("ETH"), 1));
  approveBy(vault, proposal, 0);
  approveBy(vault, proposal, 2);
  // The second approval claims the second owner but carries the third owner's signature.
  proposal.approvals[1].signer = cosigner(1).address();
  // The first approval counts. The second recovers to the third owner, not to the claimed second
  // one, so it is dropped even though a genuine owner made it. That leaves 1 of the 2 required.
  EXPECT_EQ(failure(adapter().prepareExecution(vault, proposal, cosigner(0).address(kPayerPath))),
            "Only 1 of 2 required signatures are valid");
}

TEST_F(SafeAdapterTest, ProposalsExecuteInNonceOrder) {
  const Vault vault =
      deploy({cosigner(0).address(), cosigner(1).address(), cosigner(2).address()}, 2);
  node().sendFromNodeAccount(vault.address, "0x", quantity(kEther));
  auto first = build(vault, transfer(token("ETH"), 1));
  auto second = build(vault, transfer(token("ETH"), 2), {first});
  EXPECT_EQ(safeNonceText(second), "1");
  // Iterates over pointers because approveBy adds to the proposal it is given. Iterating over the
  // values would approve copies and leave first and second without signatures.
  for (auto* p : {&first, &second}) {
    approveBy(vault, *p, 0);
    approveBy(vault, *p, 1);
  }
  // The second proposal has its two approvals, so only the nonce stands in its way: it carries 1
  // while the Safe is still at 0. Once the first has executed the Safe is at 1, which makes the
  // first proposal stale and the second executable.
  EXPECT_EQ(failure(adapter().prepareExecution(vault, second, cosigner(0).address(kPayerPath))),
            "Transaction #0 has to execute first");
  execute(vault, first);
  EXPECT_EQ(failure(adapter().prepareExecution(vault, first, cosigner(0).address(kPayerPath))),
            "This proposal's nonce has already been used");
  execute(vault, second);
}

TEST_F(SafeAdapterTest, APayerWhoCannotCoverTheFeeIsRefusedBeforeSigning) {
  const Vault vault =
      deploy({cosigner(0).address(), cosigner(1).address(), cosigner(2).address()}, 2);
  // A transfer of 0 works from an unfunded Safe, so the payer's missing fee is the one thing that
  // can be refused.
  auto proposal = build(vault, transfer(token("ETH"), 0));
  approveBy(vault, proposal, 0);
  approveBy(vault, proposal, 1);
  const std::string poor = cosigner(1).address(kPayerPath);
  // 10^18 / 1000 is 10^15 wei, the 0.001 ETH expected in the message. The change outlives the test
  // because the node is shared, so this account cannot be relied on to pay for anything in later
  // tests.
  node().rpc("hardhat_setBalance", json::array({poor, quantity(kEther / 1000)}));
  // A base fee of 16 gwei puts the worst case of an execution at about 0.002 ETH.
  node().rpc("hardhat_setNextBlockBaseFeePerGas", json::array({quantity(16'000'000'000ull)}));
  // The base fee set above applies to the next block only. Mining that block makes it the latest
  // one, which is where fee data is read from.
  node().rpc("evm_mine");
  const std::string message = failure(adapter().prepareExecution(vault, proposal, poor));
  // The balance held is matched exactly, while the trailing digits of the amount needed are left
  // open because they depend on the gas estimate.
  EXPECT_TRUE(std::regex_match(
      message, std::regex("Not enough ETH to cover this transaction: " + poor +
                          " holds 0\\.001 ETH but needs about 0\\.002[0-9]* ETH\\. Fund it first\\.")))
      << message;
}

TEST_F(SafeAdapterTest, ARevertedExecutionIsReportedAndLeavesTheNonce) {
  const Vault vault =
      deploy({cosigner(0).address(), cosigner(1).address(), cosigner(2).address()}, 2);
  node().sendFromNodeAccount(vault.address, "0x", quantity(kEther));
  auto proposal = build(vault, transfer(token("ETH"), domain::UnboundedInt::fromDecimal("1000000000000000000")));
  approveBy(vault, proposal, 0);
  approveBy(vault, proposal, 1);
  // Prepared while the Safe still holds the 1 ETH it is to send. The execute() helper is not
  // usable here, because it prepares and sends in one go and expects a confirmation.
  const auto request = prepareExecution(vault, proposal);
  // The Safe loses its coin between preparing and sending: the inner call, and so the
  // execution, fails on chain.
  node().rpc("hardhat_setBalance", json::array({vault.address, "0x0"}));
  const auto signed_ = cosigner(0).sign(request, kPayerPath);
  const std::string hash = core.run(adapter().execute(vault, proposal, signed_));
  EXPECT_EQ(failure(adapter().confirmExecution(vault, hash)), "executionReverted:" + hash);
  // A revert undoes everything the transaction did, including the nonce increase. The proposal's
  // nonce is therefore still current and its two signatures still fit, so it can be executed
  // again.
  EXPECT_EQ(core.run(adapter().syncProposal(vault, proposal)).state, ProposalState::Executable);
}

TEST_F(SafeAdapterTest, AnEndpointThatDisagreesStopsAnImport) {
  const Vault vault =
      deploy({cosigner(0).address(), cosigner(1).address(), cosigner(2).address()}, 2);
  // The Safe was deployed through the fixture's honest endpoints. Only this second core has the
  // disagreeing one, so the import is the first operation to meet it.
  Core withLiar(node(), true);
  // failure() would run the operation on the fixture's own core and accept any exception. Here
  // only the divergence error is caught, so any other kind escapes and fails the test.
  const std::string message = [&] {
    try {
      withLiar.run(withLiar.adapter->importVault(kNetwork, vault.address));
    } catch (const app::DivergingResultsError& e) {
      return std::string(e.what());
    }
    return std::string("(no divergence)");
  }();
  EXPECT_EQ(message.rfind("RPC endpoints returned diverging results", 0), 0u) << message;
}

TEST_F(SafeAdapterTest, RefusalsBeforeAnythingIsSigned) {
  const std::string a1 = cosigner(0).address(), a2 = cosigner(1).address(),
                    a3 = cosigner(2).address();
  const Vault vault = deploy({a1, a2, a3}, 2);
  const std::string outsider = cosigner(2).address(kPayerPath);
  struct Case {
    Action action;
    std::string error;
  };
  // The vault is 2 of 3. A threshold of 0 is too low, 4 exceeds the three owners, and 3 no longer
  // fits once a3 is removed and two remain. The last three cases use thresholds that would fit, so
  // the choice of signers is what gets refused.
  const std::vector<Case> builds = {
      {change({}, {}, 0), "Invalid threshold"},
      {change({}, {}, 4), "Invalid threshold"},
      {change({}, {a3}, 3), "Invalid threshold"},
      {change({outsider}, {a1}, 2),
       "Safe supports one signer change per proposal — add or remove a single signer"},
      {change({a2}, {}, 2), "Already a signer"},
      {change({}, {outsider}, 1), "Not a current signer"},
  };
  for (const auto& c : builds)
    EXPECT_EQ(failure(adapter().buildProposal(vault, c.action, {})), c.error);
  std::vector<domain::SignerAddress> signers = {{a1}};
  EXPECT_EQ(failure(adapter().prepareVaultCreation(kNetwork, signers, 2, a1)), "Invalid threshold");

  auto proposal = build(vault, transfer(token("USDC"), 5));
  auto edited = proposal;
  auto ref = *readSafeBackendRef(edited.backendRef);
  // Changes the last hex digit whatever it was. For a transfer of 5 base units the calldata ends
  // in 5, which becomes 6, so the carried amount changes while the stored hash stays as it was.
  ref.data.back() = ref.data.back() == '6' ? '7' : '6';
  edited.backendRef = writeSafeBackendRef(ref);
  EXPECT_EQ(failure(adapter().prepareApproval(vault, edited, a1)),
            "SafeTx digest mismatch — refusing to sign");
  edited = proposal;
  // Here the carried transaction and its hash still agree, and only the stated action differs.
  // This reaches the later check that compares the action with the calldata.
  std::get<domain::TransferAction>(edited.action).recipient = outsider;
  EXPECT_EQ(failure(adapter().prepareApproval(vault, edited, a1)),
            "Transaction pays a different recipient than stated (possible tampering)");

  const auto request = core.run(adapter().prepareApproval(vault, proposal, a1));
  auto byOutsider = cosigner(2).sign(request, kPayerPath);
  EXPECT_EQ(failure(adapter().approve(vault, proposal, byOutsider)),
            "Signature is not from one of this vault's signers");
  // Claiming an owner's address gets past the membership check, but the signature still recovers
  // to the outsider, so the second check refuses it.
  byOutsider.signerAddress = a3;
  EXPECT_EQ(failure(adapter().approve(vault, proposal, byOutsider)),
            "Signature does not match the signing account");

  // Both calls are refused for lack of a preparation. The Safe deployed through this same adapter
  // at the start of the test does not count as one for a new createVault.
  EXPECT_EQ(failure(adapter().execute(vault, proposal, byOutsider)),
            "no prepared execution tx; call prepareExecution first");
  EXPECT_EQ(failure(adapter().createVault(kNetwork, byOutsider)),
            "no prepared deployment; call prepareVaultCreation first");

  // Fee lines name the network's own coin.
  std::vector<domain::SignerAddress> one = {{a1}};
  const auto onBnb = core.run(adapter().prepareVaultCreation("56", one, 1, a1));
  EXPECT_EQ(onBnb.display.at(2), (domain::DisplayField{"Amount", "0 BNB"}));
}

// The finest unit shown is one gwei, 10^-9 ETH. 2100000000000001 wei is 2100000 gwei and 1 wei:
// rounded down it reads 0.0021, rounded up 0.002100001. An amount below one gwei becomes 0 or
// 0.000000001, while an exact zero stays 0 even when rounding up.
TEST(CoinFormat, WeiAreWrittenInWholeGweiRoundedAsAsked) {
  struct Case {
    const char* wei;
    Rounding rounding;
    const char* text;
  } cases[] = {
      {"1234500000000000", Rounding::Down, "0.0012345 ETH"},
      {"0", Rounding::Up, "0 ETH"},
      {"5000000000000000000", Rounding::Down, "5 ETH"},
      {"2100000000000001", Rounding::Down, "0.0021 ETH"},
      {"2100000000000001", Rounding::Up, "0.002100001 ETH"},
      {"999999999", Rounding::Up, "0.000000001 ETH"},
      {"999999999", Rounding::Down, "0 ETH"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatCoin(codec::parseU256(c.wei), "ETH", c.rounding), c.text) << c.wei;
}

}  // namespace
}  // namespace pv::adapters::safe
