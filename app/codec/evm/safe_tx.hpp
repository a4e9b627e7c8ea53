#pragma once
// The SafeTx of Safe v1.4.1 and its EIP-712 hash (what the Safe's getTransactionHash returns).

#include <nlohmann/json_fwd.hpp>

#include "app/codec/bigint.hpp"
#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hash256.hpp"

namespace pv::codec {

struct SafeTx {
  Address to{};
  U256 value = 0;
  Bytes data;
  std::uint8_t operation = 0;  // 0 call, 1 delegate call
  U256 safeTxGas = 0;
  U256 baseGas = 0;
  U256 gasPrice = 0;
  Address gasToken{};
  Address refundReceiver{};
  U256 nonce = 0;
};

// Domain of exactly chainId and verifyingContract (no name, no version).
Hash256 safeDomainSeparator(const U256& chainId, const Address& safe);
Hash256 safeTxStructHash(const SafeTx& tx);
Hash256 safeTxHash(const U256& chainId, const Address& safe, const SafeTx& tx);

// The same data as EIP-712 JSON for the signer: chainId and operation as JSON numbers, the
// uint256 fields as decimal text, addresses in checksum form, data as 0x-hex.
nlohmann::json safeTxTypedData(const U256& chainId, const Address& safe, const SafeTx& tx);

}  // namespace pv::codec
