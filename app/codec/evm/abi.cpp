/*
 * Converts between typed values and contract ABI bytes, and parses human-readable signatures into
 * the type lists that drive both directions. Encoding recurses between encodeValue and
 * encodeSequence, which lays out a fixed-size head followed by a tail. Decoder mirrors this with
 * value and sequence, and keeps one read budget for a whole decode. The function and event helpers
 * hash a signature's canonical text into a selector or topic, and check it before decoding any
 * argument. Malformed input is reported by throwing Error.
 */
#include "app/codec/evm/abi.hpp"

#include <algorithm>
#include <cctype>

#include "app/codec/keccak.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::codec {
namespace {

using Kind = AbiType::Kind;

[[noreturn]] void wrongValue(const AbiType& type, const std::string& what) {
  throw Error("ABI value for " + type.canonical() + " " + what);
}

const BigInt& twoPow256() {
  static const BigInt v = BigInt(1) << 256;
  return v;
}

// Requires a value from 0 up to 2^256 - 1; callers do their range checks or sign conversion first.
void appendWord(Bytes& out, const BigInt& nonNegative) {
  Hash256 word = toBigEndian32(U256(nonNegative));
  out.insert(out.end(), word.begin(), word.end());
}

// Pads on the right to a multiple of 32: 5 bytes gain 27 zeros, while 0 or 32 bytes gain none.
void appendPadded(Bytes& out, ByteView data) {
  out.insert(out.end(), data.begin(), data.end());
  out.resize(out.size() + (32 - data.size() % 32) % 32, 0);
}

void encodeValue(const AbiType& type, const AbiValue& value, Bytes& out);

// Exactly one of sameType (array elements) and types (tuple members) is set. With types, the
// caller must have checked that the counts match. For (uint256, string) the head is 64 bytes: the
// number, then the offset 64, where the tail starts with the string's length.
void encodeSequence(const AbiType* sameType, const std::vector<AbiType>* types,
                    const AbiValue::List& values, Bytes& out) {
  auto typeAt = [&](std::size_t i) -> const AbiType& { return sameType ? *sameType : (*types)[i]; };
  std::size_t headSize = 0;
  // The full head size is needed before the first offset can be written, because offsets count
  // from the start of the head.
  for (std::size_t i = 0; i < values.size(); ++i) headSize += typeAt(i).headSize();
  Bytes head, tail;
  head.reserve(headSize);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const AbiType& t = typeAt(i);
    if (t.isDynamic()) {
      // Written before the element is encoded, while tail.size() is still the position where it
      // will begin.
      appendWord(head, BigInt(headSize + tail.size()));
      encodeValue(t, values[i], tail);
    } else {
      encodeValue(t, values[i], head);
    }
  }
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
}

void encodeValue(const AbiType& type, const AbiValue& value, Bytes& out) {
  switch (type.kind) {
    case Kind::Uint: {
      const BigInt& v = value.asInteger();
      // uint8 takes 0 to 255. Checking here matters because the word itself would hold far larger
      // values.
      if (v < 0 || v >= (BigInt(1) << type.size)) wrongValue(type, "out of range: " + v.str());
      appendWord(out, v);
      return;
    }
    case Kind::Int: {
      const BigInt& v = value.asInteger();
      BigInt half = BigInt(1) << (type.size - 1);
      if (v < -half || v >= half) wrongValue(type, "out of range: " + v.str());
      // Negative numbers become two's complement over the full word: -1 is written as 2^256 - 1,
      // that is 32 bytes of ff.
      appendWord(out, v < 0 ? BigInt(twoPow256() + v) : v);
      return;
    }
    case Kind::Address: {
      // Addresses are padded on the left, unlike fixed bytes, which are padded on the right.
      out.resize(out.size() + 12, 0);
      const Address& a = value.asAddress();
      out.insert(out.end(), a.begin(), a.end());
      return;
    }
    case Kind::Bool:
      appendWord(out, value.asBool() ? 1 : 0);
      return;
    case Kind::FixedBytes: {
      const Bytes& b = value.asBytes();
      if (b.size() != type.size) wrongValue(type, "has " + std::to_string(b.size()) + " bytes");
      appendPadded(out, b);
      return;
    }
    case Kind::Bytes: {
      const Bytes& b = value.asBytes();
      appendWord(out, BigInt(b.size()));
      appendPadded(out, b);
      return;
    }
    case Kind::String: {
      const std::string& s = value.asString();
      appendWord(out, BigInt(s.size()));
      appendPadded(out, ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
      return;
    }
    case Kind::Array: {
      const auto& items = value.asList();
      if (type.length && items.size() != *type.length)
        wrongValue(type, "has " + std::to_string(items.size()) + " elements");
      // The count is written for arrays of open length. It stands before the sequence, so element
      // offsets count from just after it.
      if (!type.length) appendWord(out, BigInt(items.size()));
      encodeSequence(&type.components[0], nullptr, items, out);
      return;
    }
    case Kind::Tuple: {
      const auto& items = value.asList();
      if (items.size() != type.components.size())
        wrongValue(type, "has " + std::to_string(items.size()) + " members");
      encodeSequence(nullptr, &type.components, items, out);
      return;
    }
  }
}

// Reads values back from ABI bytes, with sequence walking heads and value reading one item and
// recursing for arrays and tuples. An instance holds the budget of one decode and is used up by
// it, so each decode needs a fresh one.
class Decoder {
 public:
  // Offsets may point at data that was already read, so a small input can describe a huge
  // value (every element of a bytes[] naming the same long string). Reads are metered against
  // the input size: a canonical encoding reads each byte once.
  explicit Decoder(std::size_t inputSize) : budget_(inputSize * 4 + 1024) {}

  // `region` starts where the enclosing tuple's encoding starts: offsets count from there.
  AbiValue::List sequence(const AbiType* sameType, const std::vector<AbiType>* types,
                          std::size_t count, ByteView region) {
    auto typeAt = [&](std::size_t i) -> const AbiType& {
      return sameType ? *sameType : (*types)[i];
    };
    // Every element takes at least one word of head, so a count beyond the data is a lie and
    // is refused before anything is allocated.
    if (count > region.size() / 32) fail("array length exceeds the data");
    AbiValue::List out;
    out.reserve(count);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const AbiType& t = typeAt(i);
      if (t.isDynamic()) {
        // The offset word is charged here; what it points at is charged when value reads it.
        consume(32);
        std::size_t offset = readSize(region, pos, "offset");
        if (offset > region.size()) fail("offset points outside the data");
        // The element gets everything from its offset to the end of the region, as its length is
        // not known yet. Offsets nested inside it count from this new start.
        out.push_back(value(t, region.subspan(offset)));
        pos += 32;
      } else {
        std::size_t size = t.headSize();
        // A static array or tuple can span several words, so its whole size is checked at once.
        // The min keeps the unsigned subtraction from wrapping.
        if (size > region.size() - std::min(pos, region.size())) fail("data too short");
        out.push_back(value(t, region.subspan(pos, size)));
        pos += size;
      }
    }
    return out;
  }

  AbiValue value(const AbiType& type, ByteView at) {
    // Arrays and tuples are not charged here, since their elements pay for themselves and an open
    // array pays for its count word below.
    if (type.kind != Kind::Array && type.kind != Kind::Tuple) consume(32);
    switch (type.kind) {
      case Kind::Uint: {
        BigInt v = word(at, 0);
        // A full word cannot exceed uint256, so the check is for narrower types: 256 in a uint8 is
        // refused.
        if (type.size < 256 && v >= (BigInt(1) << type.size))
          fail("uint" + std::to_string(type.size) + " out of range");
        return AbiValue::integer(std::move(v));
      }
      case Kind::Int: {
        BigInt v = word(at, 0);
        BigInt half = BigInt(1) << (type.size - 1);
        // A set top bit means a negative number: 32 bytes of ff become -1. The range check then
        // also refuses words that are not sign-extended, such as 255 for int8.
        if (v >= (BigInt(1) << 255)) v -= twoPow256();
        if (v < -half || v >= half) fail("int" + std::to_string(type.size) + " out of range");
        return AbiValue::integer(std::move(v));
      }
      case Kind::Address: {
        // Must precede the iterator arithmetic, which would run past the end of shorter data.
        requireWord(at, 0);
        if (!std::all_of(at.begin(), at.begin() + 12, [](auto b) { return b == 0; }))
          fail("address has non-zero upper bytes");
        Address a;
        std::copy(at.begin() + 12, at.begin() + 32, a.begin());
        return AbiValue::address(a);
      }
      case Kind::Bool: {
        BigInt v = word(at, 0);
        if (v > 1) fail("bool is neither 0 nor 1");
        return AbiValue::boolean(v == 1);
      }
      case Kind::FixedBytes: {
        requireWord(at, 0);
        // For bytes4, bytes 4 to 31 of the word must be zero, so that one value has one accepted
        // encoding.
        if (!std::all_of(at.begin() + type.size, at.begin() + 32, [](auto b) { return b == 0; }))
          fail("bytes" + std::to_string(type.size) + " has non-zero padding");
        return AbiValue::bytes(Bytes(at.begin(), at.begin() + type.size));
      }
      case Kind::Bytes:
      case Kind::String: {
        std::size_t length = readSize(at, 0, "length");
        std::size_t padded = length + (32 - length % 32) % 32;
        // readSize has made sure that a whole length word is there, so the subtraction cannot
        // wrap. A length of 5 needs 32 more bytes, and a length of 0 needs none.
        if (padded > at.size() - 32) fail("data too short for its length");
        // Charged before the copy, so repeated offsets to one long string run out of budget before
        // they run up memory.
        consume(padded);
        ByteView body = at.subspan(32, length);
        if (!std::all_of(at.begin() + 32 + length, at.begin() + 32 + padded,
                         [](auto b) { return b == 0; }))
          fail("non-zero padding after bytes");
        if (type.kind == Kind::Bytes) return AbiValue::bytes(Bytes(body.begin(), body.end()));
        if (!isValidUtf8(textOf(body))) fail("string is not valid UTF-8");
        return AbiValue::string(std::string(body.begin(), body.end()));
      }
      case Kind::Array: {
        // A fixed length comes from the type and has no count word in the data, so the elements
        // start right at this position.
        if (type.length)
          return AbiValue::list(sequence(&type.components[0], nullptr, *type.length, at));
        std::size_t count = readSize(at, 0, "length");
        consume(32);
        // Skips the count word, matching the encoder: element offsets count from the first byte
        // after it.
        return AbiValue::list(sequence(&type.components[0], nullptr, count, at.subspan(32)));
      }
      case Kind::Tuple:
        return AbiValue::list(sequence(nullptr, &type.components, type.components.size(), at));
    }
    fail("unknown type");
  }

 private:
  [[noreturn]] static void fail(const std::string& what) {
    throw Error("invalid ABI data: " + what);
  }

  void consume(std::size_t bytes) {
    // Compared before subtracting, because the budget is unsigned and would wrap to a huge
    // allowance.
    if (bytes > budget_) fail("offsets make the data inflate beyond its size");
    budget_ -= bytes;
  }

  std::size_t budget_;

  static void requireWord(ByteView at, std::size_t pos) {
    if (pos > at.size() || at.size() - pos < 32) fail("data too short");
  }

  static BigInt word(ByteView at, std::size_t pos) {
    requireWord(at, pos);
    return BigInt(u256FromBigEndian(at.subspan(pos, 32)));
  }

  // An offset or a length: anything that does not fit the data is refused by the caller, so
  // the upper bytes just have to be zero.
  static std::size_t readSize(ByteView at, std::size_t pos, const char* what) {
    requireWord(at, pos);
    // With the upper 24 bytes zero, the number fits the 8 bytes gathered below.
    for (std::size_t i = 0; i < 24; ++i)
      if (at[pos + i] != 0) fail(std::string(what) + " too large");
    std::size_t v = 0;
    for (std::size_t i = 24; i < 32; ++i) v = (v << 8) | at[pos + i];
    // A coarse bound that also keeps later sums, such as length plus padding, from overflowing.
    // Callers still check their exact limits.
    if (v > at.size()) fail(std::string(what) + " exceeds the data");
    return v;
  }
};

// Human-readable signatures: [function|event] name(params) [modifiers] [returns (params)].
class SignatureParser {
 public:
  explicit SignatureParser(std::string_view text) : text_(text) {}

  // Reads one whole signature and fills the caller's fields. The keyword may be left out, so
  // "transfer(address)" works as well as "function transfer(address)". Events pass null for
  // outputs, which makes "returns" an error.
  void parse(std::string_view keyword, std::string& name, std::vector<AbiParam>& inputs,
             std::vector<AbiParam>* outputs) {
    skipSpace();
    std::string first = identifier();
    if (first == keyword) {
      skipSpace();
      first = identifier();
    }
    if (first.empty()) fail();
    name = first;
    // The keyword also decides whether "indexed" is accepted, as it has a meaning for event
    // parameters alone.
    inputs = params(keyword == "event");
    while (true) {
      skipSpace();
      if (pos_ == text_.size()) break;
      std::string word = identifier();
      if (word == "returns" && outputs) {
        *outputs = params(false);
      } else if (word == "view" || word == "pure" || word == "payable" || word == "nonpayable" ||
                 word == "external" || word == "public") {
        // These words are accepted in any order and dropped, as they do not affect encoding or the
        // selector.
        continue;
      } else {
        // Also catches stray punctuation: identifier then returns empty text without moving, and
        // the loop would never end.
        fail();
      }
    }
  }

 private:
  [[noreturn]] void fail() const {
    throw Error("invalid ABI signature \"" + std::string(text_) + "\"");
  }

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  std::string identifier() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                   text_[pos_] == '_' || text_[pos_] == '$'))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // The type text runs to the first space, comma or closing parenthesis outside parentheses.
  std::string typeText() {
    std::size_t start = pos_;
    int depth = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '(') ++depth;
      // At depth zero this parenthesis closes the parameter list, so it is left for params. Deeper
      // ones belong to a tuple: in "(uint256,bool)[] items" the text taken is "(uint256,bool)[]".
      if (c == ')') {
        if (depth == 0) break;
        --depth;
      }
      if (depth == 0 && (c == ',' || std::isspace(static_cast<unsigned char>(c)))) break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Reads a parenthesised list from the current position to just past its closing parenthesis.
  // Each entry is a type, then optionally "indexed", a data location and a name, in that order.
  std::vector<AbiParam> params(bool allowIndexed) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '(') fail();
    ++pos_;
    std::vector<AbiParam> out;
    skipSpace();
    // An empty list is handled apart, because the loop below expects a type first.
    if (pos_ < text_.size() && text_[pos_] == ')') {
      ++pos_;
      return out;
    }
    while (true) {
      skipSpace();
      AbiParam p;
      p.type = parseAbiType(typeText());
      skipSpace();
      std::string word = identifier();
      if (word == "indexed") {
        if (!allowIndexed) fail();
        p.indexed = true;
        skipSpace();
        word = identifier();
      }
      // The data location is read past and not stored; it has no part in the canonical signature.
      if (word == "memory" || word == "calldata" || word == "storage") {
        skipSpace();
        word = identifier();
      }
      // Unnamed parameters are allowed and end up with an empty name.
      p.name = word;
      out.push_back(std::move(p));
      skipSpace();
      if (pos_ >= text_.size()) fail();
      if (text_[pos_] == ')') break;
      if (text_[pos_] != ',') fail();
      ++pos_;
    }
    ++pos_;
    return out;
  }

  // A view of the caller's text, which must outlive the parser. Both users below finish parsing
  // within one expression.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Joins canonical types without spaces or names, as in "transfer(address,uint256)". The text is
// hashed, so one extra character would change the selector or topic.
std::string signatureOf(const std::string& name, const std::vector<AbiParam>& params) {
  std::string out = name + "(";
  for (std::size_t i = 0; i < params.size(); ++i)
    out += (i ? "," : "") + params[i].type.canonical();
  return out + ")";
}

std::vector<AbiType> typesOf(const std::vector<AbiParam>& params) {
  std::vector<AbiType> out;
  for (const auto& p : params) out.push_back(p.type);
  return out;
}

}  // namespace

// Like the accessors below, gives the stored alternative or throws; nothing is converted between
// kinds. The reference stays valid while this value lives unchanged.
const Address& AbiValue::asAddress() const {
  if (auto* v = std::get_if<Address>(&value_)) return *v;
  throw Error("ABI value is not an address");
}
bool AbiValue::asBool() const {
  if (auto* v = std::get_if<bool>(&value_)) return *v;
  throw Error("ABI value is not a bool");
}
const BigInt& AbiValue::asInteger() const {
  if (auto* v = std::get_if<BigInt>(&value_)) return *v;
  throw Error("ABI value is not an integer");
}
// Negative integers and those above 256 bits throw in toU256.
U256 AbiValue::asU256() const {
  return toU256(asInteger());
}
const Bytes& AbiValue::asBytes() const {
  if (auto* v = std::get_if<Bytes>(&value_)) return *v;
  throw Error("ABI value is not a byte string");
}
const std::string& AbiValue::asString() const {
  if (auto* v = std::get_if<std::string>(&value_)) return *v;
  throw Error("ABI value is not a string");
}
const AbiValue::List& AbiValue::asList() const {
  if (auto* v = std::get_if<List>(&value_)) return *v;
  throw Error("ABI value is not a list");
}

Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values) {
  // encodeSequence indexes the types by value position, so a surplus value would read past the end
  // of the list.
  if (types.size() != values.size())
    throw Error("ABI encoding needs " + std::to_string(types.size()) + " values, got " +
                std::to_string(values.size()));
  Bytes out;
  encodeSequence(nullptr, &types, values, out);
  return out;
}

std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types, ByteView data) {
  Decoder d(data.size());
  // Without types the data is not looked at, so leftover bytes are no error. The same holds for
  // bytes after the last value read.
  if (types.empty()) return {};
  std::size_t headSize = 0;
  for (const auto& t : types) headSize += t.headSize();
  // Refuses data too short for the complete head before any value is decoded.
  if (headSize > data.size()) throw Error("invalid ABI data: data too short");
  return d.sequence(nullptr, &types, types.size(), data);
}

std::string AbiFunction::signature() const {
  return signatureOf(name, inputs);
}
// The first four bytes of the signature's Keccak-256 hash: "transfer(address,uint256)" gives
// a9059cbb.
std::array<std::uint8_t, 4> AbiFunction::selector() const {
  Hash256 h = keccak256(std::string_view(signature()));
  return {h[0], h[1], h[2], h[3]};
}
std::vector<AbiType> AbiFunction::inputTypes() const {
  return typesOf(inputs);
}
std::vector<AbiType> AbiFunction::outputTypes() const {
  return typesOf(outputs);
}

std::string AbiEvent::signature() const {
  return signatureOf(name, inputs);
}
// Keeps the whole hash, unlike a selector. Parameter names and "indexed" are not part of the
// hashed text.
Hash256 AbiEvent::topic() const {
  return keccak256(std::string_view(signature()));
}

AbiFunction parseFunction(std::string_view humanReadable) {
  AbiFunction f;
  SignatureParser(humanReadable).parse("function", f.name, f.inputs, &f.outputs);
  return f;
}

AbiEvent parseEvent(std::string_view humanReadable) {
  AbiEvent e;
  SignatureParser(humanReadable).parse("event", e.name, e.inputs, nullptr);
  return e;
}

std::array<std::uint8_t, 4> functionSelector(std::string_view humanReadable) {
  return parseFunction(humanReadable).selector();
}

Hash256 eventTopic(std::string_view humanReadable) {
  return parseEvent(humanReadable).topic();
}

Bytes encodeFunctionCall(const AbiFunction& function, const std::vector<AbiValue>& args) {
  auto selector = function.selector();
  Bytes out(selector.begin(), selector.end());
  // Encoded apart from the selector, so offsets count from the first argument byte and not from
  // the start of the calldata.
  Bytes body = abiEncode(function.inputTypes(), args);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes encodeFunctionCall(std::string_view humanReadable, const std::vector<AbiValue>& args) {
  return encodeFunctionCall(parseFunction(humanReadable), args);
}

std::vector<AbiValue> decodeFunctionCall(const AbiFunction& function, ByteView calldata) {
  auto selector = function.selector();
  // The size test comes first, as the comparison reads four bytes. The selector is then cut off so
  // that offsets count from the arguments.
  if (calldata.size() < 4 || !std::equal(selector.begin(), selector.end(), calldata.begin()))
    throw Error("calldata is not a call of " + function.signature());
  return abiDecode(function.inputTypes(), calldata.subspan(4));
}

std::vector<AbiValue> decodeFunctionResult(const AbiFunction& function, ByteView data) {
  return abiDecode(function.outputTypes(), data);
}

// Merges two sources back into declaration order: indexed parameters come from the topics, the
// rest from the data. For Transfer(address indexed from, address indexed to, uint256 value) that
// means three topics and one word of data.
std::vector<AbiValue> decodeEventLog(const AbiEvent& event, const std::vector<Hash256>& topics,
                                     ByteView data) {
  if (topics.empty() || topics[0] != event.topic())
    throw Error("log is not a " + event.signature() + " event");
  std::vector<AbiType> dataTypes;
  std::size_t indexedCount = 0;
  for (const auto& p : event.inputs) {
    if (p.indexed)
      ++indexedCount;
    else
      dataTypes.push_back(p.type);
  }
  // This check lets the loop below index topics without further tests.
  if (topics.size() != indexedCount + 1)
    throw Error("log of " + event.signature() + " has " + std::to_string(topics.size()) +
                " topics, expected " + std::to_string(indexedCount + 1));
  std::vector<AbiValue> fromData = abiDecode(dataTypes, data);
  std::vector<AbiValue> out;
  // Topic 0 holds the event's own hash, so parameters start at 1; next counts the values taken
  // from the data.
  std::size_t topic = 1, next = 0;
  // One word of input per topic leaves enough budget, as each indexed value read below costs 32.
  Decoder d(topics.size() * 32);
  for (const auto& p : event.inputs) {
    if (!p.indexed) {
      out.push_back(std::move(fromData[next++]));
    } else if (p.type.isDynamic() || p.type.kind == Kind::Array || p.type.kind == Kind::Tuple) {
      // For these types the topic holds a hash and not the value, which cannot be recovered. The
      // caller gets the 32 raw bytes in its place and must not expect the declared type.
      out.push_back(AbiValue::bytes(Bytes(topics[topic].begin(), topics[topic].end())));
      ++topic;
    } else {
      // Value types fit one word, so the topic is decoded like a head word, with the same range
      // and padding checks.
      out.push_back(d.value(p.type, topics[topic++]));
    }
  }
  return out;
}

}  // namespace pv::codec
