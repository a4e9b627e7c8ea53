#pragma once
// The Safe v1.4.1 contracts this adapter talks to: the same addresses on every EVM network, and
// the functions and event it calls or reads.

#include <string>

#include "app/codec/evm/abi.hpp"

namespace pv::adapters::safe {

inline constexpr char kProxyFactory[] = "0x4e1DCf7AD4e460CfD30791CCC4F9c8a4f820ec67";
inline constexpr char kSingletonL2[] = "0x29fcB43b46531BcA003ddC8FCB67FFE91900C762";
inline constexpr char kFallbackHandler[] = "0xfd0732Dc9E303f09fCEf3a7388Ad10A83459Ec99";
inline constexpr char kSentinelOwner[] = "0x0000000000000000000000000000000000000001";
inline constexpr char kZeroAddress[] = "0x0000000000000000000000000000000000000000";

// Parsed once; every accessor returns the same object.
struct SafeAbi {
  codec::AbiFunction addOwnerWithThreshold, removeOwner, changeThreshold, getOwners, getThreshold,
      nonce, getTransactionHash, execTransaction, setup, createProxyWithNonce;
  codec::AbiEvent proxyCreation;
  codec::AbiFunction name, symbol, decimals, balanceOf, transfer;  // ERC-20
};
const SafeAbi& safeAbi();

// 0x-hex of a function call.
std::string callHex(const codec::AbiFunction& function, const std::vector<codec::AbiValue>& args);
// The result of a call returned as 0x-hex. Throws pv::Error when it does not decode.
std::vector<codec::AbiValue> decodeResultHex(const codec::AbiFunction& function,
                                             const std::string& hex);

}  // namespace pv::adapters::safe
