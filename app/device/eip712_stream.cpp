/*
 * Translates typed data in JSON into two lists of APDUs, one describing the struct types and one
 * carrying the values. Type strings are parsed into a kind, a size and array levels; the
 * definitions encode these as field descriptors, while the values are walked recursively in the
 * order the types declare their fields. The two lists have to agree on that order, because a value
 * is sent without its field name. Malformed input throws while the lists are being built, so a
 * caller that builds both first has sent nothing by then.
 */
#include "app/device/eip712_stream.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip712.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::device {
namespace {

using nlohmann::json;

constexpr std::uint8_t kInsDefinition = 0x1A;
constexpr std::uint8_t kInsImplementation = 0x1C;
// P2 tells what the data holds: a struct name, an array's element count, or a field's descriptor
// or value.
constexpr std::uint8_t kP2Root = 0x00;
constexpr std::uint8_t kP2Array = 0x0F;
constexpr std::uint8_t kP2Field = 0xFF;

[[noreturn]] void fail(const std::string& what) {
  throw Error("EIP-712: " + what);
}

// These numbers go to the device as the low bits of the descriptor's type byte, so they must not
// be reordered.
enum class Kind : std::uint8_t {
  Custom = 0,
  Int = 1,
  Uint = 2,
  Address = 3,
  Bool = 4,
  String = 5,
  FixedBytes = 6,
  Bytes = 7
};

// For "uint8[2][]" the base is "uint8", the kind Uint, the size 1 and the levels are 2 followed by
// none. Kinds without a written width keep size 0.
struct ParsedType {
  std::string base;
  Kind kind = Kind::Custom;
  unsigned size = 0;                               // bytes of intN/uintN and bytesN
  std::vector<std::optional<std::size_t>> levels;  // in written order; none = dynamic
};

// Accepts one to three digits after the prefix, which keeps the number at 999 or below. "uint256"
// with prefix "uint" gives 256; a bare "uint" and "uint8x" give nothing.
std::optional<unsigned> suffixNumber(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 3)
    return std::nullopt;
  unsigned n = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

ParsedType parseType(std::string_view type) {
  ParsedType t;
  std::size_t open = type.find('[');
  t.base = std::string(type.substr(0, open));
  while (open != std::string_view::npos) {
    std::size_t close = type.find(']', open);
    if (close == std::string_view::npos) fail("malformed type \"" + std::string(type) + "\"");
    std::string_view digits = type.substr(open + 1, close - open - 1);
    if (digits.empty()) {
      t.levels.push_back(std::nullopt);
    } else {
      std::size_t n = 0;
      for (char c : digits) {
        // Testing n before each further digit stops a long digit run early, so n cannot overflow;
        // the exact limit is checked after the loop.
        if (c < '0' || c > '9' || n > 255)
          fail("malformed array length in \"" + std::string(type) + "\"");
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (n > 255) fail("array length above 255 in \"" + std::string(type) + "\"");
      t.levels.push_back(n);
    }
    // Behind a closing bracket the type must either end or open another level, so "uint8[2]x" is
    // refused.
    open = close + 1 < type.size() ? close + 1 : std::string_view::npos;
    if (open != std::string_view::npos && type[open] != '[')
      fail("malformed type \"" + std::string(type) + "\"");
  }
  // A base that matches no branch stays Custom and is taken for a struct name. That includes a
  // bare "uint" and "uint7", which then fail as unknown types when values are walked, unless a
  // struct has that name.
  const std::string_view b = t.base;
  if (b == "address") {
    t.kind = Kind::Address;
  } else if (b == "bool") {
    t.kind = Kind::Bool;
  } else if (b == "string") {
    t.kind = Kind::String;
  } else if (b == "bytes") {
    t.kind = Kind::Bytes;
  } else if (auto n = suffixNumber(b, "uint"); n && *n % 8 == 0 && *n >= 8 && *n <= 256) {
    t.kind = Kind::Uint;
    t.size = *n / 8;
  } else if (auto n = suffixNumber(b, "int"); n && *n % 8 == 0 && *n >= 8 && *n <= 256) {
    t.kind = Kind::Int;
    t.size = *n / 8;
  } else if (auto n = suffixNumber(b, "bytes"); n && *n >= 1 && *n <= 32) {
    t.kind = Kind::FixedBytes;
    t.size = *n;
  }
  return t;
}

// The length goes into a single byte, hence the limit of 255.
void appendShortText(codec::Bytes& out, std::string_view text) {
  if (text.size() > 255) fail("name longer than 255 bytes: " + std::string(text));
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Apdu apdu(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, codec::Bytes data) {
  Apdu a;
  a.ins = ins;
  a.p1 = p1;
  a.p2 = p2;
  a.data = std::move(data);
  return a;
}

// The name has no length byte in front and is not split, so it must fit into one APDU.
Apdu nameApdu(std::uint8_t ins, std::string_view name) {
  if (name.size() > kMaxApduData) fail("struct name too long: " + std::string(name));
  return apdu(ins, 0x00, kP2Root, codec::Bytes(name.begin(), name.end()));
}

// Needs a value of zero or more. Each pass puts the lowest byte in front of the earlier ones: 258
// gives 02 first, then 01 02.
codec::Bytes minimalBigEndian(codec::BigInt v) {
  codec::Bytes out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<std::uint8_t>(static_cast<unsigned>(v & 0xFF)));
    v >>= 8;
  }
  if (out.empty()) out.push_back(0x00);
  return out;
}

// Hex digits as given, an odd count read with a leading zero.
codec::Bytes hexAsGiven(std::string_view text) {
  std::string digits(text.substr(2));
  if (digits.size() % 2) digits.insert(digits.begin(), '0');
  return codec::fromHex(digits);
}

codec::Bytes integerBytes(const ParsedType& t, const json& value) {
  codec::BigInt v;
  // The unsigned test comes first because the JSON library also reports unsigned numbers as
  // integers, and values above the signed 64-bit range would not survive the second branch.
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    v = value.get<std::int64_t>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Hex text bypasses the number conversion, so its leading zeros are kept: "0x0001" is sent as
    // 00 01, whereas the decimal text "1" is sent as 01.
    if (text.starts_with("0x") || text.starts_with("0X")) return hexAsGiven(text);
    v = codec::parseBigInt(text);
  } else {
    fail("value for " + t.base + " must be an integer or integer text");
  }
  // Adding 2 to the power of the bit width gives the two's complement: -1 as int8 becomes 256 - 1
  // = 255, sent as FF, and as int256 it becomes 32 bytes of FF.
  if (v < 0) v += codec::BigInt(1) << (t.size * 8);
  return minimalBigEndian(v);
}

codec::Bytes hexBytes(const ParsedType& t, const json& value) {
  if (!value.is_string()) fail("value for " + t.base + " must be hex text");
  return codec::fromHex(value.get_ref<const std::string&>());
}

// Appends to the caller's list and holds references only, so the types and the list must outlive
// the walker.
class Walker {
 public:
  Walker(const codec::Eip712Types& types, std::vector<Apdu>& out) : types_(types), out_(out) {}

  void structValues(const std::string& name, const json& value, int depth) {
    // Bounds the recursion for types that contain themselves. A struct directly inside a struct
    // adds two, one for the field and one for the struct, so levels 0, 2, 4 up to 64 pass and 66
    // fails.
    if (depth > 64) fail("value nested too deeply");
    auto it = types_.find(name);
    if (it == types_.end()) fail("unknown type \"" + name + "\"");
    if (!value.is_object()) fail("value of " + name + " must be an object");
    // The declared order drives the walk, not the order of the JSON members, because the
    // definitions were sent in declared order.
    for (const auto& field : it->second) {
      auto member = value.find(field.name);
      if (member == value.end()) fail("missing value for " + name + "." + field.name);
      fieldValue(field.type, *member, depth + 1);
    }
  }

 private:
  void fieldValue(std::string_view type, const json& value, int depth) {
    if (type.ends_with("]")) {
      // The last bracket pair is the outermost array. For "uint8[2][]" and [[1,2],[3,4]] this
      // sends the count 2, then the count 2 with the values 1 and 2, then the count 2 with 3 and
      // 4.
      std::size_t open = type.rfind('[');
      if (!value.is_array()) fail("value for " + std::string(type) + " must be an array");
      if (value.size() > 255) fail("array for " + std::string(type) + " longer than 255");
      out_.push_back(apdu(kInsImplementation, 0x00, kP2Array,
                          codec::Bytes{static_cast<std::uint8_t>(value.size())}));
      for (const auto& element : value) fieldValue(type.substr(0, open), element, depth + 1);
      return;
    }
    ParsedType t = parseType(type);
    if (t.kind == Kind::Custom) {
      structValues(t.base, value, depth + 1);
      return;
    }
    for (auto& a : eip712ValueApdus(eip712AtomicValue(type, value))) out_.push_back(std::move(a));
  }

  const codec::Eip712Types& types_;
  std::vector<Apdu>& out_;
};

// Returns a reference into `typedData`, which must outlive its use. The check has to come first,
// since reading a missing key of a constant JSON object is undefined.
const json& member(const json& typedData, const char* name) {
  if (!typedData.is_object() || !typedData.contains(name))
    fail(std::string("typed data has no \"") + name + "\"");
  return typedData[name];
}

}  // namespace

// "uint256" named "amount" gives 42 (kind 2 with the size bit), 20 (32 bytes), 06 and the name.
// "address[]" named "to" gives 83, one level 01, its dynamic mark 00, 02 and the name.
codec::Bytes eip712FieldDescriptor(std::string_view type, std::string_view name) {
  ParsedType t = parseType(type);
  std::uint8_t desc = static_cast<std::uint8_t>(t.kind);
  if (!t.levels.empty()) desc |= 0x80;
  const bool sized = t.kind == Kind::Int || t.kind == Kind::Uint || t.kind == Kind::FixedBytes;
  if (sized) desc |= 0x40;
  codec::Bytes out{desc};
  if (t.kind == Kind::Custom) appendShortText(out, t.base);
  if (sized) out.push_back(static_cast<std::uint8_t>(t.size));
  if (!t.levels.empty()) {
    out.push_back(static_cast<std::uint8_t>(t.levels.size()));
    for (const auto& level : t.levels) {
      if (level) {
        out.push_back(0x01);
        out.push_back(static_cast<std::uint8_t>(*level));
      } else {
        out.push_back(0x00);
      }
    }
  }
  appendShortText(out, name);
  return out;
}

codec::Bytes eip712AtomicValue(std::string_view type, const json& value) {
  ParsedType t = parseType(type);
  switch (t.kind) {
    case Kind::Int:
    case Kind::Uint:
      return integerBytes(t, value);
    case Kind::Address:
      return hexBytes(t, value);
    case Kind::Bool:
      if (!value.is_boolean()) fail("value for bool must be true or false");
      return codec::Bytes{static_cast<std::uint8_t>(value.get<bool>() ? 1 : 0)};
    case Kind::String: {
      if (!value.is_string()) fail("value for string must be text");
      const auto& s = value.get_ref<const std::string&>();
      return codec::Bytes(s.begin(), s.end());
    }
    case Kind::FixedBytes: {
      codec::Bytes b = hexBytes(t, value);
      if (b.size() > t.size) b.resize(t.size);
      return b;
    }
    case Kind::Bytes:
      return hexBytes(t, value);
    // A struct has no single value of its own; it leaves the switch and fails below.
    case Kind::Custom:
      break;
  }
  fail("\"" + std::string(type) + "\" is not an atomic type");
}

// A value of 300 bytes gets the prefix 01 2C, making 302 bytes: a piece of 255 with P1 01 and one
// of 47 with P1 00. An empty value still sends one APDU holding the length 00 00.
std::vector<Apdu> eip712ValueApdus(const codec::Bytes& value) {
  if (value.size() > 0xFFFF) fail("value longer than 65535 bytes");
  codec::Bytes prefixed;
  prefixed.reserve(value.size() + 2);
  prefixed.push_back(static_cast<std::uint8_t>(value.size() >> 8));
  prefixed.push_back(static_cast<std::uint8_t>(value.size()));
  prefixed.insert(prefixed.end(), value.begin(), value.end());
  std::vector<Apdu> out;
  for (std::size_t at = 0; at < prefixed.size(); at += kMaxApduData) {
    const std::size_t n = std::min(kMaxApduData, prefixed.size() - at);
    const bool last = at + n == prefixed.size();
    out.push_back(apdu(kInsImplementation, last ? 0x00 : 0x01, kP2Field,
                       codec::Bytes(prefixed.begin() + at, prefixed.begin() + at + n)));
  }
  return out;
}

std::vector<Apdu> eip712StructDefinitions(const json& typedData) {
  const auto types = codec::parseEip712Types(member(typedData, "types"));
  std::vector<Apdu> out;
  for (const auto& [name, fields] : types) {  // the map keeps names in ascending order
    out.push_back(nameApdu(kInsDefinition, name));
    for (const auto& field : fields)
      out.push_back(
          apdu(kInsDefinition, 0x00, kP2Field, eip712FieldDescriptor(field.type, field.name)));
  }
  return out;
}

// Each root name goes out ahead of its values, so the device knows which struct the following
// values fill.
std::vector<Apdu> eip712StructImplementation(const json& typedData) {
  const auto types = codec::parseEip712Types(member(typedData, "types"));
  if (!types.count("EIP712Domain")) fail("typed data has no EIP712Domain type");
  const json& primary = member(typedData, "primaryType");
  if (!primary.is_string()) fail("primaryType must be text");
  std::vector<Apdu> out;
  Walker walker(types, out);
  out.push_back(nameApdu(kInsImplementation, "EIP712Domain"));
  walker.structValues("EIP712Domain", member(typedData, "domain"), 0);
  out.push_back(nameApdu(kInsImplementation, primary.get<std::string>()));
  walker.structValues(primary.get<std::string>(), member(typedData, "message"), 0);
  return out;
}

}  // namespace pv::device
