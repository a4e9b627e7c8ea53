// The Tron app: addresses, transactions streamed as whole protocol-buffer fields (reviewed field
// by field where the app knows the contract) and signing by hash, each gated by its setting.

#include <optional>

#include "app/codec/bigint.hpp"
#include "app/codec/hex.hpp"
#include "app/codec/sha256.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/codec/tron/tron_protobuf.hpp"
#include "tools/ledger-sim/sim_app.hpp"
#include "tools/ledger-sim/units.hpp"

namespace pv::sim {
namespace {

using codec::ProtoField;
using codec::WireType;

// Values of the contract's type field that review handles by name; other types can only be signed
// with the by-hash setting on.
constexpr std::uint64_t kTransfer = 1;
constexpr std::uint64_t kTransferAsset = 2;
constexpr std::uint64_t kTriggerSmartContract = 31;
constexpr std::uint64_t kAccountPermissionUpdate = 46;

// Turns a decoding failure into a status word, so malformed input reaches the host as an answer.
std::vector<ProtoField> fieldsOf(ByteView bytes) {
  try {
    return codec::walkProtoFields(bytes);
  } catch (const std::exception&) {
    throw StatusError(sw::kInvalidData);
  }
}

// Returns the first field with this number, or null. Protocol buffers may leave out zero values,
// so callers read a missing amount as 0. The pointer is into the vector, which must outlive it.
const ProtoField* find(const std::vector<ProtoField>& fields, std::uint64_t number) {
  for (const auto& f : fields)
    if (f.number == number) return &f;
  return nullptr;
}

std::string addressText(ByteView bytes) {
  try {
    return codec::tronAddressToBase58(bytes);
  } catch (const std::exception&) {
    throw StatusError(sw::kInvalidData);
  }
}

// Compares number by number, so 0.10.0 counts as newer than 0.8.1, which a text comparison would
// get wrong.
bool atLeast(const std::string& version, int major, int minor, int patch) {
  const auto v = versionParts(version);
  return std::make_tuple(v[0], v[1], v[2]) >= std::make_tuple(major, minor, patch);
}

class TronApp : public SimApp {
 public:
  explicit TronApp(AppInfo info) : info_(std::move(info)) {}

  Bytes handle(const Apdu& a, AppContext& device) override {
    if (a.cla != 0xE0) throw StatusError(sw::kClaNotSupported);
    switch (a.ins) {
      case 0x02:
        return address(a, device);
      case 0x04:
        return signFields(a, device);
      case 0x05:
        return signHash(a, device);
      case 0x06:
        return configuration(device);
      default:
        throw StatusError(sw::kInsNotSupported);
    }
  }

 private:
  Bytes configuration(AppContext& device) {
    const auto& s = device.settings();
    const auto v = versionParts(info_.version);
    // One bit per setting: with data and sign-by-hash on and custom contracts off, the byte is
    // 0x09.
    const std::uint8_t flags = (s.tronAllowData ? 0x01 : 0) | (s.tronCustomContracts ? 0x02 : 0) |
                               (s.tronSignByHash ? 0x08 : 0);
    return {flags, v[0], v[1], v[2]};
  }

  // The answer is a length byte, the 65-byte public key, another length byte and the address text,
  // then the 32-byte chain code if p2 is 1. With p1 1 the user confirms the address before any of
  // it is returned.
  Bytes address(const Apdu& a, AppContext& device) {
    if (a.p1 > 1 || a.p2 > 1) throw StatusError(sw::kWrongP1P2);
    std::size_t pos = 0;
    const Path path = readApduPath(a.data, pos);
    const std::string address = device.keys().tronAddress(path);
    if (a.p1 == 1 && !device.confirm("Verify Tron address", {{"Address", address}}))
      throw StatusError(sw::kUserRejected);
    const auto pub = device.keys().secp256k1PublicKey(path);
    Bytes out{static_cast<std::uint8_t>(pub.size())};
    out.insert(out.end(), pub.begin(), pub.end());
    out.push_back(static_cast<std::uint8_t>(address.size()));
    out.insert(out.end(), address.begin(), address.end());
    if (a.p2 == 1) {
      const auto chainCode = device.keys().secp256k1ChainCode(path);
      out.insert(out.end(), chainCode.begin(), chainCode.end());
    }
    return out;
  }

  // Takes a transaction over one or more packets, where p1 is 0x10 for a single packet, 0x00 for
  // the first, 0x80 for a middle one and 0x90 for the last. Each packet is reviewed on arrival,
  // which collects screen lines in fields_; the user sees them together after the last packet, and
  // then the transaction is signed.
  Bytes signFields(const Apdu& a, AppContext& device) {
    if (a.p2 != 0) throw StatusError(sw::kWrongP1P2);
    const bool first = a.p1 == 0x10 || a.p1 == 0x00;
    const bool last = a.p1 == 0x10 || a.p1 == 0x90;
    if (!first && a.p1 != 0x80 && !last) throw StatusError(sw::kWrongP1P2);
    std::size_t pos = 0;
    if (first) {
      path_ = readApduPath(a.data, pos);
      // A first packet resets the stream, so an unfinished transaction leaves no screen lines or
      // flags behind.
      raw_.emplace();
      fields_.clear();
      hashOnly_ = false;
      sawContract_ = false;
    } else if (!raw_) {
      throw StatusError(sw::kInvalidData);
    }
    try {
      // Each packet must hold whole top-level fields: the app decodes it on its own.
      const ByteView chunk(a.data.data() + pos, a.data.size() - pos);
      // Fields are reviewed before their bytes are appended, so raw_ holds only bytes that passed
      // review.
      for (const auto& f : fieldsOf(chunk)) review(f, device);
      raw_->insert(raw_->end(), chunk.begin(), chunk.end());
    } catch (const StatusError&) {
      // After a refusal the stream is closed: later packets fail until the host sends a first
      // packet again.
      raw_.reset();
      throw;
    }
    if (!last) return {};

    const Bytes raw = std::move(*raw_);
    // The optional stays engaged after the move, so it is reset by hand; otherwise another 0x80 or
    // 0x90 packet would be accepted.
    raw_.reset();
    // Without a contract there would be nothing to describe to the user.
    if (!sawContract_) throw StatusError(sw::kInvalidData);
    // The transaction id is the SHA-256 of the raw bytes from all packets, and this is also the
    // digest that gets signed.
    const auto txId = codec::sha256(raw);
    // Can only be added now, because the hash needs the last packet.
    if (hashOnly_) fields_.emplace_back("Transaction hash", codec::toHex(txId));
    if (!device.confirm("Review transaction", fields_)) throw StatusError(sw::kUserRejected);
    return signature(device, txId);
  }

  // Signs a digest the host supplies, so the user sees only the hash. The setting is tested before
  // the path is read, and exactly 32 bytes must follow the path.
  Bytes signHash(const Apdu& a, AppContext& device) {
    if (a.p1 != 0 || a.p2 != 0) throw StatusError(sw::kWrongP1P2);
    if (!device.settings().tronSignByHash) {
      device.show("Error", "Sign by hash is disabled in Settings");
      throw StatusError(sw::kTronSignByHashOff);
    }
    std::size_t pos = 0;
    path_ = readApduPath(a.data, pos);
    if (a.data.size() != pos + 32) throw StatusError(sw::kWrongLength);
    codec::Hash256 hash;
    std::copy(a.data.begin() + pos, a.data.end(), hash.begin());
    if (!device.confirm("Sign transaction hash", {{"Transaction hash", codec::toHex(hash)}}))
      throw StatusError(sw::kUserRejected);
    return signature(device, hash);
  }

  Bytes signature(AppContext& device, const codec::Hash256& digest) {
    const auto s = device.keys().signSecp256k1(path_, digest);
    Bytes out(s.begin(), s.end());
    // Recovery values 27 and 28 become 0 and 1 in the last byte; r and s stay as they are. path_
    // must be set before this is called.
    out[64] = static_cast<std::uint8_t>(s[64] - 27);
    return out;
  }

  // Runs once per top-level field. Field 10 passes only if data is allowed, field 11 is the
  // contract and is unpacked into screen lines, and other fields are accepted without a line. A
  // refusal is thrown as a status word, which makes signFields drop the stream.
  void review(const ProtoField& f, AppContext& device) {
    if (f.number == 10 && !device.settings().tronAllowData) {
      device.show("Error", "Data field is disabled in Settings");
      throw StatusError(sw::kTronDataOff);
    }
    if (f.number != 11) return;
    // A second contract is refused because the signature would cover both. sawContract_ lasts
    // across packets, so splitting them over two packets does not help.
    if (f.wireType != WireType::LengthDelimited || sawContract_)
      throw StatusError(sw::kInvalidData);
    sawContract_ = true;
    // The contract is nested: its field 2 is a wrapper whose field 2 holds the encoded body with
    // the owner, recipient and amount. Each layer must be length-delimited before its payload is
    // decoded.
    const auto contract = fieldsOf(f.payload);
    const auto* type = find(contract, 1);
    const auto* parameter = find(contract, 2);
    if (!type || !parameter || parameter->wireType != WireType::LengthDelimited)
      throw StatusError(sw::kInvalidData);
    const auto any = fieldsOf(parameter->payload);
    const auto* value = find(any, 2);
    if (!value || value->wireType != WireType::LengthDelimited) throw StatusError(sw::kInvalidData);
    const auto body = fieldsOf(value->payload);

    const auto permission = find(contract, 5);
    // Permission 0 or a missing field adds no line. Permission 2 shows as "P2 - " followed by the
    // owner's address.
    if (permission && permission->varint > 0) {
      const auto* owner = find(body, 1);
      fields_.emplace_back("Permission", "P" + std::to_string(permission->varint) + " - " +
                                             (owner ? addressText(owner->payload) : "?"));
    }
    const auto& s = device.settings();
    switch (type->varint) {
      case kTransfer: {
        const auto* to = find(body, 2);
        const auto* amount = find(body, 3);
        // TRX has 6 decimals, so 1500000 shows as 1.5 TRX.
        fields_.emplace_back("Send", formatUnits(amount ? amount->varint : 0, 6) + " TRX");
        fields_.emplace_back("To", to ? addressText(to->payload) : "?");
        return;
      }
      case kTransferAsset: {
        const auto* token = find(body, 1);
        const auto* to = find(body, 3);
        const auto* amount = find(body, 4);
        fields_.emplace_back(
            "Token", token ? std::string(token->payload.begin(), token->payload.end()) : "?");
        // Shown as a bare integer, since the transaction does not say how many decimals the token
        // has.
        fields_.emplace_back("Send", std::to_string(amount ? amount->varint : 0));
        fields_.emplace_back("To", to ? addressText(to->payload) : "?");
        return;
      }
      case kTriggerSmartContract:
        reviewContractCall(body, device);
        return;
      case kAccountPermissionUpdate:
        // Versions before 0.8.1 do not know this contract and leave the switch for the by-hash
        // route below.
        if (atLeast(info_.version, 0, 8, 1)) {
          reviewPermissions(body);
          return;
        }
        break;
      default:
        break;
    }
    // Reached only by types without a field-by-field review. With the setting on, the user gets
    // the type number here and the transaction hash at the end.
    if (!s.tronSignByHash) {
      device.show("Error", "This transaction can only be signed by hash: enable it in Settings");
      throw StatusError(sw::kTronSignByHashOff);
    }
    fields_.emplace_back("Contract type", std::to_string(type->varint));
    // Tells signFields to add the hash once the whole transaction has arrived.
    hashOnly_ = true;
  }

  void reviewContractCall(const std::vector<ProtoField>& body, AppContext& device) {
    const auto* contract = find(body, 2);
    const auto* data = find(body, 4);
    // Missing data or fewer than 4 bytes gives an empty selector, which matches neither known
    // call, so data is not dereferenced when it is null.
    const std::string selector =
        data && data->payload.size() >= 4 ? codec::toHex(data->payload.first(4)) : "";
    // Both known calls are a 4-byte selector and two 32-byte words, 68 bytes in all. Any other
    // length counts as a custom contract, even with a known selector.
    const bool known =
        (selector == "a9059cbb" || selector == "095ea7b3") && data->payload.size() == 68;
    if (!known) {
      if (!device.settings().tronCustomContracts) {
        device.show("Error", "Custom contracts are disabled in Settings");
        throw StatusError(sw::kTronCustomContractsOff);
      }
      fields_.emplace_back("Contract", contract ? addressText(contract->payload) : "?");
      fields_.emplace_back("Call data", data ? codec::toHex(data->payload, true) : "0x");
      return;
    }
    // The first argument word spans bytes 4 to 35 and its address fills the last 20, bytes 16 to
    // 35. Tron's 0x41 prefix is put in front to make the 21 bytes addressText encodes.
    Bytes target{0x41};
    target.insert(target.end(), data->payload.begin() + 16, data->payload.begin() + 36);
    // The second word, bytes 36 to 67, is the amount. It is shown in the token's smallest unit.
    const auto amount = codec::u256FromBigEndian(data->payload.subspan(36, 32));
    fields_.emplace_back(selector == "a9059cbb" ? "Send" : "Approve", codec::toDecimal(amount));
    fields_.emplace_back("Token", contract ? addressText(contract->payload) : "?");
    fields_.emplace_back(selector == "a9059cbb" ? "To" : "Spender", addressText(target));
  }

  // Adds a threshold line and one line per key for each owner permission (field 2) and active
  // permission (field 4). The field can repeat, so the body is walked in full instead of using
  // find, which stops at the first match.
  void reviewPermissions(const std::vector<ProtoField>& body) {
    for (const auto& f : body) {
      if (f.number != 2 && f.number != 4) continue;
      const auto permission = fieldsOf(f.payload);
      const auto* name = find(permission, 3);
      const auto* threshold = find(permission, 4);
      const std::string label =
          f.number == 2
              ? "Owner"
              : "Active " + (name ? std::string(name->payload.begin(), name->payload.end()) : "");
      fields_.emplace_back(label + " threshold", std::to_string(threshold ? threshold->varint : 0));
      // Numbering restarts with each permission, giving labels such as "Owner key 1" and "Owner
      // key 2".
      int index = 0;
      for (const auto& k : permission) {
        if (k.number != 7) continue;
        const auto key = fieldsOf(k.payload);
        const auto* address = find(key, 1);
        const auto* weight = find(key, 2);
        // A missing weight reads as 0 and a missing address as "?", while an address that cannot
        // be encoded is refused.
        fields_.emplace_back(label + " key " + std::to_string(++index),
                             (address ? addressText(address->payload) : "?") + " (weight " +
                                 std::to_string(weight ? weight->varint : 0) + ")");
      }
    }
  }

  AppInfo info_;
  // Engaged from a first packet until the last one or a refusal; signFields uses this to reject a
  // continuation that has no start.
  std::optional<Bytes> raw_;
  Path path_;
  // Screen lines gathered across packets, in the order the fields arrived.
  Fields fields_;
  bool hashOnly_ = false;
  bool sawContract_ = false;
};

}  // namespace

std::unique_ptr<SimApp> makeTronApp(const AppInfo& info) {
  return std::make_unique<TronApp>(info);
}

}  // namespace pv::sim
