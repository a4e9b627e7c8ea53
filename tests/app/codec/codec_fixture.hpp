#pragma once
// Reads a reference fixture below tests/app/codec/fixtures/ ("tron/…", "solana/…", "evm/…").

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/test_data.hpp"

namespace pv::codec::testing {

inline nlohmann::json codecFixture(const std::string& path) {
  std::ifstream in(std::string(pvTestDataDir()) + "/fixtures/" + path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return nlohmann::json::parse(in);
}

}  // namespace pv::codec::testing
