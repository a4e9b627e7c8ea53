/*
 * Keeps the Safe and ERC-20 signatures in parsed form and converts between typed values and the
 * 0x-hex of contract calls. A caller picks a function from safeAbi, encodes its arguments with
 * callHex, and passes the raw result with the same function to decodeResultHex.
 */
#include "app/adapters/safe/safe_contracts.hpp"

#include "app/codec/hex.hpp"

namespace pv::adapters::safe {

const SafeAbi& safeAbi() {
  using codec::parseEvent;
  using codec::parseFunction;
  // The entries fill SafeAbi by position, so their order must follow the order of its members.
  // Nearly all members share one type: two swapped functions would still compile, and calls would
  // then go out with the wrong selector. The static is built on the first call, and the language
  // makes that initialisation safe across threads.
  static const SafeAbi abi{
      parseFunction("function addOwnerWithThreshold(address owner, uint256 _threshold)"),
      parseFunction("function removeOwner(address prevOwner, address owner, uint256 _threshold)"),
      parseFunction("function changeThreshold(uint256 _threshold)"),
      parseFunction("function getOwners() view returns (address[])"),
      parseFunction("function getThreshold() view returns (uint256)"),
      parseFunction("function nonce() view returns (uint256)"),
      parseFunction(
          "function getTransactionHash(address to, uint256 value, bytes data, uint8 operation, "
          "uint256 safeTxGas, uint256 baseGas, uint256 gasPrice, address gasToken, "
          "address refundReceiver, uint256 nonce) view returns (bytes32)"),
      parseFunction(
          "function execTransaction(address to, uint256 value, bytes data, uint8 operation, "
          "uint256 safeTxGas, uint256 baseGas, uint256 gasPrice, address gasToken, "
          "address refundReceiver, bytes signatures) payable returns (bool)"),
      parseFunction(
          "function setup(address[] _owners, uint256 _threshold, address to, bytes data, "
          "address fallbackHandler, address paymentToken, uint256 payment, "
          "address paymentReceiver)"),
      parseFunction("function createProxyWithNonce(address _singleton, bytes initializer, "
                    "uint256 saltNonce) returns (address proxy)"),
      parseEvent("event ProxyCreation(address indexed proxy, address singleton)"),
      parseFunction("function name() view returns (string)"),
      parseFunction("function symbol() view returns (string)"),
      parseFunction("function decimals() view returns (uint8)"),
      parseFunction("function balanceOf(address) view returns (uint256)"),
      parseFunction("function transfer(address to, uint256 amount) returns (bool)"),
  };
  return abi;
}

// The arguments must match the function's parameters in number, order and type; transfer, for
// example, takes the recipient first and the amount second.
std::string callHex(const codec::AbiFunction& function, const std::vector<codec::AbiValue>& args) {
  return codec::toHex(codec::encodeFunctionCall(function, args), true);
}

std::vector<codec::AbiValue> decodeResultHex(const codec::AbiFunction& function,
                                             const std::string& hex) {
  return codec::decodeFunctionResult(function, codec::fromHex(hex));
}

}  // namespace pv::adapters::safe
