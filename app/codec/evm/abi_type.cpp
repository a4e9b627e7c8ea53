/*
 * Reads the text of an ABI type into a tree of AbiType nodes by recursive descent, and answers
 * layout questions about that tree. parseAbiType runs a TypeParser over the whole text; parseType
 * handles tuples and array suffixes and hands plain names to elementary. The parser measures each
 * node with isDynamic and headSize as it finishes it, so children have passed the size bound
 * before their parent is measured. canonical goes the other way and writes a tree back as text.
 */
#include "app/codec/evm/abi_type.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/error.hpp"

namespace pv::codec {
namespace {

// Bounds that keep a hostile type string from describing gigabytes of static data or a
// recursion deeper than any real contract uses.
constexpr std::size_t kMaxStaticSize = std::size_t{1} << 24;
constexpr int kMaxDepth = 32;

// A cursor over the text, used for one parseAll call. The text is only viewed, so it must outlive
// the parser. parseType leaves pos_ just past what it read.
class TypeParser {
 public:
  explicit TypeParser(std::string_view text) : text_(text) {}

  AbiType parseAll() {
    AbiType t = parseType(0);
    // Reading stops at the first character that cannot continue the type, so "uint256 x" ends at
    // the space and is refused here.
    if (pos_ != text_.size()) fail();
    return t;
  }

 private:
  [[noreturn]] void fail() const { throw Error("invalid ABI type \"" + std::string(text_) + "\""); }

  AbiType parseType(int depth) {
    if (depth > kMaxDepth) fail();
    AbiType t;
    // Skips the five letters but not the parenthesis, which the tuple branch below expects to
    // find.
    if (text_.substr(pos_).starts_with("tuple(")) pos_ += 5;
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      t.kind = AbiType::Kind::Tuple;
      if (pos_ < text_.size() && text_[pos_] == ')') fail();  // an empty tuple has no encoding
      while (true) {
        t.components.push_back(parseType(depth + 1));
        if (pos_ >= text_.size()) fail();
        if (text_[pos_] == ')') break;
        if (text_[pos_] != ',') fail();
        ++pos_;
      }
      ++pos_;
    } else {
      std::size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])))) ++pos_;
      t = elementary(text_.substr(start, pos_ - start));
    }
    // Each suffix wraps what was read so far, so the last bracket is the outermost array:
    // "uint8[2][]" is a dynamic array of uint8[2].
    while (pos_ < text_.size() && text_[pos_] == '[') {
      if (++depth > kMaxDepth) fail();
      ++pos_;
      AbiType array;
      array.kind = AbiType::Kind::Array;
      std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != ']') fail();
      // Empty brackets leave length unset, which marks a dynamic array; "[0]" fails the minimum of
      // 1.
      if (pos_ > start) array.length = number(text_.substr(start, pos_ - start), 1, kMaxStaticSize);
      ++pos_;
      array.components.push_back(std::move(t));
      t = std::move(array);
    }
    // For example, uint256[524288] takes exactly 2^24 bytes and passes, while one more element is
    // refused. A dynamic type skips the test, as its head is one word.
    if (!t.isDynamic() && t.headSize() > kMaxStaticSize) fail();
    return t;
  }

  std::size_t number(std::string_view digits, std::size_t min, std::size_t max) const {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) fail();
    std::size_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || v < min || v > max) fail();
    return v;
  }

  AbiType elementary(std::string_view name) const {
    AbiType t;
    if (name == "address") {
      t.kind = AbiType::Kind::Address;
    } else if (name == "bool") {
      t.kind = AbiType::Kind::Bool;
    } else if (name == "string") {
      t.kind = AbiType::Kind::String;
    } else if (name == "bytes") {
      t.kind = AbiType::Kind::Bytes;
    } else if (name.starts_with("bytes")) {
      t.kind = AbiType::Kind::FixedBytes;
      t.size = static_cast<unsigned>(number(name.substr(5), 1, 32));
    } else if (name.starts_with("uint") || name.starts_with("int")) {
      bool isSigned = name[0] == 'i';
      t.kind = isSigned ? AbiType::Kind::Int : AbiType::Kind::Uint;
      std::string_view bits = name.substr(isSigned ? 3 : 4);
      t.size = bits.empty() ? 256 : static_cast<unsigned>(number(bits, 8, 256));
      if (t.size % 8 != 0) fail();
    } else {
      fail();
    }
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool AbiType::isDynamic() const {
  switch (kind) {
    case Kind::Bytes:
    case Kind::String:
      return true;
    case Kind::Array:
      return !length || components[0].isDynamic();
    case Kind::Tuple:
      for (const auto& c : components)
        if (c.isDynamic()) return true;
      return false;
    default:
      return false;
  }
}

std::size_t AbiType::headSize() const {
  if (isDynamic()) return 32;
  if (kind == Kind::Array) {
    // Must not be zero, as it divides below; parsed types guarantee this because an empty tuple is
    // refused.
    std::size_t element = components[0].headSize();
    // Saturate instead of wrapping; the parser refuses anything above its bound.
    return *length > kMaxStaticSize / element ? kMaxStaticSize + 1 : *length * element;
  }
  if (kind == Kind::Tuple) {
    std::size_t total = 0;
    // Clamped after each addition, so the sum stays at one past the bound however many components
    // follow.
    for (const auto& c : components) total = std::min(total + c.headSize(), kMaxStaticSize + 1);
    return total;
  }
  return 32;
}

// Recurses through the components: "tuple(uint,address)[2]" comes back as "(uint256,address)[2]".
std::string AbiType::canonical() const {
  switch (kind) {
    case Kind::Uint:
      return "uint" + std::to_string(size);
    case Kind::Int:
      return "int" + std::to_string(size);
    case Kind::Address:
      return "address";
    case Kind::Bool:
      return "bool";
    case Kind::FixedBytes:
      return "bytes" + std::to_string(size);
    case Kind::Bytes:
      return "bytes";
    case Kind::String:
      return "string";
    case Kind::Array:
      return components[0].canonical() + "[" + (length ? std::to_string(*length) : "") + "]";
    case Kind::Tuple: {
      std::string out = "(";
      for (std::size_t i = 0; i < components.size(); ++i)
        out += (i ? "," : "") + components[i].canonical();
      return out + ")";
    }
  }
  return {};
}

AbiType parseAbiType(std::string_view text) {
  return TypeParser(text).parseAll();
}

}  // namespace pv::codec
