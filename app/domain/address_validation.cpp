#include "app/domain/address_validation.hpp"

#include "app/codec/eip55.hpp"
#include "app/codec/solana_pubkey.hpp"
#include "app/codec/tron_address.hpp"
#include "app/domain/chain_family.hpp"
#include "base/error.hpp"

namespace pv::domain {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

AddressValidation refused(std::string reason) {
  return {false, {}, std::move(reason)};
}

}  // namespace

AddressValidation validateAddress(std::string_view family, std::string_view text) {
  if (!isChainFamily(family))
    throw Error("unknown chain family \"" + std::string(family.substr(0, 40)) + "\"");
  std::string_view t = trim(text);
  if (t.empty()) return refused(codec::kEmptyAddress);

  if (family == kEvm) {
    try {
      auto check = codec::validateEvmAddress(t);
      if (!check.ok) return refused(check.reason);
      return {true, check.normal, {}};
    } catch (const std::exception&) {
      return refused("Invalid EVM address");
    }
  }
  if (family == kTron) {
    if (!codec::isTronBase58Address(t))
      return refused("Not a valid TRON address (base58check, starts with T)");
    return {true, std::string(t), {}};
  }
  try {
    return {true, codec::SolanaPubkey::fromBase58(t).toBase58(), {}};
  } catch (const Error&) {
    return refused("Not a valid Solana address (base58, 32 bytes)");
  }
}

}  // namespace pv::domain
