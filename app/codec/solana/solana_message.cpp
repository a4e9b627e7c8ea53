/*
 * Turns instructions that name accounts by key into a message that names them by one-byte index,
 * and converts that message to and from bytes. Compiling merges the accounts, sorts them into
 * groups, counts the header from the groups and only then resolves indexes against the finished
 * table. Parsing reads fields in the order serializing writes them, and checks counts and indexes
 * once the keys and lookups are known. Serializing checks only that lengths fit compact-u16; other
 * fields are written as they stand.
 */
#include "app/codec/solana/solana_message.hpp"

#include <algorithm>
#include <string>

#include "app/codec/solana/solana_compact_u16.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

// The high bit marks a versioned message and the low seven bits hold the version, so version 0 is
// exactly 0x80.
constexpr std::uint8_t kVersionPrefix = 0x80;
constexpr std::size_t kMaxAccounts = 256;  // account indexes are one byte

struct KeyMeta {
  SolanaPubkey key;
  bool isSigner = false;
  bool isWritable = false;
};

void appendKey(Bytes& out, const SolanaPubkey& key) {
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
}

void appendShortBytes(Bytes& out, ByteView bytes) {
  appendCompactU16(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Forward-only reader over the message bytes. pos_ never passes the end of data_, so the
// subtraction in take() cannot wrap.
class Cursor {
 public:
  explicit Cursor(ByteView data) : data_(data) {}
  std::uint8_t u8(const char* what) { return take(1, what)[0]; }
  std::uint16_t length() { return readCompactU16(data_, pos_); }
  ByteView take(std::size_t n, const char* what) {
    if (n > data_.size() - pos_)
      throw Error(std::string("Solana message is truncated in its ") + what);
    ByteView out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  SolanaPubkey key(const char* what) { return SolanaPubkey::fromBytes(take(32, what)); }
  Bytes shortBytes(const char* what) {
    auto n = length();
    ByteView b = take(n, what);
    return Bytes(b.begin(), b.end());
  }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace

SolanaMessageV0 compileMessageV0(const SolanaPubkey& payer,
                                 std::span<const SolanaInstruction> instructions,
                                 const SolanaPubkey& recentBlockhash) {
  std::vector<KeyMeta> metas;
  // Finds the entry for a key or adds one with both flags false. The reference holds only until
  // the next call, because push_back may move the entries.
  auto meta = [&metas](const SolanaPubkey& key) -> KeyMeta& {
    for (auto& m : metas)
      if (m.key == key) return m;
    metas.push_back({key});
    return metas.back();
  };
  // Entering the payer first, as a writable signer, gives it index 0 in the final table. Later
  // uses of the same key can only raise flags, not clear them.
  meta(payer) = {payer, true, true};
  for (const auto& ix : instructions) {
    // A program gets no flags here, so it ends up a read-only non-signer unless it is also listed
    // as an account with a flag set.
    meta(ix.programId);
    for (const auto& k : ix.keys) {
      auto& m = meta(k.pubkey);
      m.isSigner = m.isSigner || k.isSigner;
      m.isWritable = m.isWritable || k.isWritable;
    }
  }
  if (metas.size() > kMaxAccounts)
    throw Error("Solana message uses " + std::to_string(metas.size()) +
                " accounts; at most 256 fit without lookup tables");

  SolanaMessageV0 msg;
  msg.recentBlockhash = recentBlockhash;
  std::size_t readonlySigned = 0, readonlyUnsigned = 0, signers = 0;
  // One pass per group keeps first-seen order within the group. For a single transfer from payer P
  // to R through program S, metas holds P, S, R; the passes give the table P, R, S and the header
  // 1, 0, 1. The instruction then has program index 2 and account indexes 0 and 1.
  for (int group = 0; group < 4; ++group) {
    bool signer = group < 2, writable = group % 2 == 0;
    for (const auto& m : metas) {
      if (m.isSigner != signer || m.isWritable != writable) continue;
      msg.staticAccountKeys.push_back(m.key);
      signers += signer ? 1 : 0;
      readonlySigned += signer && !writable ? 1 : 0;
      readonlyUnsigned += !signer && !writable ? 1 : 0;
    }
  }
  msg.header = {static_cast<std::uint8_t>(signers), static_cast<std::uint8_t>(readonlySigned),
                static_cast<std::uint8_t>(readonlyUnsigned)};

  // Each key looked up was entered in metas above and lands in exactly one group, so the search
  // always finds it, and the 256-account limit keeps the index within a byte.
  auto indexOf = [&msg](const SolanaPubkey& key) {
    auto it = std::find(msg.staticAccountKeys.begin(), msg.staticAccountKeys.end(), key);
    return static_cast<std::uint8_t>(it - msg.staticAccountKeys.begin());
  };
  for (const auto& ix : instructions) {
    SolanaCompiledInstruction c;
    c.programIdIndex = indexOf(ix.programId);
    for (const auto& k : ix.keys) c.accountKeyIndexes.push_back(indexOf(k.pubkey));
    c.data = ix.data;
    msg.instructions.push_back(std::move(c));
  }
  return msg;
}

Bytes serializeMessageV0(const SolanaMessageV0& message) {
  Bytes out{kVersionPrefix, message.header.numRequiredSignatures,
            message.header.numReadonlySignedAccounts, message.header.numReadonlyUnsignedAccounts};
  appendCompactU16(out, message.staticAccountKeys.size());
  for (const auto& k : message.staticAccountKeys) appendKey(out, k);
  appendKey(out, message.recentBlockhash);
  appendCompactU16(out, message.instructions.size());
  for (const auto& ix : message.instructions) {
    out.push_back(ix.programIdIndex);
    appendShortBytes(out, ix.accountKeyIndexes);
    appendShortBytes(out, ix.data);
  }
  appendCompactU16(out, message.addressTableLookups.size());
  for (const auto& l : message.addressTableLookups) {
    appendKey(out, l.accountKey);
    appendShortBytes(out, l.writableIndexes);
    appendShortBytes(out, l.readonlyIndexes);
  }
  return out;
}

SolanaMessageV0 deserializeMessageV0(ByteView bytes) {
  Cursor in(bytes);
  std::uint8_t prefix = in.u8("version prefix");
  // A legacy message has no prefix and starts with its signature count, which leaves the high bit
  // clear.
  if ((prefix & kVersionPrefix) == 0)
    throw Error("Solana message is a legacy message, not version 0");
  if (prefix != kVersionPrefix)
    throw Error("Solana message has unsupported version " + std::to_string(prefix & 0x7f));

  SolanaMessageV0 msg;
  msg.header.numRequiredSignatures = in.u8("header");
  msg.header.numReadonlySignedAccounts = in.u8("header");
  msg.header.numReadonlyUnsignedAccounts = in.u8("header");
  // Nothing is reserved from this count. Each key consumes 32 input bytes, so an excessive count
  // ends in the truncation error.
  auto keyCount = in.length();
  for (std::size_t i = 0; i < keyCount; ++i)
    msg.staticAccountKeys.push_back(in.key("account keys"));
  msg.recentBlockhash = in.key("recent blockhash");
  auto ixCount = in.length();
  for (std::size_t i = 0; i < ixCount; ++i) {
    SolanaCompiledInstruction ix;
    ix.programIdIndex = in.u8("instructions");
    ix.accountKeyIndexes = in.shortBytes("instructions");
    ix.data = in.shortBytes("instructions");
    msg.instructions.push_back(std::move(ix));
  }
  auto lookupCount = in.length();
  // Counts the accounts that lookups add behind the static keys; instruction account indexes run
  // over both.
  std::size_t loaded = 0;
  for (std::size_t i = 0; i < lookupCount; ++i) {
    SolanaAddressTableLookup l;
    l.accountKey = in.key("address table lookups");
    l.writableIndexes = in.shortBytes("address table lookups");
    l.readonlyIndexes = in.shortBytes("address table lookups");
    if (l.writableIndexes.empty() && l.readonlyIndexes.empty())
      throw Error("Solana message has an address table lookup that loads nothing");
    loaded += l.writableIndexes.size() + l.readonlyIndexes.size();
    msg.addressTableLookups.push_back(std::move(l));
  }
  if (!in.atEnd()) throw Error("Solana message has trailing bytes");

  const auto& h = msg.header;
  std::size_t staticCount = msg.staticAccountKeys.size();
  // Signers sit at the front of the key list and read-only non-signers at the back, so the two
  // ranges must fit without overlapping.
  if (std::size_t{h.numRequiredSignatures} + h.numReadonlyUnsignedAccounts > staticCount)
    throw Error("Solana message header counts more accounts than it lists");
  // Key 0 pays the fee and must be a writable signer. This also refuses a message with no signers,
  // since 0 >= 0.
  if (h.numReadonlySignedAccounts >= h.numRequiredSignatures)
    throw Error("Solana message has no writable fee payer");
  // With 5 static keys and 3 loaded accounts, the highest valid account index is 7, but the
  // highest valid program index is 4.
  std::size_t total = staticCount + loaded;
  if (total > kMaxAccounts) throw Error("Solana message uses more than 256 accounts");
  for (std::size_t i = 0; i < msg.instructions.size(); ++i) {
    const auto& ix = msg.instructions[i];
    // Programs must be static keys, and the fee payer cannot be one.
    if (ix.programIdIndex == 0 || ix.programIdIndex >= staticCount)
      throw Error("Solana instruction " + std::to_string(i) + " has an invalid program index");
    for (auto a : ix.accountKeyIndexes)
      if (a >= total)
        throw Error("Solana instruction " + std::to_string(i) + " references account " +
                    std::to_string(a) + ", which does not exist");
  }
  return msg;
}

}  // namespace pv::codec
