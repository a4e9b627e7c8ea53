#pragma once
// The Token record's JSON form: chain, networkId, address, name, symbol, decimals, then the
// optional custom and unverified flags.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/domain/token.hpp"

namespace pv::domain {

nlohmann::ordered_json tokenToJson(const Token& token);
// Throws pv::Error naming the member at fault; `path` prefixes it ("token", "amount.token").
Token tokenFromJson(const nlohmann::ordered_json& value, const std::string& path = "token");

}  // namespace pv::domain
