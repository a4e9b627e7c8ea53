// TRON transaction encoding: what a verification pass spends per carried transaction
// (re-encoding raw_data, hashing it, decoding it for display, checking the device field rule).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/codec/hex.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "app/codec/tron/tron_transaction.hpp"

namespace {

using nlohmann::json;

// A 2-of-3 owner and active permission update (the largest transaction the app builds).
json permissionUpdate() {
  // One object is reused for all three keys: push_back copies it, so each turn only overwrites the
  // address while the weight stays 1.
  json key = {{"weight", 1}};
  json keys = json::array();
  for (const char* a :
       {"411a642f0e3c3af545e7acbd38b07251b3990914f1", "415050a4f4b3f9338c3472dcc01a87c76a144b3c9c",
        "413325a78425f17a7e487eb5666b2bfd93abb06c70"}) {
    key["address"] = a;
    keys.push_back(key);
  }
  // The brace depth decides the JSON shape: a list of pairs that each start with a string becomes
  // an object, and other lists become arrays. The extra pair of braces after "actives" makes it an
  // array holding one object; dropping it would turn the value into a plain object.
  json value = {
      {"owner_address", "411a642f0e3c3af545e7acbd38b07251b3990914f1"},
      {"owner", {{"permission_name", "owner"}, {"threshold", 2}, {"keys", keys}}},
      {"actives",
       {{{"type", "Active"},
         {"id", 2},
         {"permission_name", "active"},
         {"threshold", 2},
         {"operations", "7fff1fc0033e0300000000000000000000000000000000000000000000000000"},
         {"keys", keys}}}}};
  return {{"contract",
           {{{"type", "AccountPermissionUpdateContract"},
             {"parameter",
              {{"type_url", "type.googleapis.com/protocol.AccountPermissionUpdateContract"},
               {"value", value}}}}}},
          {"ref_block_bytes", "3a4b"},
          {"ref_block_hash", "0123456789abcdef"},
          {"expiration", 1700000060000},
          {"timestamp", 1700000000000}};
}

// The call data is 68 bytes: a 4-byte selector, the recipient padded to 32 bytes, and the amount
// 0xf4240, which is 1,000,000. Unlike the permission update, this contract has a Permission_id and
// its parameter carries no type_url.
json trc20Transfer() {
  json value = {{"owner_address", "411a642f0e3c3af545e7acbd38b07251b3990914f1"},
                {"contract_address", "41a614f803b6fd780986a42c78ec9c7f77e6ded13c"},
                {"data",
                 "a9059cbb0000000000000000000000005050a4f4b3f9338c3472dcc01a87c76a144b3c9c"
                 "00000000000000000000000000000000000000000000000000000000000f4240"}};
  return {{"contract",
           {{{"type", "TriggerSmartContract"},
             {"parameter", {{"value", value}}},
             {"Permission_id", 2}}}},
          {"ref_block_bytes", "3a4b"},
          {"ref_block_hash", "0123456789abcdef"},
          {"expiration", 1700000060000},
          {"timestamp", 1700000000000},
          {"fee_limit", 100000000}};
}

void BM_EncodePermissionUpdate(benchmark::State& state) {
  // Building the JSON tree stays outside the loop, so only the encoding is timed.
  json tx = permissionUpdate();
  for (auto _ : state) benchmark::DoNotOptimize(pv::codec::encodeTronRawData(tx));
}
BENCHMARK(BM_EncodePermissionUpdate);

void BM_EncodeTrc20Transfer(benchmark::State& state) {
  json tx = trc20Transfer();
  for (auto _ : state) benchmark::DoNotOptimize(pv::codec::encodeTronRawData(tx));
}
BENCHMARK(BM_EncodeTrc20Transfer);

void BM_EncodeAndHashFromText(benchmark::State& state) {
  // What the envelope check does: parse the carried JSON, re-encode, hash.
  std::string text = permissionUpdate().dump();
  // Parsing belongs inside the loop here, as the figure is meant to cover the whole way from text
  // to hash. Only the dump that produces the text is left out.
  for (auto _ : state) {
    auto raw = pv::codec::encodeTronRawData(json::parse(text));
    benchmark::DoNotOptimize(pv::codec::tronTxId(raw));
  }
}
BENCHMARK(BM_EncodeAndHashFromText);

void BM_DecodePermissionUpdate(benchmark::State& state) {
  auto raw = pv::codec::encodeTronRawData(permissionUpdate());
  for (auto _ : state) benchmark::DoNotOptimize(pv::codec::decodeTronRawData(raw));
  // Throughput is counted in encoded bytes, the input of the decoder, not in the size of the JSON
  // it returns.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DecodePermissionUpdate);

void BM_FieldSizeRule(benchmark::State& state) {
  // The rule is checked on the encoded bytes, so the encoding is done once beforehand and its cost
  // stays out of the result.
  auto raw = pv::codec::encodeTronRawData(permissionUpdate());
  for (auto _ : state) benchmark::DoNotOptimize(pv::codec::tronFieldSizeRuleHolds(raw));
}
BENCHMARK(BM_FieldSizeRule);

}  // namespace

BENCHMARK_MAIN();
