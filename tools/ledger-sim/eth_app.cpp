// The Ethereum app: addresses, EIP-1559 transactions received in chunks, the clear-signing
// descriptor commands and the full EIP-712 implementation.

#include <map>
#include <optional>

#include "app/codec/bigint.hpp"
#include "app/codec/evm/eip1559.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/keccak.hpp"
#include "tools/ledger-sim/eip712_session.hpp"
#include "tools/ledger-sim/sim_app.hpp"
#include "tools/ledger-sim/units.hpp"

namespace pv::sim {
namespace {

struct TokenInfo {
  std::string ticker;
  int decimals = 0;
};

// Answers one APDU at a time but keeps state between them: a transaction being received, token
// records for the next transaction, and a typed-data session. Refusals leave handle as
// StatusError.
class EthereumApp : public SimApp {
 public:
  explicit EthereumApp(AppInfo info) : info_(std::move(info)) {}

  Bytes handle(const Apdu& a, AppContext& device) override {
    if (a.cla != 0xE0) throw StatusError(sw::kClaNotSupported);
    switch (a.ins) {
      case 0x02:
        return address(a, device);
      case 0x04:
        return signTransaction(a, device);
      case 0x06:
        return configuration(device);
      case 0x0A:
        return tokenDescriptor(a);
      case 0x12:
        return externalPlugin(a);
      // Acknowledged with no data; the content is not looked at.
      case 0x16:
        return Bytes{};
      case 0x1A:
        return eip712Definition(a);
      case 0x1C:
        return eip712Implementation(a, device);
      case 0x0C:
        return eip712Sign(a, device);
      default:
        throw StatusError(sw::kInsNotSupported);
    }
  }

 private:
  // Replies with four bytes: bit 0 of the first tells whether blind signing is on, and the
  // version's three parts follow.
  Bytes configuration(AppContext& device) {
    const auto v = versionParts(info_.version);
    return {static_cast<std::uint8_t>(device.settings().ethBlindSigning ? 0x01 : 0x00), v[0], v[1],
            v[2]};
  }

  // P1 = 1 asks the user to confirm the address first, P2 = 1 adds the chain code. The reply is
  // the key's length and bytes, then 40 and the address as hex text, then the chain code if
  // wanted.
  Bytes address(const Apdu& a, AppContext& device) {
    if (a.p1 > 1 || a.p2 > 1) throw StatusError(sw::kWrongP1P2);
    std::size_t pos = 0;
    const Path path = readApduPath(a.data, pos);
    const std::string address = device.keys().ethAddress(path);
    if (a.p1 == 1 && !device.confirm("Verify Ethereum address", {{"Address", address}}))
      throw StatusError(sw::kUserRejected);
    const auto pub = device.keys().secp256k1PublicKey(path);
    Bytes out{static_cast<std::uint8_t>(pub.size())};
    out.insert(out.end(), pub.begin(), pub.end());
    out.push_back(40);
    // Skips the "0x" prefix, so that the text matches the length of 40 just written.
    out.insert(out.end(), address.begin() + 2, address.end());
    if (a.p2 == 1) {
      const auto chainCode = device.keys().secp256k1ChainCode(path);
      out.insert(out.end(), chainCode.begin(), chainCode.end());
    }
    return out;
  }

  Bytes tokenDescriptor(const Apdu& a) {
    const auto& d = a.data;
    // The ticker's length in d[0] moves everything behind it. A four-letter ticker needs at least
    // 34 bytes, with the address at 5 and the decimals at 25.
    if (d.empty() || d.size() < 1u + d[0] + 20 + 4 + 4 + 1) throw StatusError(sw::kInvalidData);
    const std::size_t n = d[0];
    codec::Address address;
    std::copy_n(d.begin() + 1 + n, 20, address.begin());
    const std::size_t at = 1 + n + 20;
    const int decimals = d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
    // Ledger's signature over the record is not checked: the simulator has no Ledger key.
    tokens_[address] = TokenInfo{std::string(d.begin() + 1, d.begin() + 1 + n), decimals};
    return {static_cast<std::uint8_t>(tokens_.size() - 1)};
  }

  Bytes externalPlugin(const Apdu& a) {
    const auto& d = a.data;
    if (d.empty() || d.size() < 1u + d[0] + 20 + 4 + 1) throw StatusError(sw::kInvalidData);
    plugin_ = std::string(d.begin() + 1, d.begin() + 1 + d[0]);
    return {};
  }

  // Collects a transaction over several APDUs and signs it once complete. P1 = 00 starts afresh
  // with the path and the first bytes, P1 = 80 appends, and the reply stays empty until the length
  // announced in the RLP header is reached. The payload is then parsed, shown and, if confirmed,
  // signed.
  Bytes signTransaction(const Apdu& a, AppContext& device) {
    if (a.p2 != 0) throw StatusError(sw::kWrongP1P2);
    if (a.p1 == 0x00) {
      std::size_t pos = 0;
      txPath_ = readApduPath(a.data, pos);
      // emplace replaces a transaction left half received, so a new first chunk always starts
      // clean.
      tx_.emplace(a.data.begin() + pos, a.data.end());
    } else if (a.p1 == 0x80) {
      if (!tx_) throw StatusError(sw::kInvalidData);
      tx_->insert(tx_->end(), a.data.begin(), a.data.end());
    } else {
      throw StatusError(sw::kWrongP1P2);
    }
    const auto total = expectedLength(*tx_);
    if (!total || tx_->size() < *total) return {};
    // The buffer and token records are taken out before anything can be refused, so they serve one
    // transaction and a rejected one leaves nothing for the next.
    Bytes payload = std::move(*tx_);
    tx_.reset();
    const auto tokens = std::move(tokens_);
    tokens_.clear();
    plugin_.reset();
    // Bytes beyond the RLP list are refused, as they would be hashed without belonging to the
    // transaction.
    if (payload.size() != *total) throw StatusError(sw::kInvalidData);

    codec::Eip1559Tx tx;
    try {
      auto parsed = codec::parseEip1559(payload);
      // Only an unsigned payload may be signed; one already carrying a signature is refused.
      if (parsed.signature) throw StatusError(sw::kInvalidData);
      tx = parsed.tx;
    } catch (const StatusError&) {
      throw;
    } catch (const std::exception&) {
      throw StatusError(sw::kInvalidData);
    }

    Fields fields;
    const std::string to = tx.to ? codec::toChecksumAddress(*tx.to) : "Contract creation";
    const auto token = tx.to ? tokens.find(*tx.to) : tokens.end();
    // Selector a9059cbb is ERC-20 transfer(address,uint256): 4 bytes plus two 32-byte words, 68 in
    // all. It is decoded only if a record for the called contract supplies ticker and decimals;
    // otherwise the call takes the blind-signing branch.
    const bool erc20Transfer = token != tokens.end() && tx.data.size() == 4 + 64 &&
                               codec::toHex(codec::ByteView(tx.data.data(), 4)) == "a9059cbb";
    if (erc20Transfer) {
      codec::Address recipient;
      // The recipient is the low 20 bytes of the first word, behind 4 selector and 12 padding
      // bytes; the amount is the second word, at offset 36.
      std::copy_n(tx.data.begin() + 4 + 12, 20, recipient.begin());
      const auto amount = codec::u256FromBigEndian(codec::ByteView(tx.data.data() + 36, 32));
      fields = {
          {"Amount", formatUnits(amount, token->second.decimals) + " " + token->second.ticker},
          {"To", codec::toChecksumAddress(recipient)},
          {"Contract", to}};
    } else if (!tx.data.empty()) {
      if (!device.settings().ethBlindSigning) {
        device.show("Error", "Blind signing must be enabled in Settings");
        throw StatusError(sw::kInvalidData);
      }
      fields = {{"Warning", "Blind signing ahead"},
                {"Transaction hash", codec::toHex(codec::keccak256(payload), true)},
                {"Amount", formatUnits(tx.value, 18) + " ETH"},
                {"To", to}};
    } else {
      fields = {{"Amount", formatUnits(tx.value, 18) + " ETH"}, {"To", to}};
    }
    fields.emplace_back("Network", "Chain ID " + codec::toDecimal(tx.chainId));
    // An upper bound rather than the expected cost: 21000 gas at 30 gwei shows 0.00063 ETH.
    fields.emplace_back("Max fees", formatUnits(tx.maxFeePerGas * tx.gas, 18) + " ETH");
    if (!device.confirm("Review transaction", fields)) throw StatusError(sw::kUserRejected);

    // payload still begins with the type byte 02, which is part of what EIP-1559 signs.
    const auto signature = device.keys().signSecp256k1(txPath_, codec::keccak256(payload));
    // The reply puts the recovery value first, as parity: 27 becomes 0 and 28 becomes 1. The 64
    // bytes of r and s follow.
    Bytes out{static_cast<std::uint8_t>(signature[64] - 27)};
    out.insert(out.end(), signature.begin(), signature.begin() + 64);
    return out;
  }

  // 1 + the RLP list's full length once its header has arrived.
  static std::optional<std::size_t> expectedLength(const Bytes& b) {
    if (b.empty()) return std::nullopt;
    if (b[0] != 0x02) throw StatusError(sw::kInvalidData);  // only EIP-1559 is modelled
    if (b.size() < 2) return std::nullopt;
    const std::uint8_t h = b[1];
    if (h < 0xC0) throw StatusError(sw::kInvalidData);
    // Short list: the header byte itself holds the length. EB means 43 bytes of content, so 45
    // with the type and header bytes.
    if (h <= 0xF7) return 2u + (h - 0xC0);
    // Long list: the header tells how many length bytes follow. F8 6C has one, saying 108, which
    // makes 2 + 1 + 108 = 111 in total.
    const std::size_t lengthBytes = h - 0xF7;
    if (b.size() < 2 + lengthBytes) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | b[2 + i];
    return 2 + lengthBytes + length;
  }

  // Creates the session on demand, for the definition commands. eip712Implementation uses eip712_
  // directly, so values without definitions are refused.
  Eip712Session& session() {
    if (!eip712_) eip712_.emplace();
    return *eip712_;
  }

  // Any refusal ends the typed-data session, except the one that reports an unfinished one.
  template <class F>
  Bytes guardedEip712(F f) {
    try {
      f();
      return {};
    } catch (const StatusError& e) {
      if (e.status != sw::kEip712Unfinished) eip712_.reset();
      throw;
    }
  }

  // P2 = 00 names a struct and P2 = FF adds a field to it. Repeating a struct name, or naming one
  // after a root was started, answers kEip712Unfinished and keeps the session as it is.
  Bytes eip712Definition(const Apdu& a) {
    if (a.p1 != 0) throw StatusError(sw::kWrongP1P2);
    const std::string text(a.data.begin(), a.data.end());
    if (a.p2 == 0x00) {
      // A session left behind by an interrupted signing still holds its structs and values:
      // the app refuses to mix a new one into it until it is restarted.
      if (eip712_ && (eip712_->implementationStarted() || eip712_->defines(text)))
        throw StatusError(sw::kEip712Unfinished);
      return guardedEip712([&] { session().defineStruct(text); });
    }
    if (a.p2 == 0xFF) return guardedEip712([&] { session().defineField(a.data); });
    throw StatusError(sw::kWrongP1P2);
  }

  Bytes eip712Implementation(const Apdu& a, AppContext& device) {
    if (!eip712_) throw StatusError(sw::kInvalidData);
    // A bad P1 or P2 found inside the guard ends the session too, just like a refusal from the
    // session itself.
    return guardedEip712([&] {
      switch (a.p2) {
        case 0x00:
          if (a.p1 != 0) throw StatusError(sw::kWrongP1P2);
          eip712_->startRoot(std::string(a.data.begin(), a.data.end()), device);
          break;
        case 0x0F:
          if (a.p1 != 0 || a.data.size() != 1) throw StatusError(sw::kInvalidData);
          eip712_->arrayLength(a.data[0]);
          break;
        case 0xFF:
          if (a.p1 > 1) throw StatusError(sw::kWrongP1P2);
          // For values P1 = 0 marks the last chunk and P1 = 1 says more will follow.
          eip712_->valueChunk(a.p1 == 0, a.data);
          break;
        default:
          throw StatusError(sw::kWrongP1P2);
      }
    });
  }

  // P2 = 01 signs the session's streamed message and P2 = 00 a pair of hashes supplied by the
  // host. Both routes end in the same confirmation and signature, differing in what the user gets
  // to see.
  Bytes eip712Sign(const Apdu& a, AppContext& device) {
    if (a.p1 != 0 || a.p2 > 1) throw StatusError(sw::kWrongP1P2);
    std::size_t pos = 0;
    const Path path = readApduPath(a.data, pos);
    codec::Hash256 digest;
    Fields fields;
    if (a.p2 == 0x01) {
      // The session must be complete and nothing may follow the path; otherwise the session is
      // dropped with the refusal.
      if (!eip712_ || !eip712_->readyToSign() || pos != a.data.size()) {
        eip712_.reset();
        throw StatusError(sw::kInvalidData);
      }
      digest = eip712_->digest();
      fields = eip712_->shown();
      // Dropped once digest and fields are copied out and before the user is asked, so it is gone
      // whether they accept or reject.
      eip712_.reset();
    } else {
      // Hashes only: the device can show nothing but them, so blind signing must be on.
      if (a.data.size() != pos + 64) throw StatusError(sw::kInvalidData);
      if (!device.settings().ethBlindSigning) {
        device.show("Error", "Blind signing must be enabled in Settings");
        throw StatusError(sw::kInvalidData);
      }
      codec::Keccak256 h;
      const std::uint8_t prefix[2] = {0x19, 0x01};
      // The 64 bytes are domain hash and message hash back to back, so hashing them behind the
      // prefix gives the same digest as Eip712Session::digest().
      h.update(ByteView(prefix, 2)).update(ByteView(a.data.data() + pos, 64));
      digest = h.finish();
      fields = {{"Domain hash", codec::toHex(ByteView(a.data.data() + pos, 32), true)},
                {"Message hash", codec::toHex(ByteView(a.data.data() + pos + 32, 32), true)}};
    }
    if (!device.confirm("Sign typed message", fields)) throw StatusError(sw::kUserRejected);
    const auto signature = device.keys().signSecp256k1(path, digest);
    // Depending on the setting, the first reply byte is the parity, 0 or 1, or the signature's
    // last byte unchanged.
    const auto v =
        static_cast<std::uint8_t>(signature[64] - (device.settings().ethTypedDataVParity ? 27 : 0));
    Bytes out{v};
    out.insert(out.end(), signature.begin(), signature.begin() + 64);
    return out;
  }

  AppInfo info_;
  // Empty when no transaction is being received, in which case a continuation chunk is refused.
  std::optional<Bytes> tx_;
  Path txPath_;
  // Keyed by contract address, so a second record for the same contract replaces the first.
  std::map<codec::Address, TokenInfo> tokens_;
  std::optional<std::string> plugin_;
  // Lives from the first definition until signing or a refusal that ends it; kEip712Unfinished
  // leaves it in place.
  std::optional<Eip712Session> eip712_;
};

}  // namespace

// The class is local to this translation unit, so callers get it through this factory and see only
// SimApp.
std::unique_ptr<SimApp> makeEthereumApp(const AppInfo& info) {
  return std::make_unique<EthereumApp>(info);
}

}  // namespace pv::sim
