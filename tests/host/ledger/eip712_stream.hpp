/*
 * Turns an EIP-712 document into a list of APDUs, ready to send in order. The constructor does all
 * the work: it emits the struct definitions first, then the domain's values, then the message's.
 * Values are found by walking the definitions recursively, with arrays and nested structs unfolded
 * down to single fields. The document is held by reference and read during construction, while the
 * finished list is a copy that stands on its own.
 */
#pragma once
// Typed data as the APDU stream of the Ethereum app's full EIP-712 implementation: what a host
// sends, built here independently of the simulator that rebuilds it.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/codec/bigint.hpp"
#include "app/codec/hex.hpp"

namespace pv::test {

class Eip712Stream {
 public:
  explicit Eip712Stream(const nlohmann::json& typedData) : d_(typedData) {
    for (const auto& [name, fields] : d_["types"].items()) {  // object keys iterate sorted
      apdu(0x1A, 0x00, 0x00, bytes(name));
      for (const auto& f : fields) apdu(0x1A, 0x00, 0xFF, descriptor(f["type"], f["name"]));
    }
    root("EIP712Domain", d_["domain"]);
    root(d_["primaryType"], d_["message"]);
  }

  std::vector<codec::Bytes> apdus;

 private:
  // A field type split into its element type and array dimensions: "uint8[2][]" becomes base
  // "uint8" with levels "2" and "".
  struct Type {
    std::string base;
    std::vector<std::string> levels;  // "" dynamic, else the fixed length; innermost first
  };

  static codec::Bytes bytes(const std::string& s) { return codec::Bytes(s.begin(), s.end()); }

  static Type parse(std::string t) {
    Type out;
    // Strips dimensions from the right and puts each in front, which leaves the innermost first. A
    // base name must remain, as back() needs a non-empty string.
    while (t.back() == ']') {
      const auto open = t.rfind('[');
      out.levels.insert(out.levels.begin(), t.substr(open + 1, t.size() - open - 2));
      t.resize(open);
    }
    out.base = t;
    return out;
  }

  bool isStruct(const std::string& base) const { return d_["types"].contains(base); }

  // Encodes one field definition as a kind byte with flags, then the struct name or byte size if
  // there is one, the array levels and the field name. "uint256 value" becomes 42 20 05 followed
  // by the five letters.
  codec::Bytes descriptor(const std::string& type, const std::string& name) const {
    const Type t = parse(type);
    std::uint8_t kind;
    codec::Bytes extra;
    int size = -1;
    // Structs are tested first, so one whose name begins with "int" or "bytes" is not taken for a
    // built-in type.
    if (isStruct(t.base)) {
      kind = 0;
      extra.push_back(static_cast<std::uint8_t>(t.base.size()));
      extra.insert(extra.end(), t.base.begin(), t.base.end());
    } else if (t.base.starts_with("uint")) {
      kind = 2, size = std::stoi(t.base.substr(4)) / 8;
    } else if (t.base.starts_with("int")) {
      kind = 1, size = std::stoi(t.base.substr(3)) / 8;
    } else if (t.base == "address") {
      kind = 3;
    } else if (t.base == "bool") {
      kind = 4;
    } else if (t.base == "string") {
      kind = 5;
    } else if (t.base == "bytes") {
      kind = 7;
    } else {
      // Reached by the fixed-size types: "bytes32" gives size 32. A type that is none of the known
      // ones ends here too, and stoi or substr throws unless a number follows its fifth character.
      kind = 6, size = std::stoi(t.base.substr(5));
    }
    // Bit 0x80 announces array levels and bit 0x40 a size byte; each must match what is appended
    // below.
    codec::Bytes out{
        static_cast<std::uint8_t>(kind | (t.levels.empty() ? 0 : 0x80) | (size >= 0 ? 0x40 : 0))};
    out.insert(out.end(), extra.begin(), extra.end());
    if (size >= 0) out.push_back(static_cast<std::uint8_t>(size));
    if (!t.levels.empty()) {
      out.push_back(static_cast<std::uint8_t>(t.levels.size()));
      // A dynamic level is a 0 and a fixed one is a 1 with its length, so "uint8[2][]" gives 02 01
      // 02 00.
      for (const auto& l : t.levels) {
        if (l.empty())
          out.push_back(0);
        else
          out.insert(out.end(), {1, static_cast<std::uint8_t>(std::stoi(l))});
      }
    }
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return out;
  }

  void root(const std::string& name, const nlohmann::json& value) {
    apdu(0x1C, 0x00, 0x00, bytes(name));
    walkStruct(name, value);
  }

  void walkStruct(const std::string& name, const nlohmann::json& value) {
    // The order comes from the type definition, because the keys of the JSON value are sorted by
    // name. The value must contain each defined field.
    for (const auto& f : d_["types"][name])
      walk(parse(f["type"]), value[f["name"].get<std::string>()]);
  }

  // The type is taken by value because each array level removes its outermost dimension before
  // walking the elements. An empty array sends its count of 0 and nothing more.
  void walk(Type t, const nlohmann::json& value) {
    if (!t.levels.empty()) {
      apdu(0x1C, 0x00, 0x0F, {static_cast<std::uint8_t>(value.size())});
      t.levels.pop_back();
      for (const auto& element : value) walk(t, element);
      return;
    }
    if (isStruct(t.base)) return walkStruct(t.base, value);
    codec::Bytes v = atomic(t.base, value);
    // The two-byte big-endian length is part of the chunked data: 300 bytes become 302, sent as
    // 255 with P1 0x01 and 47 with P1 0x00. An empty value still sends its two length bytes.
    codec::Bytes data{static_cast<std::uint8_t>(v.size() >> 8),
                      static_cast<std::uint8_t>(v.size())};
    data.insert(data.end(), v.begin(), v.end());
    for (std::size_t offset = 0; offset < data.size(); offset += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - offset);
      const bool last = offset + n == data.size();
      apdu(0x1C, last ? 0x00 : 0x01, 0xFF,
           codec::Bytes(data.begin() + offset, data.begin() + offset + n));
    }
  }

  static codec::Bytes atomic(const std::string& base, const nlohmann::json& v) {
    if (base == "bool") return {static_cast<std::uint8_t>(v.get<bool>() ? 1 : 0)};
    if (base == "string") return bytes(v.get<std::string>());
    if (base == "address" || base.starts_with("bytes")) {
      auto b = codec::fromHex(v.get<std::string>());
      // bytesN is cut to N bytes if the text holds more; a shorter value is not padded.
      if (base != "address" && base != "bytes")
        b.resize(std::min<std::size_t>(b.size(), std::stoul(base.substr(5))));
      return b;
    }
    codec::BigInt n = v.is_string() ? codec::parseIntegerLiteral(v.get<std::string>())
                                    : codec::BigInt(v.get<long long>());
    // Negative numbers become two's complement at the full width of the type: -2 as int16 is 65536
    // - 2, sent as FF FE.
    if (n < 0) {
      const int size = std::stoi(base.substr(3)) / 8;
      n += codec::BigInt(1) << (8 * size);
      codec::Bytes out(size);
      for (int i = size - 1; i >= 0; --i, n >>= 8) out[i] = static_cast<std::uint8_t>(n & 0xFF);
      return out;
    }
    // Other numbers use as few bytes as they need, so 11155111 is AA 36 A7. Zero needs its own
    // case because the loop below would give no bytes for it.
    if (n == 0) return {0};
    codec::Bytes out;
    for (; n > 0; n >>= 8) out.insert(out.begin(), static_cast<std::uint8_t>(n & 0xFF));
    return out;
  }

  // The length field is one byte, so data must not exceed 255 bytes. walk splits values to fit;
  // names and descriptors are sent whole.
  void apdu(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const codec::Bytes& data) {
    codec::Bytes a{0xE0, ins, p1, p2, static_cast<std::uint8_t>(data.size())};
    a.insert(a.end(), data.begin(), data.end());
    apdus.push_back(std::move(a));
  }

  const nlohmann::json& d_;
};

}  // namespace pv::test
