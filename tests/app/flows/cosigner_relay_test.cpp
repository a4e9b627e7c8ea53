// Two installations (two data folders) and one relay server: what one cosigner proposes and
// approves reaches the other through the sync pass alone, on a Safe of a real EVM and on a TRON
// account of the TRON test node. The relay runs as its own process behind TLS.

#include <gtest/gtest.h>

#include "app/adapters/safe/safe_adapter.hpp"
#include "app/adapters/tron/tron_adapter.hpp"
#include "app/chain/chain_clients.hpp"
#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/secp256k1.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/core/https_client.hpp"
#include "app/core/local_store.hpp"
#include "app/domain/networks.hpp"
#include "app/domain/registry_tokens.hpp"
#include "app/exchange/relay_client.hpp"
#include "app/flows/proposal_sync.hpp"
#include "tests/app/chain/rpc_servers.hpp"
#include "tests/support/evm_node.hpp"
#include "tests/support/family_rules.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/tron_node.hpp"

namespace pv::app {
namespace {

using domain::Proposal;
using domain::Vault;
using nlohmann::json;
using namespace std::chrono_literals;

codec::Bytes key(int n) {
  return codec::Bytes(32, static_cast<std::uint8_t>(n));
}
codec::Address evmOf(int n) {
  return codec::addressOfPublicKey(codec::publicKeyOf(key(n)));
}
// The same key pair as evmOf(n), so cosigner n has one identity on both chains, written here in
// base58 form.
std::string tronOf(int n) {
  return codec::tronAddressToBase58(codec::tronAddressFromEvm(evmOf(n)));
}

// One installation: its own data folder and preferences, its chain clients and adapters, its
// relay client and its stored proposals.
struct Installation {
  // The endpoints are pointed at the test nodes before the adapters are created. The result of
  // find is used unchecked, so both networks must be present in the default table.
  Installation(const std::filesystem::path& folder, const test::EvmNode& evm,
               const test::TronNode& tron, const std::string& relayUrl)
      : local(folder / "preferences.json") {
    networks.find(domain::kEvm, "11155111")->endpoints = evm.endpoints();
    networks.find(domain::kTron, "nile")->endpoints = tron.endpoints();
    adapters.install(std::make_shared<adapters::safe::SafeAdapter>(networks, clients));
    adapters.install(std::make_shared<adapters::tron::TronAdapter>(networks, clients));
    relay = std::make_unique<exchange::RelayClient>(local, http, rig.tracer, adapters,
                                                    exchange::RelayClient::Options{relayUrl});
  }
  // Pushes may still be running on the loop. This body runs before the members are destroyed, so
  // the thread has stopped before the relay client, adapters and HTTP client go away.
  ~Installation() { rig.loop.stopThread(); }

  template <class T>
  T run(asio::awaitable<T> a) {
    return rig.run(std::move(a));
  }

  // The reader returns a copy of the list and the writer replaces it whole. Both capture this, so
  // the result must not outlive the installation.
  domain::LocalProposals storage() {
    return {[this] { return proposals; }, [this](std::vector<Proposal> l) { proposals = std::move(l); }};
  }

  // One pass over a single vault, with tokens looked up among the built-in defaults. The tests
  // ignore the returned flag and look at the stored proposals instead.
  bool syncPass(const Vault& vault) {
    auto& adapter = adapters.adapterFor(vault.chain);
    exchange::FindLocalToken tokens = [](const domain::Token& t) { return domain::defaultTokenFor(t); };
    return run(syncVaultProposals(vault, storage(), adapter, *relay, tokens));
  }

  // Null when the id is unknown. The pointer goes into the stored list and dies when a pass or an
  // assignment replaces that list, so copy the proposal to keep it.
  const Proposal* find(const std::string& id) const {
    for (const auto& p : proposals)
      if (p.id == id) return &p;
    return nullptr;
  }

  // The order of the members matters: clients is built from http and rig.invoker, so both come
  // before it, and rig, being first, is destroyed last.
  test::ChainRig rig;
  LocalStore local;
  domain::NetworkTable networks;
  HttpsClient http;
  ChainClients clients{http, rig.invoker};
  domain::ChainAdapters adapters;
  std::unique_ptr<exchange::RelayClient> relay;
  std::vector<Proposal> proposals;
};

class CosignerRelayTest : public ::testing::Test {
 protected:
  CosignerRelayTest() {
    auto names = evm.names();
    for (const auto& n : tron.names()) names.push_back(n);
    // Set up with the host names of both chains' nodes before either installation exists.
    network = std::make_unique<test::TestNetwork>(names);
    const auto [cert, certKey] = test::HttpsTestServer::leafFiles();
    // Port 0 lets the system pick a free port. The installations need the resulting url(), so the
    // relay has to be started before them.
    relay = std::make_unique<test::RelayProcess>(std::vector<std::string>{
        "--listen", "127.0.0.1:0", "--db", (home.path() / "relay.db").string(), "--tls-cert",
        cert.string(), "--tls-key", certKey.string()});
    first = std::make_unique<Installation>(home.path() / "first", evm, tron, relay->url());
    second = std::make_unique<Installation>(home.path() / "second", evm, tron, relay->url());
  }

  // Pushes run unawaited: the other side's pass sees them once they have landed.
  template <class F>
  void passUntil(Installation& who, const Vault& vault, F seen) {
    // At most 100 rounds with 50 ms pauses, so about five seconds plus the time of the passes
    // themselves. The condition is tested before each pass, so none runs if it already holds, and
    // again after it, so success skips the pause.
    for (int i = 0; i < 100 && !seen(); ++i) {
      who.syncPass(vault);
      if (!seen()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(seen());
  }

  // Declared first and so removed last: the relay's database and both data folders lie inside it
  // and must outlast the relay process and the installations.
  test::TempDir home;
  test::EvmNode evm;
  test::TronNode tron;
  std::unique_ptr<test::TestNetwork> network;
  std::unique_ptr<test::RelayProcess> relay;
  std::unique_ptr<Installation> first, second;
};

// Creates a 2-of-3 Safe owned by keys 1 to 3 and returns it as the adapter imports it, so the
// vault under test is not assembled by hand. The zero addresses, empty bytes and zero payment
// leave out the optional setup call and the deployment refund.
Vault deploySafe(test::EvmNode& evm, Installation& on) {
  std::vector<codec::AbiValue> owners;
  for (int n = 1; n <= 3; ++n) owners.push_back(codec::AbiValue::address(evmOf(n)));
  const codec::Address zero{};
  const auto setup = codec::encodeFunctionCall(
      "setup(address[],uint256,address,bytes,address,address,uint256,address)",
      {codec::AbiValue::list(owners), codec::AbiValue::integer(2), codec::AbiValue::address(zero),
       codec::AbiValue::bytes({}),
       codec::AbiValue::address(codec::parseAddress("0xfd0732Dc9E303f09fCEf3a7388Ad10A83459Ec99")),
       codec::AbiValue::address(zero), codec::AbiValue::integer(0), codec::AbiValue::address(zero)});
  // The encoded setup call is passed as the initializer, so owners and threshold are set in the
  // same transaction that creates the proxy. 42 is the salt nonce.
  const auto create = codec::encodeFunctionCall(
      "createProxyWithNonce(address,bytes,uint256)",
      {codec::AbiValue::address(codec::parseAddress("0x29fcB43b46531BcA003ddC8FCB67FFE91900C762")),
       codec::AbiValue::bytes(setup), codec::AbiValue::integer(42)});
  const auto receipt = evm.sendFromNodeAccount("0x4e1DCf7AD4e460CfD30791CCC4F9c8a4f820ec67",
                                               codec::toHex(create, true));
  std::string proxy;
  // The new address is taken from an event with one indexed argument. A topic is "0x" plus 64
  // digits; dropping 26 characters removes the prefix and 24 padding zeros and leaves the 40
  // address digits. The last match wins, which matters because events of the setup call come
  // before the factory's own.
  for (const auto& log : receipt.at("logs"))
    if (log.at("topics").size() == 2)
      proxy = "0x" + log["topics"][1].get<std::string>().substr(26);
  // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_FALSE(proxy.empty());
  return on.run(on.adapters.adapterFor("evm").importVault("11155111", proxy));
}

// Signs with key n, hands the signature to the adapter and appends the approval to the caller's
// proposal. Nothing is stored or sent: the caller must put the proposal in an installation's list
// and run a pass. The signer must be the address of key n in the chain's own form, checksummed hex
// or base58, as it is not derived here. A second call with the same key appends a second approval.
std::string approveWithKey(Installation& on, const Vault& vault, Proposal& proposal, int n,
                           const codec::Hash256& digest, const std::string& signer) {
  domain::SignedResult signed_;
  const auto sig = codec::signDigest(digest, key(n));
  signed_.signature.assign(sig.begin(), sig.end());
  signed_.signerAddress = signer;
  const std::string result = on.run(on.adapters.adapterFor(vault.chain).approve(vault, proposal, signed_));
  domain::Approval approval{signer, 1, std::nullopt, std::nullopt};
  // The adapter's result is kept as the signature on an EVM chain and as a transaction reference
  // otherwise.
  if (vault.chain == "evm")
    approval.signature = result;
  else
    approval.txRef = result;
  proposal.approvals.push_back(approval);
  return result;
}

// Proposal ids on both chains are the hash to be signed, so an id turns straight into a digest.
// Asking for 32 bytes keeps the copy within the array.
codec::Hash256 digestOf(const std::string& hex) {
  const auto bytes = codec::fromHexSized(hex, 32);
  codec::Hash256 h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

// The first installation sends the proposal with one approval, the second adds its own, and the
// first must then see two approvals, which meets the threshold of 2.
TEST_F(CosignerRelayTest, ASafeProposalAndItsApprovalsTravelBothWays) {
  const Vault vault = deploySafe(evm, *first);
  domain::Token eth;
  for (const auto& t : domain::defaultTokens("11155111"))
    if (t.isNative()) eth = t;
  auto proposal = first->run(first->adapters.adapterFor("evm").buildProposal(
      vault, domain::TransferAction{{eth, 1}, "0x00000000000000000000000000000000000BEEF1"}, {}));
  approveWithKey(*first, vault, proposal, 1, digestOf(proposal.id), codec::toChecksumAddress(evmOf(1)));
  // The approval is added before the proposal is stored, so the first pass already has a signed
  // proposal to share.
  first->proposals = {proposal};
  first->syncPass(vault);

  passUntil(*second, vault, [&] { return second->find(proposal.id) != nullptr; });
  // A copy, because the list that find points into is replaced below.
  Proposal there = *second->find(proposal.id);
  ASSERT_EQ(there.approvals.size(), 1u);
  EXPECT_EQ(there.approvals[0].signer, codec::toChecksumAddress(evmOf(1)));

  approveWithKey(*second, vault, there, 2, digestOf(there.id), codec::toChecksumAddress(evmOf(2)));
  second->proposals = {there};
  second->syncPass(vault);
  // The first installation has held this proposal since it was stored above, so find is
  // dereferenced directly.
  passUntil(*first, vault, [&] { return first->find(proposal.id)->approvals.size() == 2; });
  EXPECT_EQ(first->find(proposal.id)->state, domain::ProposalState::Executable);
}

// The account belongs to key 1, which is also one of its three signers. Each key weighs 1 against
// a threshold of 2, so two different keys are needed.
TEST_F(CosignerRelayTest, ATronSignatureTravelsTheSameWay) {
  const std::string account = tronOf(1);
  tron.fund(account, 100'000'000);
  json keys = json::array();
  for (int n = 1; n <= 3; ++n) keys.push_back({{"address", tronOf(n)}, {"weight", 1}});
  tron.post("admin/set_permissions",
            {{"address", account},
             {"owner_permission", {{"type", "Owner"}, {"permission_name", "owner"}, {"threshold", 2}, {"keys", keys}}},
             {"active_permission",
              json::array({{{"type", "Active"},
                            {"id", 2},
                            {"permission_name", "active"},
                            {"threshold", 2},
                            {"operations", "7fff1fc0033e0300000000000000000000000000000000000000000000000000"},
                            {"keys", keys}}})}});
  const Vault vault =
      first->run(first->adapters.adapterFor("tron").importVault("nile", account));
  domain::Token trx;
  for (const auto& t : domain::defaultTokens("nile"))
    if (t.isNative()) trx = t;
  auto proposal = first->run(first->adapters.adapterFor("tron").buildProposal(
      vault, domain::TransferAction{{trx, 1}, tronOf(4)}, {}));
  // The id does not cover the signatures, so both cosigners sign the same digest.
  approveWithKey(*first, vault, proposal, 1, digestOf(proposal.id), tronOf(1));
  first->proposals = {proposal};
  first->syncPass(vault);

  passUntil(*second, vault, [&] { return second->find(proposal.id) != nullptr; });
  Proposal there = *second->find(proposal.id);
  approveWithKey(*second, vault, there, 2, digestOf(there.id), tronOf(2));
  second->proposals = {there};
  second->syncPass(vault);
  // On TRON the signatures live in the transaction inside backendRef, so the test counts them
  // there and not in the approvals.
  passUntil(*first, vault, [&] {
    return json::parse(first->find(proposal.id)->backendRef)["tx"]["signature"].size() == 2;
  });
  EXPECT_EQ(first->find(proposal.id)->state, domain::ProposalState::Executable);
}

}  // namespace
}  // namespace pv::app
