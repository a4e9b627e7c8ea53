/*
 * Hashes EIP-712 data while it is streamed in. Structs are defined first, then a root is started
 * for the domain and afterwards one for the message, with array lengths and values following in
 * type order. Each value becomes a 32-byte word in the top frame of stack_, and unwind folds a
 * finished frame into one word of its parent until the root hash remains. A call that throws does
 * not undo its earlier changes, so the session should be dropped after a refusal.
 */
#include "tools/ledger-sim/eip712_session.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"

namespace pv::sim {
namespace {

[[noreturn]] void invalid() {
  throw StatusError(sw::kInvalidData);
}

const std::string kDomain = "EIP712Domain";

// value must hold at most 32 bytes, or the copy would start before the word; encodeAtomic checks
// sizes first.
codec::Hash256 leftPadded(ByteView value, std::uint8_t pad) {
  codec::Hash256 word;
  word.fill(pad);
  std::copy(value.begin(), value.end(), word.end() - value.size());
  return word;
}

}  // namespace

void Eip712Session::defineStruct(const std::string& name) {
  if (name.empty()) invalid();
  // Creates the entry even if no field follows, so an empty struct is known too. A name already
  // present keeps its fields.
  structs_[name];
  defining_ = name;
}

// Parses one descriptor and appends it to the struct named last. For example 42 20 02 "id" is kind
// 2 with a size byte of 32 and a two-letter name, giving "uint256 id". Bytes left over after the
// name are refused, and the field is stored only once everything has parsed.
void Eip712Session::defineField(ByteView d) {
  if (defining_.empty() || d.empty()) invalid();
  FieldDef f;
  std::size_t pos = 0;
  const auto byte = [&]() -> std::uint8_t {
    if (pos >= d.size()) invalid();
    return d[pos++];
  };
  const auto text = [&](std::size_t n) {
    if (d.size() - pos < n) invalid();
    std::string s(d.begin() + pos, d.begin() + pos + n);
    pos += n;
    return s;
  };
  const std::uint8_t type = byte();
  const bool isArray = type & 0x80, hasSize = type & 0x40;
  f.kind = type & 0x0F;
  if (f.kind > 7 || (type & 0x30)) invalid();
  if (f.kind == 0) {
    f.structName = text(byte());
    if (f.structName.empty()) invalid();
  }
  const bool needsSize = f.kind == 1 || f.kind == 2 || f.kind == 6;
  if (hasSize != needsSize) invalid();
  if (hasSize) {
    f.size = byte();
    if (f.size == 0 || f.size > 32) invalid();
  }
  if (isArray) {
    const std::uint8_t count = byte();
    if (count == 0) invalid();
    // Each level is 0 for a dynamic dimension, or 1 followed by its fixed length. Their order is
    // kept, innermost first.
    for (std::uint8_t i = 0; i < count; ++i) {
      const std::uint8_t kind = byte();
      if (kind == 0)
        f.levels.push_back(std::nullopt);
      else if (kind == 1)
        f.levels.push_back(byte());
      else
        invalid();
    }
  }
  f.name = text(byte());
  if (f.name.empty() || pos != d.size()) invalid();
  structs_[defining_].push_back(std::move(f));
}

std::string Eip712Session::typeText(const FieldDef& f) const {
  std::string base;
  switch (f.kind) {
    case 0:
      base = f.structName;
      break;
    case 1:
      base = "int" + std::to_string(f.size * 8);
      break;
    case 2:
      base = "uint" + std::to_string(f.size * 8);
      break;
    case 3:
      base = "address";
      break;
    case 4:
      base = "bool";
      break;
    case 5:
      base = "string";
      break;
    case 6:
      base = "bytes" + std::to_string(f.size);
      break;
    default:
      base = "bytes";
      break;
  }
  // Innermost first means plain appending gives the right text: levels {2, nullopt} on uint8
  // become "uint8[2][]".
  for (const auto& level : f.levels) base += level ? "[" + std::to_string(*level) + "]" : "[]";
  return base;
}

std::string Eip712Session::encodeType(const std::string& name) const {
  // The sorted set supplies the name order EIP-712 wants for referenced structs, after the primary
  // type. A successful insert is the condition for recursing, which ends cycles between types; the
  // primary itself is left out because it is written first.
  std::set<std::string> deps;
  std::function<void(const std::string&)> collect = [&](const std::string& n) {
    const auto it = structs_.find(n);
    if (it == structs_.end()) invalid();
    for (const auto& f : it->second)
      if (f.kind == 0 && f.structName != name && deps.insert(f.structName).second)
        collect(f.structName);
  };
  collect(name);
  std::string out;
  const auto one = [&](const std::string& n) {
    out += n + "(";
    bool first = true;
    for (const auto& f : structs_.at(n)) {
      out += (first ? "" : ",") + typeText(f) + " " + f.name;
      first = false;
    }
    out += ")";
  };
  one(name);
  for (const auto& d : deps) one(d);
  return out;
}

codec::Hash256 Eip712Session::typeHash(const std::string& name) const {
  return codec::keccak256(encodeType(name));
}

void Eip712Session::pushStruct(const std::string& name, std::string label) {
  if (!structs_.count(name)) invalid();
  Frame f;
  // Copied before push_back, since name may refer into a frame of stack_ that moves when the
  // vector grows.
  f.typeName = name;
  f.label = std::move(label);
  stack_.push_back(std::move(f));
}

void Eip712Session::startRoot(const std::string& name, AppContext& device) {
  // One root at a time: the previous one must be fully hashed and no value may be half received.
  if (!stack_.empty() || pending_ || !structs_.count(name)) invalid();
  if (name != kDomain) {
    if (!domainSeparator_) invalid();
    // Without filters there is nothing the device can vouch for: it reviews raw fields only
    // when the user allowed it in the settings.
    if (!device.settings().ethBlindSigning && !device.settings().ethVerboseEip712) {
      device.show("Error",
                  "This message cannot be clear-signed. Enable blind signing in Settings.");
      throw StatusError(sw::kInvalidData);
    }
    device.show("Warning", "This contract is not in Ledger's registry");
  }
  implementationStarted_ = true;
  root_ = name;
  pushStruct(name, name == kDomain ? "domain." : "");
  // A root without fields is already complete, so it is hashed at once.
  unwind();
}

// Needs a non-empty stack. The index stays in range because unwind removes a struct frame as soon
// as its last field is filled.
const Eip712Session::FieldDef& Eip712Session::slot() const {
  const Frame& top = stack_.back();
  if (top.isArray) return top.element;
  return structs_.at(top.typeName)[top.index];
}

// Builds the path shown to the user from the parent's label, such as "from.wallet" or
// "items[0].id". It depends on the current position, so it must be read before push moves on.
std::string Eip712Session::slotLabel() const {
  const Frame& top = stack_.back();
  if (top.isArray) return top.label + "[" + std::to_string(top.words.size()) + "]";
  return top.label + structs_.at(top.typeName)[top.index].name;
}

// Nested structs send nothing for themselves: step into them until the next field is a value or
// an array.
void Eip712Session::descend() {
  for (;;) {
    if (stack_.empty()) invalid();
    const FieldDef& f = slot();
    if (f.kind != 0 || !f.levels.empty()) return;
    pushStruct(f.structName, slotLabel() + ".");
    // An empty nested struct completes immediately; the loop then looks at the slot after it, or
    // refuses if the root has ended.
    unwind();
  }
}

void Eip712Session::push(codec::Hash256 word) {
  Frame& top = stack_.back();
  top.words.push_back(word);
  // Array frames need no index, as their word count already tells the next element.
  if (!top.isArray) ++top.index;
}

// Closes each frame that is full, from the top down. A struct hashes its type hash and then its
// words, an array its words alone, and the result fills one slot in the parent, which may complete
// that one as well. The word must be computed before pop_back destroys the frame.
void Eip712Session::unwind() {
  while (!stack_.empty()) {
    const Frame& top = stack_.back();
    const bool complete = top.isArray ? top.words.size() == top.length
                                      : top.index == structs_.at(top.typeName).size();
    if (!complete) return;
    codec::Keccak256 h;
    if (!top.isArray) h.update(typeHash(top.typeName));
    for (const auto& w : top.words) h.update(w);
    const codec::Hash256 word = h.finish();
    stack_.pop_back();
    if (!stack_.empty()) {
      push(word);
      continue;
    }
    if (root_ == kDomain)
      domainSeparator_ = word;
    else
      messageHash_ = word;
  }
}

void Eip712Session::arrayLength(std::uint8_t length) {
  descend();
  const FieldDef& f = slot();
  if (f.levels.empty()) invalid();
  // The outermost dimension is last in levels and is consumed first. For "uint8[2][]" the first
  // length is free, and each element then needs its own call with length 2.
  if (f.levels.back() && *f.levels.back() != length) invalid();
  Frame a;
  a.isArray = true;
  a.element = f;
  a.element.levels.pop_back();
  a.length = length;
  a.label = slotLabel();
  stack_.push_back(std::move(a));
  // Length 0 completes the array straight away, giving the hash of no words.
  unwind();
}

// The first chunk starts with the value's total length in two big-endian bytes: 00 14 announces 20
// bytes. Later chunks are appended as they come, and too many bytes, or too few at the last chunk,
// are refused.
void Eip712Session::valueChunk(bool last, ByteView chunk) {
  if (!pending_) {
    if (chunk.size() < 2) invalid();
    pendingLength_ = std::size_t{chunk[0]} << 8 | chunk[1];
    pending_.emplace(chunk.begin() + 2, chunk.end());
  } else {
    pending_->insert(pending_->end(), chunk.begin(), chunk.end());
  }
  if (pending_->size() > pendingLength_ || (last && pending_->size() != pendingLength_)) invalid();
  if (!last) return;
  const Bytes value = std::move(*pending_);
  // Moving the bytes out leaves the optional engaged, so without the reset the next value would be
  // taken for a continuation.
  pending_.reset();

  descend();
  const FieldDef& f = slot();
  if (!f.levels.empty()) invalid();  // an array's length comes first
  std::string display;
  const codec::Hash256 word = encodeAtomic(f, value, display);
  // Recorded before push, which would change the label to that of the next slot.
  shown_.emplace_back(slotLabel(), display);
  push(word);
  unwind();
}

// Returns the word to hash and fills display with the text for the user. Numbers, addresses and
// booleans are padded on the left, bytesN on the right, and strings and bytes are replaced by
// their Keccak-256 hash.
codec::Hash256 Eip712Session::encodeAtomic(const FieldDef& f, ByteView v,
                                           std::string& display) const {
  switch (f.kind) {
    case 1:
    case 2: {
      if (v.size() > f.size) invalid();
      // The device reads a full-width value with its top bit set as negative.
      const bool negative = f.kind == 1 && !v.empty() && v.size() == f.size && (v[0] & 0x80);
      const codec::Hash256 word = leftPadded(v, negative ? 0xFF : 0x00);
      if (negative) {
        // Two's complement negation: an int8 of FF extends to all ones, inverts to 0 and
        // increments to 1, shown as "-1". An int16 sent as the single byte FF is not full width
        // and shows as 255.
        codec::U256 magnitude = ~codec::u256FromBigEndian(word);
        ++magnitude;
        display = "-" + codec::toDecimal(magnitude);
      } else {
        display = codec::toDecimal(codec::u256FromBigEndian(word));
      }
      return word;
    }
    case 3: {
      if (v.size() != 20) invalid();
      codec::Address a;
      std::copy(v.begin(), v.end(), a.begin());
      display = codec::toChecksumAddress(a);
      return leftPadded(v, 0);
    }
    case 4:
      if (v.size() != 1 || v[0] > 1) invalid();
      display = v[0] ? "true" : "false";
      return leftPadded(v, 0);
    case 5:
      display.assign(v.begin(), v.end());
      return codec::keccak256(v);
    case 6: {
      if (v.size() > f.size) invalid();
      codec::Hash256 word{};
      std::copy(v.begin(), v.end(), word.begin());
      display = codec::toHex(v, true);
      return word;
    }
    case 7:
      display = codec::toHex(v, true);
      return codec::keccak256(v);
    default:
      invalid();  // a struct value is never sent as one field
  }
}

bool Eip712Session::readyToSign() const {
  return domainSeparator_ && messageHash_ && stack_.empty() && !pending_;
}

// Call only when readyToSign() holds, as both optionals are dereferenced unchecked. The digest
// covers 19 01, the domain separator and the message hash, in that order.
codec::Hash256 Eip712Session::digest() const {
  codec::Keccak256 h;
  const std::uint8_t prefix[2] = {0x19, 0x01};
  h.update(ByteView(prefix, 2));
  h.update(*domainSeparator_);
  h.update(*messageHash_);
  return h.finish();
}

}  // namespace pv::sim
