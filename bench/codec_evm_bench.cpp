// Keccak-256 throughput and the cost of hashing one SafeTx, both directly and through the
// generic EIP-712 JSON path the signer uses.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/codec/evm/eip712.hpp"
#include "app/codec/keccak.hpp"
#include "app/codec/evm/safe_tx.hpp"

namespace {

using namespace pv::codec;

void BM_Keccak256(benchmark::State& state) {
  Bytes data(static_cast<std::size_t>(state.range(0)), 0xab);
  for (auto _ : state) benchmark::DoNotOptimize(keccak256(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Keccak-256 absorbs 136 bytes a block, so 32 bytes fit in one permutation, while 136 need a
// second for the padding.
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(136)->Arg(1024)->Arg(64 * 1024);

SafeTx tokenTransfer() {
  SafeTx tx;
  tx.to = parseAddress("0xdAC17F958D2ee523a2206206994597C13D831ec7");
  // 68 bytes are a 4-byte selector and two 32-byte words.
  tx.data = Bytes(68, 0x11);  // transfer(address,uint256) calldata
  tx.nonce = 42;
  return tx;
}

// Parsed once at start-up, so neither hashing loop pays for it.
const Address kSafe = parseAddress("0x6eB27eb6300Df6acBF288290DaC88B1778542988");

void BM_SafeTxHashDirect(benchmark::State& state) {
  SafeTx tx = tokenTransfer();
  for (auto _ : state) benchmark::DoNotOptimize(safeTxHash(1, kSafe, tx));
}
BENCHMARK(BM_SafeTxHashDirect);

void BM_SafeTxHashTypedDataJson(benchmark::State& state) {
  // The document is built before the loop, so the timing covers eip712Hash walking the JSON but
  // not safeTxTypedData creating it.
  nlohmann::json doc = safeTxTypedData(1, kSafe, tokenTransfer());
  for (auto _ : state) benchmark::DoNotOptimize(eip712Hash(doc));
}
BENCHMARK(BM_SafeTxHashTypedDataJson);

}  // namespace

BENCHMARK_MAIN();
