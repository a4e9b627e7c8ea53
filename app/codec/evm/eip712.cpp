/*
 * Computes the hashes that are signed for EIP-712 typed data held as JSON. The types are parsed
 * and checked first, with a domain type derived when none is declared; a Hasher then walks a value
 * alongside its type, reducing each field to 32 bytes and hashing them together with the type
 * hash. Nested structs and arrays recurse through the same path. eip712Hash joins the domain and
 * message hashes into the final digest, and the other public functions expose single stages of it.
 * Invalid input ends in an exception, never in a partial hash.
 */
#include "app/codec/evm/eip712.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

// Values nest no deeper than this; deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 64;

[[noreturn]] void fail(const std::string& what) {
  throw Error("EIP-712: " + what);
}

// One array level taken off a type name. The element may itself be an array, and length is empty
// for a dynamic one.
struct ArrayType {
  std::string element;
  std::optional<std::size_t> length;
};

// "Foo[2][]" → element "Foo[2]", dynamic.
std::optional<ArrayType> splitArray(std::string_view type) {
  if (type.empty() || type.back() != ']') return std::nullopt;
  // The last bracket belongs to the outermost array, so levels come off from the outside in.
  std::size_t open = type.rfind('[');
  if (open == std::string_view::npos || open == 0)
    fail("malformed type \"" + std::string(type) + "\"");
  ArrayType out{std::string(type.substr(0, open)), std::nullopt};
  std::string_view digits = type.substr(open + 1, type.size() - open - 2);
  if (!digits.empty()) {
    // At most six digits, so the sum below cannot overflow and lengths end at 999999. A leading
    // zero is refused, and with it the length 0.
    if (digits.size() > 6 || digits[0] == '0')
      fail("malformed array length in \"" + std::string(type) + "\"");
    std::size_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') fail("malformed array length in \"" + std::string(type) + "\"");
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    out.length = n;
  }
  return out;
}

// Drops all array levels at once by cutting at the first bracket: "Foo[2][]" gives "Foo".
std::string_view baseType(std::string_view type) {
  std::size_t open = type.find('[');
  return open == std::string_view::npos ? type : type.substr(0, open);
}

// Returns nothing instead of throwing, because a name such as "uintPair" may still be a struct. A
// bare prefix has no width either, so "uint" is not taken as "uint256" here.
std::optional<unsigned> widthSuffix(std::string_view type, std::string_view prefix) {
  if (!type.starts_with(prefix)) return std::nullopt;
  std::string_view digits = type.substr(prefix.size());
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

struct Atomic {
  enum class Kind { Uint, Int, FixedBytes, Address, Bool, Bytes, String } kind;
  unsigned size = 0;
};

// An empty result means the name has to be a struct. Widths are part of the test, so "uint7" is
// looked up as a struct name.
std::optional<Atomic> atomicType(std::string_view type) {
  using K = Atomic::Kind;
  if (type == "address") return Atomic{K::Address};
  if (type == "bool") return Atomic{K::Bool};
  if (type == "bytes") return Atomic{K::Bytes};
  if (type == "string") return Atomic{K::String};
  if (auto n = widthSuffix(type, "uint"); n && *n % 8 == 0 && *n >= 8 && *n <= 256)
    return Atomic{K::Uint, *n};
  if (auto n = widthSuffix(type, "int"); n && *n % 8 == 0 && *n >= 8 && *n <= 256)
    return Atomic{K::Int, *n};
  if (auto n = widthSuffix(type, "bytes"); n && *n >= 1 && *n <= 32)
    return Atomic{K::FixedBytes, *n};
  return std::nullopt;
}

BigInt integerValue(const json& value, std::string_view type) {
  // Tested before the signed case, which also holds for unsigned numbers in this library; reading
  // one above 2^63-1 as int64 would change its value. Fractional numbers match neither test and
  // are refused.
  if (value.is_number_unsigned()) return BigInt(value.get<std::uint64_t>());
  if (value.is_number_integer()) return BigInt(value.get<std::int64_t>());
  if (value.is_string()) return parseIntegerLiteral(value.get_ref<const std::string&>());
  fail("value for " + std::string(type) + " must be an integer or integer text");
}

Bytes hexValue(const json& value, std::string_view type) {
  if (!value.is_string()) fail("value for " + std::string(type) + " must be hex text");
  return fromHex(value.get_ref<const std::string&>());
}

// The argument must be zero or more; negative integers are converted by the caller first.
Hash256 word(const BigInt& nonNegative) {
  return toBigEndian32(U256(nonNegative));
}

// Turns one value into its 32-byte word. Numbers, booleans and addresses sit at the right end and
// bytesN at the left, while bytes and string are replaced by their Keccak-256 hash.
Hash256 encodeAtomic(const Atomic& atomic, std::string_view type, const json& value) {
  using K = Atomic::Kind;
  switch (atomic.kind) {
    case K::Uint: {
      BigInt v = integerValue(value, type);
      if (v < 0 || v >= (BigInt(1) << atomic.size))
        fail("value out of range for " + std::string(type));
      return word(v);
    }
    case K::Int: {
      BigInt v = integerValue(value, type);
      // For int8 this is 128, giving the range -128 to 127.
      BigInt half = BigInt(1) << (atomic.size - 1);
      if (v < -half || v >= half) fail("value out of range for " + std::string(type));
      // Two's complement over the whole word, whatever the declared width: -1 becomes 2^256 - 1,
      // which is 32 bytes of 0xff.
      return word(v < 0 ? BigInt((BigInt(1) << 256) + v) : v);
    }
    case K::FixedBytes: {
      Bytes b = hexValue(value, type);
      // An exact length is required: shorter values are not padded, and the copy below relies on
      // the size being at most 32.
      if (b.size() != atomic.size)
        fail("value for " + std::string(type) + " has " + std::to_string(b.size()) + " bytes");
      Hash256 out{};
      std::copy(b.begin(), b.end(), out.begin());
      return out;
    }
    case K::Address: {
      if (!value.is_string()) fail("value for address must be text");
      Address a = parseAddress(value.get_ref<const std::string&>());
      Hash256 out{};
      // Leaves twelve zero bytes in front of the twenty address bytes.
      std::copy(a.begin(), a.end(), out.begin() + 12);
      return out;
    }
    case K::Bool:
      if (!value.is_boolean()) fail("value for bool must be true or false");
      return word(value.get<bool>() ? 1 : 0);
    case K::Bytes:
      return keccak256(hexValue(value, type));
    case K::String:
      if (!value.is_string()) fail("value for string must be text");
      return keccak256(std::string_view(value.get_ref<const std::string&>()));
  }
  fail("unknown type");
}

// Hashes values against one set of types and keeps the type hashes it has computed, so a struct
// repeated in an array is described only once. It holds the types by reference, so they must
// outlive it and stay unchanged.
class Hasher {
 public:
  explicit Hasher(const Eip712Types& types) : types_(types) {}

  Hash256 hashStruct(std::string_view typeName, const json& value, int depth) {
    auto it = types_.find(typeName);
    if (it == types_.end()) fail("unknown type \"" + std::string(typeName) + "\"");
    if (!value.is_object()) fail("value of " + std::string(typeName) + " must be an object");
    if (depth > kMaxDepth) fail("value nested too deeply");
    Keccak256 h;
    h.update(typeHash(typeName));
    // The declared order of the fields decides the hash; the order of members in the JSON object
    // has no effect.
    for (const auto& field : it->second) {
      // A null member is found here, but no type accepts null, so it fails in encodeField.
      auto member = value.find(field.name);
      if (member == value.end())
        fail("missing value for " + std::string(typeName) + "." + field.name);
      h.update(encodeField(field.type, *member, depth + 1));
    }
    return h.finish();
  }

  // The returned reference stays valid while later types are added, because a std::map does not
  // move its entries.
  const Hash256& typeHash(std::string_view typeName) {
    auto it = typeHashes_.find(typeName);
    if (it == typeHashes_.end())
      it = typeHashes_
               .emplace(std::string(typeName),
                        keccak256(std::string_view(eip712EncodeType(types_, typeName))))
               .first;
    return it->second;
  }

 private:
  // Reduces a field or array element of any type to 32 bytes. A nested struct uses two depth
  // levels, one here and one in hashStruct.
  Hash256 encodeField(std::string_view type, const json& value, int depth) {
    if (depth > kMaxDepth) fail("value nested too deeply");
    if (auto array = splitArray(type)) {
      if (!value.is_array()) fail("value for " + std::string(type) + " must be an array");
      if (array->length && value.size() != *array->length)
        fail("array for " + std::string(type) + " has " + std::to_string(value.size()) +
             " elements");
      // Only the element words are hashed, without a count. For "uint8[2][]" each inner pair is
      // hashed to one word first, and the outer hash runs over those words. An empty array gives
      // the hash of empty input.
      Keccak256 h;
      for (const auto& element : value) h.update(encodeField(array->element, element, depth + 1));
      return h.finish();
    }
    if (auto atomic = atomicType(type)) return encodeAtomic(*atomic, type, value);
    return hashStruct(type, value, depth + 1);
  }

  const Eip712Types& types_;
  std::map<std::string, Hash256, std::less<>> typeHashes_;
};

// Collects the struct and every struct it reaches. Names missing from the map, such as atomic
// types, are passed over. A name is added before its fields are followed, which ends the recursion
// for types that refer to themselves.
void collectDependencies(const Eip712Types& types, std::string_view typeName,
                         std::set<std::string, std::less<>>& found) {
  auto it = types.find(typeName);
  if (it == types.end() || found.count(typeName)) return;
  found.emplace(typeName);
  for (const auto& field : it->second) collectDependencies(types, baseType(field.type), found);
}

const json& member(const json& object, const char* name) {
  if (!object.is_object()) fail("typed data must be a JSON object");
  auto it = object.find(name);
  if (it == object.end()) fail(std::string("typed data has no \"") + name + "\"");
  return *it;
}

// A declared EIP712Domain is used as it stands. Otherwise one is derived from the members present,
// in the fixed order of the table: a domain with chainId and name gives "EIP712Domain(string
// name,uint256 chainId)".
Eip712Types typesWithDomain(const json& typedData) {
  Eip712Types types = parseEip712Types(member(typedData, "types"));
  if (types.count("EIP712Domain")) return types;
  static const std::pair<const char*, const char*> kDomainFields[] = {
      {"name", "string"},
      {"version", "string"},
      {"chainId", "uint256"},
      {"verifyingContract", "address"},
      {"salt", "bytes32"}};
  const json& domain = member(typedData, "domain");
  if (!domain.is_object()) fail("domain must be an object");
  std::vector<Eip712Field> fields;
  for (const auto& [name, type] : kDomainFields)
    if (domain.contains(name) && !domain[name].is_null()) fields.push_back({name, type});
  // A member outside the table would be missing from the derived type and so from the hash; it is
  // refused instead of being dropped silently.
  for (const auto& [key, v] : domain.items()) {
    bool known = false;
    for (const auto& f : kDomainFields) known = known || key == f.first;
    if (!known) fail("unknown domain member \"" + key + "\"");
  }
  types.emplace("EIP712Domain", std::move(fields));
  return types;
}

// Without a stated primaryType, picks the one struct that no other struct refers to: if Mail has
// Person fields, Person is referenced and Mail is the root. References to itself do not count, so
// a recursive type can still be chosen.
std::string primaryTypeOf(const json& typedData, const Eip712Types& types) {
  if (typedData.contains("primaryType")) {
    const json& p = typedData["primaryType"];
    if (!p.is_string()) fail("primaryType must be text");
    return p.get<std::string>();
  }
  std::set<std::string, std::less<>> referenced;
  for (const auto& [name, fields] : types)
    for (const auto& f : fields)
      if (baseType(f.type) != name) referenced.emplace(baseType(f.type));
  std::vector<std::string> roots;
  for (const auto& [name, fields] : types)
    if (name != "EIP712Domain" && !referenced.count(name)) roots.push_back(name);
  // Several unrelated structs leave more than one root, and two that refer to each other may leave
  // none.
  if (roots.size() != 1) fail("primaryType missing and not unique");
  return roots[0];
}

}  // namespace

// Works in two passes, because a field may name a struct that is listed later.
Eip712Types parseEip712Types(const json& types) {
  if (!types.is_object()) fail("types must be an object");
  Eip712Types out;
  for (const auto& [name, fields] : types.items()) {
    if (name.empty() || !fields.is_array()) fail("type \"" + name + "\" must list its fields");
    std::vector<Eip712Field> list;
    std::set<std::string> names;
    for (const auto& f : fields) {
      if (!f.is_object() || !f.contains("name") || !f.contains("type") || !f["name"].is_string() ||
          !f["type"].is_string())
        fail("every field of \"" + name + "\" needs a name and a type");
      Eip712Field field{f["name"].get<std::string>(), f["type"].get<std::string>()};
      // Values are looked up by name, so two fields with one name would both read the same member.
      if (!names.insert(field.name).second)
        fail("duplicate field \"" + field.name + "\" in \"" + name + "\"");
      list.push_back(std::move(field));
    }
    out.emplace(name, std::move(list));
  }
  for (const auto& [name, fields] : out) {
    for (const auto& f : fields) {
      std::string_view type = f.type;
      // The view is cut from f.type, not from array->element, as that string is destroyed at the
      // end of each round. The element is a prefix of the type, so its length is enough.
      while (auto array = splitArray(type))
        type = std::string_view(f.type).substr(0, array->element.size());
      if (!atomicType(type) && !out.count(type))
        fail("unknown type \"" + std::string(type) + "\" in \"" + name + "\"");
    }
  }
  return out;
}

// Writes the named struct first and the structs it depends on after it, in the sorted order of the
// set, for example "Mail(Person from,string contents)Person(string name)". This text is what gets
// hashed, so spacing and order matter.
std::string eip712EncodeType(const Eip712Types& types, std::string_view typeName) {
  std::set<std::string, std::less<>> deps;
  collectDependencies(types, typeName, deps);
  if (!deps.count(typeName)) fail("unknown type \"" + std::string(typeName) + "\"");
  // The struct itself is among the collected names and would otherwise be written twice.
  deps.erase(deps.find(typeName));
  auto describe = [&](std::string_view name) {
    std::string out(name);
    out += '(';
    const auto& fields = types.find(name)->second;
    for (std::size_t i = 0; i < fields.size(); ++i)
      out += (i ? "," : "") + fields[i].type + " " + fields[i].name;
    return out + ")";
  };
  std::string out = describe(typeName);
  for (const auto& d : deps) out += describe(d);
  return out;
}

// Computes the same value as Hasher::typeHash, but without keeping it.
Hash256 eip712TypeHash(const Eip712Types& types, std::string_view typeName) {
  return keccak256(std::string_view(eip712EncodeType(types, typeName)));
}

Hash256 eip712HashStruct(const Eip712Types& types, std::string_view typeName, const json& value) {
  return Hasher(types).hashStruct(typeName, value, 0);
}

Hash256 eip712DomainSeparator(const json& typedData) {
  Eip712Types types = typesWithDomain(typedData);
  return Hasher(types).hashStruct("EIP712Domain", member(typedData, "domain"), 0);
}

Hash256 eip712MessageHash(const json& typedData) {
  Eip712Types types = typesWithDomain(typedData);
  return Hasher(types).hashStruct(primaryTypeOf(typedData, types), member(typedData, "message"), 0);
}

// Hashes 66 bytes: the two prefix bytes, the domain separator, then the message hash. Swapping the
// two hashes would give a different digest.
Hash256 eip712Digest(const Hash256& domainSeparator, const Hash256& messageHash) {
  static constexpr std::uint8_t kPrefix[2] = {0x19, 0x01};
  return Keccak256().update(kPrefix).update(domainSeparator).update(messageHash).finish();
}

Hash256 eip712Hash(const json& typedData) {
  Eip712Types types = typesWithDomain(typedData);
  // One Hasher serves both the domain and the message, so they share the stored type hashes.
  Hasher hasher(types);
  Hash256 domain = hasher.hashStruct("EIP712Domain", member(typedData, "domain"), 0);
  std::string primary = primaryTypeOf(typedData, types);
  // Signing the domain alone: nothing follows the separator.
  if (primary == "EIP712Domain") {
    static constexpr std::uint8_t kPrefix[2] = {0x19, 0x01};
    // This path returns before "message" is read, so the document may leave it out.
    return Keccak256().update(kPrefix).update(domain).finish();
  }
  return eip712Digest(domain, hasher.hashStruct(primary, member(typedData, "message"), 0));
}

}  // namespace pv::codec
