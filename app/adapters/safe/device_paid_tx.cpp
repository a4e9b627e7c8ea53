/*
 * Builds the EIP-1559 transaction a device account pays for, and formats coin amounts for people.
 * Four reads run side by side, their results are combined into a transaction with a worst-case
 * fee, and the payer's balance is compared with the total before anything is returned for signing.
 */
#include "app/adapters/safe/device_paid_tx.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/chain/evm_rpc_client.hpp"
#include "app/chain/parallel.hpp"
#include "app/codec/evm/eip55.hpp"
#include "app/codec/hex.hpp"
#include "base/error.hpp"

namespace pv::adapters::safe {

namespace {

// Serves twice: as wei per gwei and as gwei per whole coin.
const codec::U256 kGwei = 1000000000;

// JSON-RPC quantities carry no leading zero digit: 10 encodes as the byte 0a and becomes 0xa, and
// zero, which has no bytes, becomes 0x0.
std::string quantityHex(const codec::U256& v) {
  const auto bytes = codec::toMinimalBigEndian(v);
  if (bytes.empty()) return "0x0";
  std::string hex = codec::toHex(bytes);
  if (hex[0] == '0') hex.erase(0, 1);
  return "0x" + hex;
}

// One of the reads run side by side; the first failure is kept for the caller.
template <class T, class Read>
asio::awaitable<void> settle(std::optional<T>& out, std::exception_ptr& failure, Read read) {
  try {
    out = co_await read();
  } catch (...) {
    // Kept instead of thrown, so the sibling reads can finish while they still refer to the
    // caller's locals.
    if (!failure) failure = std::current_exception();
  }
}

}  // namespace

std::string formatCoin(const codec::U256& wei, std::string_view symbol, Rounding rounding) {
  codec::U256 gwei = wei / kGwei;
  // 1234500000000001 wei is 1234500 gwei and 1 wei over: Up gives 0.001234501, Down gives
  // 0.0012345.
  if (rounding == Rounding::Up && wei % kGwei != 0) gwei += 1;
  std::string text = codec::toDecimal(codec::U256(gwei / kGwei));
  std::string fraction = codec::toDecimal(codec::U256(gwei % kGwei));
  // The remainder is below 10^9, so it has at most nine digits and the padding count cannot go
  // negative.
  fraction.insert(0, 9 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text + " " + std::string(symbol);
}

asio::awaitable<DevicePaidTx> prepareDevicePaidTx(app::EvmRpcClient& primary,
                                                  PaymentRequest request) {
  std::optional<std::uint64_t> nonce;
  std::optional<app::FeesPerGas> fees;
  std::optional<codec::U256> estimate, balance;
  std::exception_ptr failure;
  auto call = nlohmann::json{{"from", request.payer},
                             {"to", request.to},
                             {"data", codec::toHex(request.data, true)},
                             {"value", quantityHex(request.value)}};
  std::vector<app::ParallelTask> tasks;
  tasks.push_back([&] {
    return settle(nonce, failure, [&] { return primary.getTransactionCount(request.payer); });
  });
  tasks.push_back([&] { return settle(fees, failure, [&] { return primary.estimateFeesPerGas(); }); });
  tasks.push_back([&] { return settle(estimate, failure, [&] { return primary.estimateGas(call); }); });
  tasks.push_back(
      [&] { return settle(balance, failure, [&] { return primary.getBalance(request.payer); }); });
  co_await app::runAllSettled(std::move(tasks));
  // Must come before the optionals are read: without a failure, each of them holds a value.
  if (failure) std::rethrow_exception(failure);

  DevicePaidTx out;
  out.tx.chainId = request.chainId;
  out.tx.nonce = *nonce;
  out.tx.maxFeePerGas = fees->maxFeePerGas;
  out.tx.maxPriorityFeePerGas = fees->maxPriorityFeePerGas;
  // Multiplying first keeps the remainder: 21001 gives 25201, while dividing first would give
  // 25200.
  out.tx.gas = *estimate * 120 / 100;
  out.tx.to = codec::parseAddress(request.to);
  out.tx.value = request.value;
  out.tx.data = std::move(request.data);
  out.fee = out.tx.gas * out.tx.maxFeePerGas;
  out.balance = *balance;
  const codec::U256 cost = out.fee + request.value;
  // A balance equal to the cost passes. The message rounds the two amounts apart, so a shortfall
  // of less than one gwei still shows as a difference.
  if (out.balance < cost)
    throw Error("Not enough " + request.symbol + " to cover this transaction: " + request.payer +
                " holds " + formatCoin(out.balance, request.symbol, Rounding::Down) +
                " but needs about " + formatCoin(cost, request.symbol, Rounding::Up) +
                ". Fund it first.");
  co_return out;
}

}  // namespace pv::adapters::safe
