#pragma once
// Transactions a connected Ledger account signs and pays for (deploying a Safe, executing a
// proposal): EIP-1559 with 20 % gas headroom, refused before signing when the payer cannot
// cover the worst-case cost.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "app/codec/bigint.hpp"
#include "app/codec/bytes.hpp"
#include "app/codec/evm/eip1559.hpp"

namespace pv::app {
class EvmRpcClient;
}

namespace pv::adapters::safe {

enum class Rounding { Down, Up };

// wei → "0.0012345 ETH": whole gwei (rounded as asked), at most nine decimals, no trailing zeros.
std::string formatCoin(const codec::U256& wei, std::string_view symbol, Rounding rounding);

struct DevicePaidTx {
  codec::Eip1559Tx tx;
  codec::U256 balance;  // the payer's, when prepared
  codec::U256 fee;      // gas limit × max fee per gas
};

struct PaymentRequest {
  codec::U256 chainId;
  std::string payer;  // checksummed
  std::string to;
  codec::Bytes data;
  codec::U256 value = 0;
  std::string symbol;  // the network's native coin
};

// Reads nonce, fees, gas estimate and balance from the primary endpoint at once. Throws the
// not-enough message when the balance is below fee + value.
asio::awaitable<DevicePaidTx> prepareDevicePaidTx(app::EvmRpcClient& primary,
                                                  PaymentRequest request);

}  // namespace pv::adapters::safe
