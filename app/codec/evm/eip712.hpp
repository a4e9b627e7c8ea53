#pragma once
// EIP-712 hashing of typed data given in its JSON form:
// {"types": {...}, "primaryType": "...", "domain": {...}, "message": {...}}.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/codec/hash256.hpp"

namespace pv::codec {

struct Eip712Field {
  std::string name;
  std::string type;
};

// Struct name → fields in declared order. Throws pv::Error when the JSON is not of that shape,
// a field name repeats, or a field's type is neither atomic nor defined.
using Eip712Types = std::map<std::string, std::vector<Eip712Field>, std::less<>>;
Eip712Types parseEip712Types(const nlohmann::json& types);

// "Mail(Person from,Person to,string contents)Person(string name,address wallet)"
std::string eip712EncodeType(const Eip712Types& types, std::string_view typeName);
Hash256 eip712TypeHash(const Eip712Types& types, std::string_view typeName);
Hash256 eip712HashStruct(const Eip712Types& types, std::string_view typeName,
                         const nlohmann::json& value);

// The domain is typed by types.EIP712Domain when present, otherwise by the members it has
// (name, version, chainId, verifyingContract, salt, in that order).
Hash256 eip712DomainSeparator(const nlohmann::json& typedData);
// primaryType may be omitted when exactly one struct is not referenced by another.
Hash256 eip712MessageHash(const nlohmann::json& typedData);
// keccak256(0x19 ‖ 0x01 ‖ domainSeparator ‖ hashStruct(message)).
Hash256 eip712Hash(const nlohmann::json& typedData);
Hash256 eip712Digest(const Hash256& domainSeparator, const Hash256& messageHash);

}  // namespace pv::codec
