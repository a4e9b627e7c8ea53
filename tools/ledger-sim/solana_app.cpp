// The Solana app: public keys and message signing from chunks. It clear-signs a plain SOL
// transfer; anything else needs blind signing, which shows the message hash.

#include <optional>

#include "app/codec/base58.hpp"
#include "app/codec/sha256.hpp"
#include "tools/ledger-sim/sim_app.hpp"
#include "tools/ledger-sim/units.hpp"

namespace pv::sim {
namespace {

// Bits of p2 in a signing command. A message in three chunks arrives with p2 0x02, 0x03 and 0x01;
// a single chunk has 0x00.
constexpr std::uint8_t kExtend = 0x01;  // this chunk continues the previous one
constexpr std::uint8_t kMore = 0x02;    // more chunks follow

using Key = std::array<std::uint8_t, 32>;

// program and accounts are indexes into Message::keys. The parser checks program against the key
// count but not accounts, so code that looks up an account must check it first.
struct Instruction {
  std::uint8_t program = 0;
  Bytes accounts;
  Bytes data;
};

// The first requiredSignatures keys are the signers, and keys[0] pays the fee.
struct Message {
  std::uint8_t requiredSignatures = 0;
  std::vector<Key> keys;
  std::vector<Instruction> instructions;
};

// A cursor that refuses to run past the end: any short read throws kInvalidData, so the parser
// needs no length checks of its own.
class Reader {
 public:
  explicit Reader(ByteView b) : b_(b) {}
  std::uint8_t byte() {
    if (pos_ >= b_.size()) throw StatusError(sw::kInvalidData);
    return b_[pos_++];
  }
  ByteView take(std::size_t n) {
    // Written as a subtraction because pos_ never exceeds the size, whereas pos_ + n could
    // overflow for a huge n.
    if (b_.size() - pos_ < n) throw StatusError(sw::kInvalidData);
    auto out = b_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // Seven bits per byte, lowest group first, with the top bit meaning another byte follows. 0x80
  // 0x01 gives 0 + (1 << 7) = 128. A third byte that still asks for more is refused.
  std::size_t compactU16() {
    std::size_t value = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint8_t b = byte();
      value |= std::size_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) return value;
    }
    throw StatusError(sw::kInvalidData);
  }
  std::size_t position() const { return pos_; }

 private:
  ByteView b_;
  std::size_t pos_ = 0;
};

// Legacy and version-0 messages; lookup tables are read past, not resolved.
Message parseMessage(ByteView bytes) {
  Reader r(bytes);
  Message m;
  std::uint8_t first = r.byte();
  // A set top bit marks a versioned message and the low bits hold the version, so 0x80 is version
  // 0 and 0x81 is refused. In a legacy message this byte is already the signature count.
  if (first & 0x80) {
    if ((first & 0x7F) != 0) throw StatusError(sw::kInvalidData);
    first = r.byte();
  }
  m.requiredSignatures = first;
  // The two counts of read-only accounts play no part in the review.
  r.take(2);
  const std::size_t keys = r.compactU16();
  for (std::size_t i = 0; i < keys; ++i) {
    Key k;
    const auto v = r.take(32);
    std::copy(v.begin(), v.end(), k.begin());
    m.keys.push_back(k);
  }
  r.take(32);  // recent blockhash
  const std::size_t count = r.compactU16();
  for (std::size_t i = 0; i < count; ++i) {
    Instruction ins;
    ins.program = r.byte();
    const auto accounts = r.take(r.compactU16());
    ins.accounts.assign(accounts.begin(), accounts.end());
    const auto data = r.take(r.compactU16());
    ins.data.assign(data.begin(), data.end());
    // This lets plainTransfer index keys by program without checking again.
    if (ins.program >= m.keys.size()) throw StatusError(sw::kInvalidData);
    m.instructions.push_back(std::move(ins));
  }
  // Guarantees that keys[0] exists for the fee payer line and that the signer search in sign stays
  // within keys.
  if (m.requiredSignatures == 0 || m.requiredSignatures > m.keys.size())
    throw StatusError(sw::kInvalidData);
  return m;
}

// Walks from the last byte to the first, so 02 00 00 00 gives 2. Callers pass 4 or 8 bytes, which
// fit the result.
std::uint64_t littleEndian(ByteView b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
  return v;
}

class SolanaApp : public SimApp {
 public:
  explicit SolanaApp(AppInfo info) : info_(std::move(info)) {}

  Bytes handle(const Apdu& a, AppContext& device) override {
    if (a.cla != 0xE0) throw StatusError(sw::kClaNotSupported);
    switch (a.ins) {
      case 0x04: {
        const auto v = versionParts(info_.version);
        return {static_cast<std::uint8_t>(device.settings().solanaBlindSigning ? 1 : 0), 0, v[0],
                v[1], v[2]};
      }
      case 0x05:
        return publicKey(a, device);
      case 0x06:
        return sign(a, device);
      default:
        throw StatusError(sw::kInsNotSupported);
    }
  }

 private:
  // Advances pos past the path, which is how sign finds the start of the message. Paths of more
  // than five steps, or with a step that is not hardened, are refused.
  static Path hardenedPath(ByteView data, std::size_t& pos) {
    Path path = readApduPath(data, pos);
    if (path.size() > 5) throw StatusError(sw::kInvalidData);
    for (auto i : path)
      if (!(i & kHardened)) throw StatusError(sw::kInvalidData);
    return path;
  }

  // With p1 0 the key is returned silently; with p1 1 the user must first confirm it in base58.
  // Bytes after the path are an error.
  Bytes publicKey(const Apdu& a, AppContext& device) {
    if (a.p1 > 1) throw StatusError(sw::kWrongP1P2);
    std::size_t pos = 0;
    const Path path = hardenedPath(a.data, pos);
    if (pos != a.data.size()) throw StatusError(sw::kInvalidData);
    const auto key = device.keys().ed25519PublicKey(path);
    if (a.p1 == 1 &&
        !device.confirm("Verify Solana address", {{"Pubkey", codec::base58Encode(key)}}))
      throw StatusError(sw::kUserRejected);
    return Bytes(key.begin(), key.end());
  }

  // Gathers chunks in pending_ and answers each but the last with no data. The last one triggers
  // parsing, the signer check, the review and the signature, in that order, so the user is only
  // asked about a message this device can sign.
  Bytes sign(const Apdu& a, AppContext& device) {
    if (a.p1 == 0) throw StatusError(sw::kSolanaBlindSigning);  // unattended signing is refused
    if (a.p1 != 1 || (a.p2 & ~(kExtend | kMore))) throw StatusError(sw::kWrongP1P2);
    if (a.p2 & kExtend) {
      if (!pending_) throw StatusError(sw::kInvalidData);
      pending_->insert(pending_->end(), a.data.begin(), a.data.end());
    } else {
      // A chunk without kExtend starts over and discards any unfinished message.
      pending_ = a.data;
    }
    if (a.p2 & kMore) return {};
    const Bytes data = std::move(*pending_);
    // Moving out of an optional leaves it engaged, so without the reset a later kExtend chunk
    // would be accepted as a continuation. It also means a failure below ends the message.
    pending_.reset();

    std::size_t pos = 0;
    // The first byte must be 1: a single derivation path stands before the message.
    if (data.empty() || data[pos++] != 1) throw StatusError(sw::kInvalidData);
    const Path path = hardenedPath(data, pos);
    const ByteView message(data.data() + pos, data.size() - pos);
    const Message m = parseMessage(message);
    const auto signer = device.keys().ed25519PublicKey(path);
    bool signs = false;
    // The key must be among the required signers; being listed merely as an account is not enough.
    for (std::size_t i = 0; i < m.requiredSignatures; ++i) signs = signs || m.keys[i] == signer;
    if (!signs) throw StatusError(sw::kSolanaSignerMissing);

    Fields fields;
    if (const auto transfer = plainTransfer(m)) {
      fields = *transfer;
    } else {
      if (!device.settings().solanaBlindSigning) {
        device.show("Error",
                    "This message cannot be clear-signed. Enable blind signing in Settings.");
        throw StatusError(sw::kSolanaBlindSigning);
      }
      // The hash covers the message alone, without the leading count and path, which are not
      // signed either.
      fields = {{"Warning", "Blind signing ahead"},
                {"Message hash", codec::base58Encode(codec::sha256(message))}};
    }
    fields.emplace_back("Fee payer", codec::base58Encode(m.keys[0]));
    if (!device.confirm("Review transaction", fields)) throw StatusError(sw::kUserRejected);
    const auto signature = device.keys().signEd25519(path, message);
    return Bytes(signature.begin(), signature.end());
  }

  // One System Program transfer (instruction 2: u32 tag, u64 lamports) is shown in full.
  static std::optional<Fields> plainTransfer(const Message& m) {
    // A second instruction would be signed without appearing on the screen, so only a lone one
    // qualifies.
    if (m.instructions.size() != 1) return std::nullopt;
    const auto& ins = m.instructions.front();
    const Key systemProgram{};
    if (m.keys[ins.program] != systemProgram || ins.data.size() != 12 || ins.accounts.size() != 2 ||
        littleEndian(ByteView(ins.data.data(), 4)) != 2)
      return std::nullopt;
    // An index past the listed keys cannot be shown as an address, so the message goes to the
    // blind-signing route instead of failing.
    if (ins.accounts[0] >= m.keys.size() || ins.accounts[1] >= m.keys.size()) return std::nullopt;
    // Data is a 4-byte tag and an 8-byte amount with 9 decimals: 1500000000 lamports is 1.5 SOL.
    return Fields{
        {"Transfer", formatUnits(littleEndian(ByteView(ins.data.data() + 4, 8)), 9) + " SOL"},
        {"Sender", codec::base58Encode(m.keys[ins.accounts[0]])},
        {"Recipient", codec::base58Encode(m.keys[ins.accounts[1]])}};
  }

  AppInfo info_;
  // Engaged only between a chunk with kMore and the one that ends the message.
  std::optional<Bytes> pending_;
};

}  // namespace

std::unique_ptr<SimApp> makeSolanaApp(const AppInfo& info) {
  return std::make_unique<SolanaApp>(info);
}

}  // namespace pv::sim
