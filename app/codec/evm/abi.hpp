#pragma once
// Ethereum ABI encoding and decoding, and the selectors and topics of human-readable
// signatures ("transfer(address,uint256)", "function transfer(address to, uint256 amount)
// returns (bool)", "event ProxyCreation(address indexed proxy, address singleton)").

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/codec/evm/abi_type.hpp"
#include "app/codec/bigint.hpp"
#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

// One value of an ABI type: integers of every width are BigInt, bytes and bytesN are Bytes,
// arrays and tuples are lists.
class AbiValue {
 public:
  using List = std::vector<AbiValue>;

  static AbiValue address(const Address& a) { return AbiValue(a); }
  static AbiValue boolean(bool b) { return AbiValue(b); }
  static AbiValue integer(BigInt v) { return AbiValue(std::move(v)); }
  static AbiValue bytes(Bytes b) { return AbiValue(std::move(b)); }
  static AbiValue string(std::string s) { return AbiValue(std::move(s)); }
  static AbiValue list(List items) { return AbiValue(std::move(items)); }

  // Each accessor throws pv::Error when the value holds something else.
  const Address& asAddress() const;
  bool asBool() const;
  const BigInt& asInteger() const;
  U256 asU256() const;
  const Bytes& asBytes() const;
  const std::string& asString() const;
  const List& asList() const;

  bool operator==(const AbiValue& other) const = default;

 private:
  using Variant = std::variant<Address, bool, BigInt, Bytes, std::string, List>;
  template <typename T>
  explicit AbiValue(T v) : value_(std::move(v)) {}
  Variant value_;
};

// Tuple encoding of values against their types. Throws pv::Error when a value does not fit.
Bytes abiEncode(const std::vector<AbiType>& types, const std::vector<AbiValue>& values);

// Strict decoding: offsets and lengths must stay inside the data, and the unused bits of every
// word must be zero (an address with dirty upper bytes, a bool of 2, a uint8 above 255 and
// non-zero padding are refused). Bytes after the encoding are ignored.
std::vector<AbiValue> abiDecode(const std::vector<AbiType>& types, ByteView data);

struct AbiParam {
  AbiType type;
  std::string name;
  bool indexed = false;
};

struct AbiFunction {
  std::string name;
  std::vector<AbiParam> inputs;
  std::vector<AbiParam> outputs;

  std::string signature() const;  // "transfer(address,uint256)"
  std::array<std::uint8_t, 4> selector() const;
  std::vector<AbiType> inputTypes() const;
  std::vector<AbiType> outputTypes() const;
};

struct AbiEvent {
  std::string name;
  std::vector<AbiParam> inputs;

  std::string signature() const;
  Hash256 topic() const;  // topic0
};

AbiFunction parseFunction(std::string_view humanReadable);
AbiEvent parseEvent(std::string_view humanReadable);

std::array<std::uint8_t, 4> functionSelector(std::string_view humanReadable);
Hash256 eventTopic(std::string_view humanReadable);

Bytes encodeFunctionCall(const AbiFunction& function, const std::vector<AbiValue>& args);
Bytes encodeFunctionCall(std::string_view humanReadable, const std::vector<AbiValue>& args);
// Refuses calldata whose first four bytes are not the function's selector.
std::vector<AbiValue> decodeFunctionCall(const AbiFunction& function, ByteView calldata);
std::vector<AbiValue> decodeFunctionResult(const AbiFunction& function, ByteView data);

// Values in declaration order: indexed static values come from topics 1…, an indexed dynamic
// value is only its hash and is returned as 32 bytes. topics[0] must be the event's topic.
std::vector<AbiValue> decodeEventLog(const AbiEvent& event, const std::vector<Hash256>& topics,
                                     ByteView data);

}  // namespace pv::codec
