#pragma once
// Reads the ethers-generated fixtures under fixtures/evm/ (see tools/fixtures/evm/).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/codec/hash256.hpp"
#include "app/codec/hex.hpp"
#include "tests/app/codec/codec_fixture.hpp"

namespace pv::codec::testing {

inline nlohmann::json loadEvmFixture(const std::string& name) {
  nlohmann::json doc = codecFixture("evm/" + name);
  if (!doc.contains("generatedBy"))
    throw std::runtime_error(name + " does not say how it was made");
  return doc;
}

// The fixture's "cases", by value: a range-for over loadEvmFixture(…)["cases"] would iterate a
// document destroyed before the loop starts.
inline nlohmann::json evmFixtureCases(const std::string& name) {
  return loadEvmFixture(name).at("cases");
}

inline std::string hex0x(ByteView bytes) {
  return toHex(bytes, true);
}

inline Hash256 hash256(const std::string& hex) {
  Bytes b = fromHexSized(hex, 32);
  Hash256 out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace pv::codec::testing
