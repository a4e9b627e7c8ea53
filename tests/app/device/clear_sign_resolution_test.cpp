/*
 * Checks how an unsigned Ethereum transaction is matched with the descriptors a signing device
 * needs: plugin entries and token records. Helpers build the metadata documents and the
 * transactions, so expected records can be compared byte for byte. Documents come from a local
 * directory, from an HTTPS test server or through a cache over a scripted source, all behind the
 * same fetch call. Metadata that is missing or unreadable gives an empty result, while a broken
 * transaction or a broken entry for the very call throws.
 */
#include "app/device/clear_sign_resolution.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/codec/evm/abi.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/hex.hpp"
#include "app/core/https_client.hpp"
#include "tests/support/core_rig.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/https_test_server.hpp"

namespace pv::device {
namespace {

using nlohmann::json;

constexpr char kRouter[] = "0x1111111254eeb25477b68fb85ed929f73a960582";
constexpr char kTokenIn[] = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
constexpr char kTokenOut[] = "0xdac17f958d2ee523a2206206994597c13d831ec7";

// Base64 takes four characters for every three bytes begun, so 4 bytes give 8 characters.
// EVP_EncodeBlock also writes a closing zero byte, which falls on the string's own terminator and
// needs no extra room.
std::string base64(const codec::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return out;
}

// Lays out one token record: a length byte and the ticker, the address bytes, then 6 and the chain
// id as four big-endian bytes each, then eight filler bytes in place of a signature. For USDC that
// is 1 + 4 + 20 + 4 + 4 + 8 = 41 bytes. The ticker must be shorter than 256 characters to fit its
// length byte.
codec::Bytes record(const std::string& ticker, const std::string& address, std::uint32_t chainId) {
  codec::Bytes r;
  r.reserve(128);  // one allocation; GCC 12 misreads the growth path of a one-byte vector
  r.push_back(static_cast<std::uint8_t>(ticker.size()));
  r.insert(r.end(), ticker.begin(), ticker.end());
  const auto a = codec::fromHex(address);
  r.insert(r.end(), a.begin(), a.end());
  for (std::uint32_t v : {6u, chainId})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<std::uint8_t>(v >> shift));
  r.insert(r.end(), 8, 0xEE);
  return r;
}

// Joins the records, each behind its size as four big-endian bytes, and wraps the base64 text as a
// JSON string, quotes included. The size lets a reader step over records that do not match.
std::string erc20List(const std::vector<codec::Bytes>& records) {
  codec::Bytes blob;
  for (const auto& r : records) {
    for (int shift = 24; shift >= 0; shift -= 8)
      blob.push_back(static_cast<std::uint8_t>(r.size() >> shift));
    blob.insert(blob.end(), r.begin(), r.end());
  }
  return json(base64(blob)).dump();
}

const char* kSwapAbi = R"([{"type": "function", "name": "swap", "inputs": [
  {"name": "executor", "type": "address"},
  {"name": "desc", "type": "tuple", "components": [
    {"name": "srcToken", "type": "address"}, {"name": "dstToken", "type": "address"},
    {"name": "amount", "type": "uint256"}]},
  {"name": "path", "type": "address[]"}]}])";

codec::Bytes swapCall() {
  using V = codec::AbiValue;
  // The types in this signature must agree with kSwapAbi, as the resolver decodes this call with
  // that ABI. The path ends with the output token, which is what "path.-1" picks out, and the
  // executor is an address that no token list here contains.
  return codec::encodeFunctionCall(
      "swap(address,(address,address,uint256),address[])",
      {V::address(codec::parseAddress("0x9999999999999999999999999999999999999999")),
       V::list({V::address(codec::parseAddress(kTokenIn)),
                V::address(codec::parseAddress(kTokenOut)), V::integer(5)}),
       V::list({V::address(codec::parseAddress(kTokenIn)),
                V::address(codec::parseAddress(kTokenOut))})});
}

// Builds the unsigned form, which is what the resolver is given before anything is signed. The
// chain id decides which token list applies.
codec::Bytes txTo(const char* to, codec::Bytes data, std::uint64_t chainId = 1) {
  codec::Eip1559Tx tx;
  tx.chainId = chainId;
  tx.gas = 100000;
  tx.to = codec::parseAddress(to);
  tx.data = std::move(data);
  return codec::serializeUnsigned(tx);
}

class ClearSignResolutionTest : public ::testing::Test {
 protected:
  void put(const std::string& relative, const std::string& text) {
    const auto file = dir.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement, before a test goes on to resolve.
    std::ofstream(file) << text;
  }
  ClearSignResolution resolve(codec::Bytes tx) {
    return loop.run([&]() -> asio::awaitable<ClearSignResolution> {
      co_return co_await resolveClearSigning(tx, source, config);
    });
  }

  pv::test::TempDir dir;
  MetadataConfig config;
  // Built from the directory and the configuration, so it must stay declared after both of them.
  LocalMetadataSource source{dir.path(), config};
  test::AppLoop loop;
};

TEST_F(ClearSignResolutionTest, APluginCallBringsItsPluginAndTheTokensItNames) {
  // An entry is found by contract address and then by the first four bytes of the call data, the
  // method's selector. Taking it from swapCall() keeps the key in step with the call under test.
  const std::string selector = codec::toHex(codec::ByteView(swapCall()).first(4), true);
  json plugins;
  plugins[kRouter][selector] = {
      {"plugin", "Swapper"},
      {"serialized_data", "0753776170706572aabb"},
      {"signature", "3045ff"},
      {"erc20OfInterest", {"desc.srcToken", "path.-1", "desc.missing", "executor"}}};
  // The ABI sits beside the selectors under the contract address, not inside an entry. The paths
  // in erc20OfInterest are looked up in the arguments decoded with it.
  plugins[kRouter]["abi"] = json::parse(kSwapAbi);
  put("plugins/ethereum.json", plugins.dump());
  // USDT is listed for chain 1 and for chain 56 under the same address. The transaction is on
  // chain 1, so only that record may come back, which the comparison of whole records proves.
  put("evm/1/erc20-signatures.json",
      erc20List({record("USDC", kTokenIn, 1), record("USDT", kTokenOut, 1),
                 record("USDT", kTokenOut, 56)}));

  const auto r = resolve(txTo(kRouter, swapCall()));
  ASSERT_EQ(r.externalPlugins.size(), 1u);
  EXPECT_EQ(codec::toHex(r.externalPlugins[0].payload), "0753776170706572aabb");
  EXPECT_EQ(codec::toHex(r.externalPlugins[0].signature), "3045ff");
  // "executor" is no token of the list, "desc.missing" names nothing.
  ASSERT_EQ(r.erc20Tokens.size(), 2u);
  EXPECT_EQ(r.erc20Tokens[0], record("USDC", kTokenIn, 1));
  EXPECT_EQ(r.erc20Tokens[1], record("USDT", kTokenOut, 1));
}

TEST_F(ClearSignResolutionTest, AStandardTokenCallBringsTheTokensDescriptorOnItsChainOnly) {
  put("evm/56/erc20-signatures.json", erc20List({record("USDT", kTokenOut, 56)}));
  const auto transfer = codec::encodeFunctionCall(
      "transfer(address,uint256)",
      {codec::AbiValue::address(codec::parseAddress(kTokenIn)), codec::AbiValue::integer(1)});
  // The token is the contract being called, kTokenOut, and not the address inside the arguments,
  // which is the recipient.
  EXPECT_EQ(resolve(txTo(kTokenOut, transfer, 56)).erc20Tokens.size(), 1u);
  EXPECT_TRUE(resolve(txTo(kTokenOut, transfer, 1)).empty());  // no list for chain 1
  // Another method of a token contract brings nothing.
  const auto other = codec::encodeFunctionCall("mint(uint256)", {codec::AbiValue::integer(1)});
  EXPECT_TRUE(resolve(txTo(kTokenOut, other, 56)).empty());
}

TEST_F(ClearSignResolutionTest, UnreadableDocumentsCountAsNotFound) {
  put("plugins/ethereum.json", "not json");
  // Readable as a JSON string, but its content is not base64, so this covers a later step than the
  // plugin file, which is not even JSON.
  put("evm/1/erc20-signatures.json", "\"%%%\"");
  const auto transfer = codec::encodeFunctionCall(
      "transfer(address,uint256)",
      {codec::AbiValue::address(codec::parseAddress(kTokenIn)), codec::AbiValue::integer(1)});
  EXPECT_TRUE(resolve(txTo(kTokenOut, transfer)).empty());
  // A transaction that cannot be parsed is an error of the caller and throws, unlike a bad
  // document.
  EXPECT_THROW(resolve(codec::Bytes{0x01, 0x02}), Error);
}

// The signer refuses on a throw and goes on without descriptors on an empty answer: an entry
// for this very call that cannot be turned into descriptors must throw.
TEST_F(ClearSignResolutionTest, AnEntryForTheCallThatCannotBeBuiltThrows) {
  const std::string selector = codec::toHex(codec::ByteView(swapCall()).first(4), true);
  json plugins;
  // The entry matches both contract and selector, but "zz" is not hex, so no plugin payload can be
  // made from it.
  plugins[kRouter][selector] = {{"plugin", "Swapper"}, {"serialized_data", "zz"}};
  put("plugins/ethereum.json", plugins.dump());
  EXPECT_THROW(resolve(txTo(kRouter, swapCall())), Error);

  // Call data that the entry's ABI cannot decode.
  plugins[kRouter][selector] = {{"erc20OfInterest", {"desc.srcToken"}}};
  plugins[kRouter]["abi"] = json::parse(kSwapAbi);
  put("plugins/ethereum.json", plugins.dump());
  const auto call = swapCall();
  // Forty bytes keep the selector, so the entry is still found, but leave only 36 bytes of
  // arguments: one full 32-byte word and 4 bytes of the next.
  EXPECT_THROW(resolve(txTo(kRouter, codec::Bytes(call.begin(), call.begin() + 40))), Error);
  // An entry for another contract is nothing to build.
  EXPECT_TRUE(resolve(txTo(kTokenIn, swapCall())).empty());
}

TEST(HttpsMetadataSourceTest, DownloadsFromTheContentServiceAndCountsFailuresAsNotFound) {
  const std::string list = erc20List({record("USDT", kTokenOut, 56)});
  // Atomic because the test changes it while the server's handler may be reading it from another
  // thread.
  std::atomic<bool> serviceDown = false;
  pv::test::HttpsTestServer server([&](const pv::test::HttpRequest& r) -> pv::test::HttpResponse {
    if (serviceDown) return {500, {}, "down", {}};
    if (r.target == "/cal/evm/56/erc20-signatures.json") return pv::test::HttpResponse::json(list);
    return {404, {}, "not here", {}};
  });
  // Leads the made-up host name to the test server's port, so the source goes through its normal
  // HTTPS path.
  pv::test::TestNetwork network{{{"ledger.rpc.test", server.port()}}};
  MetadataConfig config;
  config.pluginBaseUrl = "https://ledger.rpc.test:" + std::to_string(server.port());
  config.cryptoassetsBaseUrl = config.pluginBaseUrl + "/cal";
  app::HttpsClient https;
  HttpsMetadataSource source(https);
  test::AppLoop loop;
  const auto transfer = codec::encodeFunctionCall(
      "transfer(address,uint256)",
      {codec::AbiValue::address(codec::parseAddress(kTokenIn)), codec::AbiValue::integer(1)});
  auto resolve = [&] {
    return loop.run([&]() -> asio::awaitable<ClearSignResolution> {
      co_return co_await resolveClearSigning(txTo(kTokenOut, transfer, 56), source, config);
    });
  };

  const auto found = resolve();
  ASSERT_EQ(found.erc20Tokens.size(), 1u);
  EXPECT_EQ(found.erc20Tokens[0], record("USDT", kTokenOut, 56));
  // The same request now gets status 500. With no cache in between, the list just downloaded does
  // not help and the result is empty instead of an exception.
  serviceDown = true;
  EXPECT_TRUE(resolve().empty());
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET");
}

// Counts what reaches the content service and answers as a test says.
class ScriptedMetadataSource final : public MetadataSource {
 public:
  asio::awaitable<std::optional<std::string>> fetch(std::string url) override {
    asked.push_back(url);
    // Returns whatever the test has set at that moment; an empty optional plays a service that is
    // down.
    co_return answer;
  }
  std::optional<std::string> answer;
  std::vector<std::string> asked;
};

TEST(CachedMetadataSourceTest, DownloadsEachListOncePerHourAndKeepsAnOlderCopyOverNothing) {
  ScriptedMetadataSource service;
  auto now = std::chrono::steady_clock::time_point{};
  // The cache reads the time through this function, so the test moves the clock by changing now
  // and has no need to wait.
  CachedMetadataSource cache(service, std::chrono::hours(1), [&] { return now; });
  test::AppLoop loop;
  auto fetch = [&](const std::string& url) {
    return loop.run([&]() -> asio::awaitable<std::optional<std::string>> { co_return co_await cache.fetch(url); });
  };
  const std::string a = "https://cdn/a.json", b = "https://cdn/b.json";

  EXPECT_EQ(fetch(a), std::nullopt);  // the service is down: nothing kept
  service.answer = "v1";
  EXPECT_EQ(fetch(a), "v1");
  now += std::chrono::minutes(59);
  service.answer = "v2";
  EXPECT_EQ(fetch(a), "v1");  // within the hour: no download
  EXPECT_EQ(fetch(b), "v2");  // each list on its own
  // 59 + 2 = 61 minutes since the copy of a was stored, just over the limit.
  now += std::chrono::minutes(2);
  EXPECT_EQ(fetch(a), "v2");  // past the hour: downloaded again
  now += std::chrono::hours(2);
  service.answer.reset();
  EXPECT_EQ(fetch(a), "v2");  // the service fails: the older copy stands
  // The calls that got through: a failing and then succeeding at the start, b at 59 minutes, a at
  // 61 and a again at 181. The call for a at 59 minutes is absent because the copy answered it.
  // The failed first download left nothing behind, or the second would be absent too.
  EXPECT_EQ(service.asked, (std::vector<std::string>{a, a, b, a, a}));
}

// The plugin base keeps its "plugins" folder below the root, while the "cryptoassets" part belongs
// to the other base and is dropped from the path. A URL outside both bases has no file, and
// neither has one with "..", which could lead out of the root directory.
TEST(LocalMetadataSourceTest, MapsOnlyUrlsBelowTheConfiguredBases) {
  MetadataConfig config;
  LocalMetadataSource source("/root", config);
  EXPECT_EQ(source.fileFor("https://cdn.live.ledger.com/plugins/ethereum.json"),
            std::filesystem::path("/root/plugins/ethereum.json"));
  EXPECT_EQ(source.fileFor("https://cdn.live.ledger.com/cryptoassets/evm/1/erc20-signatures.json"),
            std::filesystem::path("/root/evm/1/erc20-signatures.json"));
  EXPECT_EQ(source.fileFor("https://example.com/plugins/ethereum.json"), std::nullopt);
  EXPECT_EQ(source.fileFor("https://cdn.live.ledger.com/../etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace pv::device
