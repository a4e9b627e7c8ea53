/*
 * Converts a TRON raw transaction between JSON and its protobuf bytes, and hashes those bytes into
 * the transaction id. FieldSpec tables describe the supported messages and serve both directions:
 * Encoder walks a table and looks up JSON keys, Decoder walks the parsed fields and looks up their
 * numbers. Both start at kRaw and recurse through message, value and contract, extending a path
 * that error messages quote. Anything the tables do not describe is an error, and Decoder also
 * refuses padded, misordered or explicitly defaulted fields, because the id depends on the exact
 * bytes.
 */
#include "app/codec/tron/tron_transaction.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "app/codec/base58.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::codec {
namespace {

using nlohmann::json;

// How a field's value is written in the node's JSON and on the wire.
enum class Kind {
  Int64,    // JSON integer, varint (negative as ten-byte two's complement)
  Int32,    // same, limited to 32 bits
  Enum,     // JSON name (or number), varint
  Hex,      // JSON hex digits, bytes
  Address,  // JSON hex or base58check, bytes
  Text,     // JSON string, UTF-8 bytes
  Memo,     // JSON hex, or UTF-8 text when visible
  Message,  // JSON object, embedded message
  Contract  // Transaction.Contract, whose parameter depends on its type
};

struct EnumValue {
  std::int64_t value;
  const char* name;
};

// Declared ahead because the two structs refer to each other: a field may point to a message,
// which is itself a span of fields.
struct MessageSpec;

// One row of a message table. Kind::Message needs message set, since both directions dereference
// it unchecked, and Kind::Enum needs enumValues, since a number outside the list is refused.
struct FieldSpec {
  std::uint64_t number;
  const char* name;
  Kind kind;
  bool repeated = false;
  const MessageSpec* message = nullptr;
  std::span<const EnumValue> enumValues = {};
};

// Rows must stand in ascending field number: Encoder::message writes them in table order, and
// OrderCheck refuses anything else on the way back.
struct MessageSpec {
  const char* name;
  std::span<const FieldSpec> fields;
};

constexpr EnumValue kPermissionTypes[] = {{0, "Owner"}, {1, "Witness"}, {2, "Active"}};

const FieldSpec kKeyFields[] = {
    {1, "address", Kind::Address},
    {2, "weight", Kind::Int64},
};
const MessageSpec kKey{"Key", kKeyFields};

const FieldSpec kPermissionFields[] = {
    {1, "type", Kind::Enum, false, nullptr, kPermissionTypes},
    {2, "id", Kind::Int32},
    {3, "permission_name", Kind::Text},
    {4, "threshold", Kind::Int64},
    {5, "parent_id", Kind::Int32},
    {6, "operations", Kind::Hex},
    {7, "keys", Kind::Message, true, &kKey},
};
const MessageSpec kPermission{"Permission", kPermissionFields};

const FieldSpec kTransferFields[] = {
    {1, "owner_address", Kind::Address},
    {2, "to_address", Kind::Address},
    {3, "amount", Kind::Int64},
};
const MessageSpec kTransferContract{"TransferContract", kTransferFields};

const FieldSpec kTriggerFields[] = {
    {1, "owner_address", Kind::Address},  {2, "contract_address", Kind::Address},
    {3, "call_value", Kind::Int64},       {4, "data", Kind::Hex},
    {5, "call_token_value", Kind::Int64}, {6, "token_id", Kind::Int64},
};
const MessageSpec kTriggerSmartContract{"TriggerSmartContract", kTriggerFields};

const FieldSpec kPermissionUpdateFields[] = {
    {1, "owner_address", Kind::Address},
    {2, "owner", Kind::Message, false, &kPermission},
    {3, "witness", Kind::Message, false, &kPermission},
    {4, "actives", Kind::Message, true, &kPermission},
};
const MessageSpec kAccountPermissionUpdateContract{"AccountPermissionUpdateContract",
                                                   kPermissionUpdateFields};

// A field without a row is refused both ways: number 9 stops the decoder, and a name not listed
// here stops the encoder.
const FieldSpec kRawFields[] = {
    {1, "ref_block_bytes", Kind::Hex}, {3, "ref_block_num", Kind::Int64},
    {4, "ref_block_hash", Kind::Hex},  {8, "expiration", Kind::Int64},
    {10, "data", Kind::Memo},          {11, "contract", Kind::Contract, true},
    {14, "timestamp", Kind::Int64},    {18, "fee_limit", Kind::Int64},
};
const MessageSpec kRaw{"Transaction.raw", kRawFields};

struct ContractKind {
  std::int64_t type;
  const char* name;
  const MessageSpec* spec;
};
// Supporting another contract takes a row here and a MessageSpec. The name does double duty, as
// the JSON type and as the end of the type URL.
const ContractKind kContracts[] = {
    {1, "TransferContract", &kTransferContract},
    {31, "TriggerSmartContract", &kTriggerSmartContract},
    {46, "AccountPermissionUpdateContract", &kAccountPermissionUpdateContract},
};
constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/protocol.";

const FieldSpec* fieldByName(const MessageSpec& spec, std::string_view name) {
  for (const auto& f : spec.fields)
    if (name == f.name) return &f;
  return nullptr;
}

const FieldSpec* fieldByNumber(const MessageSpec& spec, std::uint64_t number) {
  for (const auto& f : spec.fields)
    if (f.number == number) return &f;
  return nullptr;
}

ByteView textBytes(const std::string& s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// ---- JSON to bytes ---------------------------------------------------------------------------

std::int64_t jsonInteger(const json& v, const std::string& path) {
  // Tested before is_number_integer, which is also true for unsigned values; without the range
  // check 2^64 - 1 would turn into -1.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Error(path + ": " + std::to_string(u) + " does not fit a signed 64-bit integer");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // A JavaScript number is exact up to 2^53; beyond that the value is already lost.
    double d = v.get<double>();
    // Whole-valued floats pass, so 5.0 is read as 5 while 1.5 is refused. The bound also keeps the
    // cast within range.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0)
      return static_cast<std::int64_t>(d);
    throw Error(path + ": expected an integer, got " + v.dump());
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    std::int64_t out = 0;
    // from_chars must consume the whole string, so "12a", "+12" and " 12" fail, and a number
    // beyond 64 bits sets ec. Strings carry integers above 2^53 without loss.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return out;
  }
  throw Error(path + ": expected an integer, got " + v.dump());
}

// The reference points into v, so it holds only while v is alive and unchanged.
const std::string& jsonString(const json& v, const std::string& path) {
  if (!v.is_string()) throw Error(path + ": expected a string, got " + v.dump());
  return v.get_ref<const std::string&>();
}

Bytes jsonHex(const json& v, const std::string& path) {
  try {
    return fromHex(jsonString(v, path));
  } catch (const Error& e) {
    throw Error(path + ": " + e.what());
  }
}

Bytes jsonAddress(const json& v, const std::string& path) {
  const auto& s = jsonString(v, path);
  std::string_view digits = s;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  // Hex means an even number of digits after an optional 0x. A base58 address beginning with T
  // cannot pass, as T is no hex digit. The prefix is dropped for this test only; fromHex receives
  // the full string.
  bool hex = digits.size() % 2 == 0;
  for (char c : digits) hex = hex && isHexDigit(c);
  if (hex) return fromHex(s);
  try {
    return base58CheckDecode(s);
  } catch (const Error& e) {
    throw Error(path + ": \"" + s + "\" is neither hex nor a base58check address (" + e.what() +
                ")");
  }
}

// Accepts a listed name, a number or a number in a string: for permission types, "Active", 2 and
// "2" all give 2. A string that matches no name goes on to jsonInteger only if it is empty or
// starts with a digit. Numbers must be listed too, so 3 is refused.
std::int64_t jsonEnum(const json& v, std::span<const EnumValue> values, const std::string& path) {
  if (v.is_string()) {
    for (const auto& e : values)
      if (v.get_ref<const std::string&>() == e.name) return e.value;
    if (!v.get_ref<const std::string&>().empty() &&
        std::isdigit(static_cast<unsigned char>(v.get_ref<const std::string&>()[0])) == 0)
      throw Error(path + ": unknown value " + v.dump());
  }
  std::int64_t n = jsonInteger(v, path);
  for (const auto& e : values)
    if (e.value == n) return n;
  throw Error(path + ": unknown value " + v.dump());
}

struct Encoder {
  // Affects only Kind::Memo here; addresses are accepted in either form whatever the flag says.
  bool visible;

  void message(const MessageSpec& spec, const json& obj, const std::string& path, Bytes& out) const;
  void contract(const json& obj, const std::string& path, Bytes& out) const;

  // Zero numbers and empty strings or bytes are left out, as proto3 does for defaults. Embedded
  // messages are written even when empty, so presence survives: an "owner" of {} in a permission
  // update becomes 12 00.
  void value(const FieldSpec& f, const json& v, const std::string& path, Bytes& out) const {
    switch (f.kind) {
      case Kind::Int64:
        // An amount of 1000000 in field 3 becomes 18 C0 84 3D. The cast wraps a negative number to
        // its 64-bit two's complement, so -1 takes ten varint bytes.
        if (auto n = jsonInteger(v, path); n != 0)
          appendVarintField(out, f.number, static_cast<std::uint64_t>(n));
        return;
      case Kind::Int32: {
        auto n = jsonInteger(v, path);
        if (n < std::numeric_limits<std::int32_t>::min() ||
            n > std::numeric_limits<std::int32_t>::max())
          throw Error(path + ": " + std::to_string(n) + " does not fit a 32-bit integer");
        // A negative value stays sign-extended to 64 bits and also takes ten bytes; cutting it to
        // 32 bits first would change the encoding.
        if (n != 0) appendVarintField(out, f.number, static_cast<std::uint64_t>(n));
        return;
      }
      case Kind::Enum:
        if (auto n = jsonEnum(v, f.enumValues, path); n != 0)
          appendVarintField(out, f.number, static_cast<std::uint64_t>(n));
        return;
      case Kind::Hex:
        if (auto b = jsonHex(v, path); !b.empty()) appendBytesField(out, f.number, b);
        return;
      case Kind::Address:
        if (auto b = jsonAddress(v, path); !b.empty()) appendBytesField(out, f.number, b);
        return;
      case Kind::Text:
        if (const auto& s = jsonString(v, path); !s.empty())
          appendBytesField(out, f.number, textBytes(s));
        return;
      case Kind::Memo:
        // The same memo is "hi" when visible and "6869" when not; both become 52 02 68 69.
        if (visible) {
          if (const auto& s = jsonString(v, path); !s.empty())
            appendBytesField(out, f.number, textBytes(s));
        } else if (auto b = jsonHex(v, path); !b.empty()) {
          appendBytesField(out, f.number, b);
        }
        return;
      case Kind::Message: {
        // Built in its own buffer because the length has to be written before the content.
        Bytes inner;
        message(*f.message, v, path, inner);
        appendBytesField(out, f.number, inner);
        return;
      }
      case Kind::Contract: {
        Bytes inner;
        contract(v, path, inner);
        appendBytesField(out, f.number, inner);
        return;
      }
    }
  }
};

void Encoder::message(const MessageSpec& spec, const json& obj, const std::string& path,
                      Bytes& out) const {
  if (!obj.is_object()) throw Error(path + ": expected an object, got " + obj.dump());
  // Checked before any field is written, so a misspelt key raises an error instead of silently
  // dropping out of the transaction.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (!fieldByName(spec, it.key()))
      throw Error(path + ": unknown field \"" + it.key() + "\" in " + spec.name);
  // Ascending field numbers, as the node writes them: the transaction id depends on it.
  for (const auto& f : spec.fields) {
    auto it = obj.find(f.name);
    // A null value counts as absent, even for a field that would otherwise demand a list.
    if (it == obj.end() || it->is_null()) continue;
    std::string fieldPath = path + "." + f.name;
    if (!f.repeated) {
      value(f, *it, fieldPath, out);
      continue;
    }
    if (!it->is_array()) throw Error(fieldPath + ": expected a list, got " + it->dump());
    // An empty list writes nothing. The repeated fields in the tables are all messages or
    // contracts, so each element is written even if empty; a repeated scalar would lose its zeros
    // in value.
    for (std::size_t i = 0; i < it->size(); ++i)
      value(f, (*it)[i], fieldPath + "[" + std::to_string(i) + "]", out);
  }
}

// A string must be a contract name; a number is matched against the type column. The result refers
// to a static table row, so it stays valid.
const ContractKind& contractKindOf(const json& type, const std::string& path) {
  if (type.is_string()) {
    for (const auto& c : kContracts)
      if (type.get_ref<const std::string&>() == c.name) return c;
    throw Error(path + ": unsupported contract type " + type.get_ref<const std::string&>());
  }
  auto n = jsonInteger(type, path);
  for (const auto& c : kContracts)
    if (c.type == n) return c;
  throw Error(path + ": unsupported contract type " + std::to_string(n));
}

// Written by hand, not from a table, because the layout of the parameter depends on the type
// beside it. The type is resolved first, then picks both the expected URL and the spec for the
// value.
void Encoder::contract(const json& obj, const std::string& path, Bytes& out) const {
  if (!obj.is_object()) throw Error(path + ": expected an object, got " + obj.dump());
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key() != "type" && it.key() != "parameter" && it.key() != "Permission_id")
      throw Error(path + ": unknown field \"" + it.key() + "\" in Transaction.Contract");
  // The contains checks must come first: operator[] on a const json object is undefined for a
  // missing key.
  if (!obj.contains("type")) throw Error(path + ": contract has no type");
  const auto& kind = contractKindOf(obj["type"], path + ".type");
  if (!obj.contains("parameter") || !obj["parameter"].is_object())
    throw Error(path + ": contract has no parameter");
  const json& parameter = obj["parameter"];
  for (auto it = parameter.begin(); it != parameter.end(); ++it)
    if (it.key() != "type_url" && it.key() != "value")
      throw Error(path + ".parameter: unknown field \"" + it.key() + "\" in Any");
  std::string typeUrl = std::string(kTypeUrlPrefix) + kind.name;
  // The URL may be missing from the JSON, but if given it must agree with the type. The one
  // written is built from the table either way.
  if (parameter.contains("type_url") &&
      jsonString(parameter["type_url"], path + ".parameter.type_url") != typeUrl)
    throw Error(path + ".parameter.type_url: " + parameter["type_url"].dump() +
                " does not match contract type " + kind.name);
  if (!parameter.contains("value")) throw Error(path + ".parameter: contract has no value");
  Bytes value;
  message(*kind.spec, parameter["value"], path + ".parameter.value", value);

  // A transfer starts with 08 01, then 12 and the length of the Any message, which opens with 0A
  // 2D and the 45-byte URL.
  appendVarintField(out, 1, static_cast<std::uint64_t>(kind.type));
  Bytes any;
  appendBytesField(any, 1, textBytes(typeUrl));
  // A value with no fields set is omitted, matching Decoder::contract, which refuses an explicit
  // empty one.
  if (!value.empty()) appendBytesField(any, 2, value);
  appendBytesField(out, 2, any);
  if (obj.contains("Permission_id") && !obj["Permission_id"].is_null()) {
    // Goes through value to get the 32-bit range check and the omission of 0. It comes last
    // because its number, 5, is the highest in the contract.
    FieldSpec permissionId{5, "Permission_id", Kind::Int32};
    this->value(permissionId, obj["Permission_id"], path + ".Permission_id", out);
  }
}

// ---- bytes to JSON ---------------------------------------------------------------------------

std::vector<ProtoField> fieldsOf(ByteView data, const std::string& path) {
  std::vector<ProtoField> fields;
  try {
    fields = walkProtoFields(data);
  } catch (const Error& e) {
    throw Error(path + ": " + e.what());
  }
  // A padded varint (80 00 for 0) reads the same but hashes differently.
  for (const auto& f : fields) {
    // Rebuilds the shortest possible size from the parsed values, which exposes padding in the
    // tag, the length or the value. For example, 08 85 00 reads as field 1 = 5 with size 3, but 2
    // bytes are enough.
    std::size_t tag = varintSize((f.number << 3) | static_cast<std::uint64_t>(f.wireType));
    std::size_t minimal = f.wireType == WireType::Varint
                              ? tag + varintSize(f.varint)
                              : tag + varintSize(f.payload.size()) + f.payload.size();
    if (f.size != minimal)
      throw Error(path + ": field " + std::to_string(f.number) + " at offset " +
                  std::to_string(f.offset) + " uses a padded varint");
  }
  return fields;
}

// Canonical order: ascending numbers, a repeated field's elements together, the rest once.
struct OrderCheck {
  std::uint64_t last = 0;
  void operator()(const ProtoField& f, bool repeated, const std::string& path) {
    if (f.number < last)
      throw Error(path + ": field " + std::to_string(f.number) + " is out of order");
    if (f.number == last && !repeated)
      throw Error(path + ": field " + std::to_string(f.number) + " appears twice");
    last = f.number;
  }
};

void expectWireType(const ProtoField& f, WireType expected, const std::string& path) {
  if (f.wireType != expected)
    throw Error(path + ": wrong wire type " + std::to_string(static_cast<int>(f.wireType)) +
                " for field " + std::to_string(f.number));
}

[[noreturn]] void explicitDefault(const std::string& path) {
  throw Error(path + ": default value written explicitly (not the node's encoding)");
}

std::int64_t int32Of(const ProtoField& f, const std::string& path) {
  // Reads the varint as signed, so the ten-byte form of -1 gives -1, whereas FFFFFFFF sent as a
  // plain 32-bit pattern is 4294967295 and is refused.
  auto n = static_cast<std::int64_t>(f.varint);
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    throw Error(path + ": " + std::to_string(f.varint) + " does not fit a 32-bit integer");
  return n;
}

std::string utf8Of(ByteView bytes, const std::string& path) {
  // By default the JSON library throws when it serializes a string that is not UTF-8, so bad bytes
  // are reported here with their path.
  if (!isValidUtf8(textOf(bytes))) throw Error(path + ": not UTF-8 text");
  return std::string(bytes.begin(), bytes.end());
}

struct Decoder {
  // Selects base58check for addresses and plain text for the memo; otherwise both come out as hex.
  bool visible;

  json message(const MessageSpec& spec, ByteView data, const std::string& path) const;
  json contract(ByteView data, const std::string& path) const;

  json value(const FieldSpec& f, const ProtoField& pf, const std::string& path) const {
    bool varint = f.kind == Kind::Int64 || f.kind == Kind::Int32 || f.kind == Kind::Enum;
    // Must precede the reads below: a field of the other wire type leaves varint at 0 or payload
    // empty, which would look like a default value.
    expectWireType(pf, varint ? WireType::Varint : WireType::LengthDelimited, path);
    bool scalarBytes = !varint && f.kind != Kind::Message && f.kind != Kind::Contract;
    // Embedded messages are exempt, as Encoder::value writes them even when empty; 12 00 for an
    // "owner" decodes to {}.
    if ((varint && pf.varint == 0) || (scalarBytes && pf.payload.empty())) explicitDefault(path);
    switch (f.kind) {
      case Kind::Int64:
        return static_cast<std::int64_t>(pf.varint);
      case Kind::Int32:
        return int32Of(pf, path);
      case Kind::Enum: {
        // Yields the listed name, which jsonEnum accepts again; a number outside the list is an
        // error, not passed through.
        auto n = int32Of(pf, path);
        for (const auto& e : f.enumValues)
          if (e.value == n) return e.name;
        throw Error(path + ": unknown value " + std::to_string(n));
      }
      case Kind::Hex:
        return toHex(pf.payload);
      case Kind::Address:
        // Bytes of any other length or prefix fall back to hex, a form jsonAddress also reads.
        if (visible && pf.payload.size() == 21 && pf.payload[0] == 0x41)
          return base58CheckEncode(pf.payload);
        return toHex(pf.payload);
      case Kind::Text:
        return utf8Of(pf.payload, path);
      case Kind::Memo:
        // A visible memo must be valid UTF-8 or decoding fails; the hex form takes arbitrary
        // bytes.
        return visible ? json(utf8Of(pf.payload, path)) : json(toHex(pf.payload));
      case Kind::Message:
        return message(*f.message, pf.payload, path);
      case Kind::Contract:
        return contract(pf.payload, path);
    }
    throw Error(path + ": unsupported field");
  }
};

// Walks the bytes, not the table, so fields missing on the wire are missing from the JSON and no
// defaults are filled in.
json Decoder::message(const MessageSpec& spec, ByteView data, const std::string& path) const {
  json obj = json::object();
  OrderCheck order;
  for (const auto& pf : fieldsOf(data, path)) {
    const FieldSpec* f = fieldByNumber(spec, pf.number);
    if (!f) throw Error(path + ": unknown field " + std::to_string(pf.number) + " in " + spec.name);
    order(pf, f->repeated, path);
    std::string fieldPath = path + "." + f->name;
    if (f->repeated) {
      json& list = obj[f->name];
      // The lookup above creates a null entry for the first element. It is turned into a list
      // here, so size() in the path below counts from 0.
      if (list.is_null()) list = json::array();
      list.push_back(value(*f, pf, fieldPath + "[" + std::to_string(list.size()) + "]"));
    } else {
      obj[f->name] = value(*f, pf, fieldPath);
    }
  }
  return obj;
}

// Mirrors Encoder::contract. The first loop only sets the parameter aside; it is decoded once both
// type and parameter are known to be present, because the type selects the spec.
json Decoder::contract(ByteView data, const std::string& path) const {
  const ContractKind* kind = nullptr;
  // Optional, so that a missing parameter differs from an empty one, which fails later for lack of
  // a type_url.
  std::optional<ProtoField> any;
  json obj = json::object();
  OrderCheck order;
  for (const auto& pf : fieldsOf(data, path)) {
    order(pf, false, path);
    switch (pf.number) {
      case 1: {
        expectWireType(pf, WireType::Varint, path + ".type");
        auto n = static_cast<std::int64_t>(pf.varint);
        for (const auto& c : kContracts)
          if (c.type == n) kind = &c;
        if (!kind)
          throw Error(path + ".type: unsupported contract type " + std::to_string(pf.varint));
        obj["type"] = kind->name;
        break;
      }
      case 2:
        expectWireType(pf, WireType::LengthDelimited, path + ".parameter");
        any = pf;
        break;
      case 5:
        expectWireType(pf, WireType::Varint, path + ".Permission_id");
        // Permission_id has no table row, so the default and range checks done in value are
        // repeated here.
        if (pf.varint == 0) explicitDefault(path + ".Permission_id");
        obj["Permission_id"] = int32Of(pf, path + ".Permission_id");
        break;
      default:
        throw Error(path + ": unknown field " + std::to_string(pf.number) +
                    " in Transaction.Contract");
    }
  }
  if (!kind) throw Error(path + ": contract has no type");
  if (!any) throw Error(path + ": contract has no parameter");

  std::string anyPath = path + ".parameter";
  std::string typeUrl = std::string(kTypeUrlPrefix) + kind->name;
  // Stays empty when the Any has no field 2, and message then returns {}, the counterpart of the
  // omission in the encoder.
  ByteView value;
  bool sawTypeUrl = false;
  OrderCheck anyOrder;
  for (const auto& pf : fieldsOf(any->payload, anyPath)) {
    anyOrder(pf, false, anyPath);
    if (pf.number == 1) {
      expectWireType(pf, WireType::LengthDelimited, anyPath + ".type_url");
      if (std::string(pf.payload.begin(), pf.payload.end()) != typeUrl)
        throw Error(anyPath + ".type_url does not match contract type " + kind->name);
      sawTypeUrl = true;
    } else if (pf.number == 2) {
      expectWireType(pf, WireType::LengthDelimited, anyPath + ".value");
      if (pf.payload.empty()) explicitDefault(anyPath + ".value");
      value = pf.payload;
    } else {
      throw Error(anyPath + ": unknown field " + std::to_string(pf.number) + " in Any");
    }
  }
  // The URL is required on the wire, although the JSON given to the encoder may leave it out.
  if (!sawTypeUrl) throw Error(anyPath + ": contract parameter has no type_url");
  obj["parameter"] = {{"type_url", typeUrl},
                      {"value", message(*kind->spec, value, anyPath + ".value")}};
  return obj;
}

}  // namespace

// The flag must match how the JSON was written: with the wrong one, a hex memo would be stored as
// its literal digits, or a text memo parsed as hex.
Bytes encodeTronRawData(const json& rawData, bool visible) {
  Bytes out;
  Encoder{visible}.message(kRaw, rawData, "raw_data", out);
  return out;
}

json decodeTronRawData(ByteView raw, bool visible) {
  return Decoder{visible}.message(kRaw, raw, "raw_data");
}

Hash256 tronTxId(ByteView raw) {
  // A single SHA-256 over exactly these bytes, with no parsing or normalizing first, so a
  // difference in encoding alone gives another id.
  return sha256(raw);
}

}  // namespace pv::codec
