// What a cross-checked read costs over three local HTTPS endpoints, against one request to one
// endpoint: the same eth_call (direct HTTPS) and getSlot (through the host's rpc_post). Every
// request makes its own TLS connection, as in the application.
#include <benchmark/benchmark.h>

#include "app/chain/chain_clients.hpp"
#include "app/core/https_client.hpp"
#include "tests/app/chain/rpc_servers.hpp"

namespace {

using namespace pv;

// Members are built in declaration order, and clients takes http and core.invoker, so both must
// stay declared above it.
struct Fixture {
  Fixture() {
    for (std::size_t i = 0; i < 3; ++i)
      servers.server(i).setHandler([](const test::HttpRequest& r) {
        // One handler serves both chains, choosing by method name. All three servers give the same
        // answer, so a cross-checked read never meets a disagreement.
        return test::rpcResult(r, test::methodOf(r) == "getSlot"
                                      ? nlohmann::json(123456)
                                      : nlohmann::json("0x" + std::string(64, 'a')));
      });
    network.chain = "evm";
    network.networkId = "1";
    network.name = "Ethereum";
    network.endpoints = servers.endpoints(3);
  }
  // Copies the network and keeps its first n endpoints. Keep n at 3 or below, as resize would
  // otherwise append default-constructed ones.
  domain::Network only(std::size_t n) const {
    auto copy = network;
    copy.endpoints.resize(n);
    return copy;
  }
  test::ChainRig core;
  test::RpcServers servers{3};
  app::HttpsClient http;
  app::ChainClients clients{http, core.invoker};
  domain::Network network;
};

Fixture& fixture() {
  // Built on the first call and shared by every benchmark; each fetches it before its timed loop,
  // so starting the servers isn't measured.
  static Fixture f;
  return f;
}

void evmRead(benchmark::State& state) {
  auto& f = fixture();
  const auto n = f.only(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value =
        f.core.run(app::crossCheckedRead<std::string>(f.clients.evm(n), [](app::EvmRpcClient& c) {
          return c.call("0x41675C099F32341bf84BFc5382aF534df5C7461a", "0xa0e67e2b");
        }));
    benchmark::DoNotOptimize(value);
  }
}

void evmSingleRequest(benchmark::State& state) {
  auto& f = fixture();
  // The client is obtained once, outside the loop, so only the call is timed; evmRead also times
  // f.clients.evm(n) on each pass.
  auto client = f.clients.evmPrimary(f.network);
  for (auto _ : state) {
    auto value =
        f.core.run(client->call("0x41675C099F32341bf84BFc5382aF534df5C7461a", "0xa0e67e2b"));
    benchmark::DoNotOptimize(value);
  }
}

void solanaRead(benchmark::State& state) {
  auto& f = fixture();
  auto n = f.only(static_cast<std::size_t>(state.range(0)));
  // n is a copy, so the shared network stays on "evm" for the other benchmarks.
  n.chain = "solana";
  for (auto _ : state) {
    auto value = f.core.run(app::crossCheckedRead<nlohmann::json>(
        f.clients.solana(n), [](app::SolanaRpcClient& c) { return c.request("getSlot"); }));
    benchmark::DoNotOptimize(value);
  }
}

void solanaSingleRequest(benchmark::State& state) {
  auto& f = fixture();
  auto n = f.network;
  n.chain = "solana";
  auto client = f.clients.solanaPrimary(n);
  for (auto _ : state) {
    auto value = f.core.run(client->request("getSlot"));
    benchmark::DoNotOptimize(value);
  }
}

// Wall-clock time is what counts here, because a read mostly waits on the network, which the CPU
// time of the calling thread would leave out.
BENCHMARK(evmSingleRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(evmRead)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(solanaSingleRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(solanaRead)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
