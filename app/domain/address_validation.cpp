/*
 * Turns typed address text into a normal form or a reason for refusing it, using a separate
 * checker for each family. An unknown family throws, while a bad address comes back as a result
 * with ok false.
 */
#include "app/domain/address_validation.hpp"

#include "app/codec/evm/eip55.hpp"
#include "app/codec/solana/solana_pubkey.hpp"
#include "app/codec/tron/tron_address.hpp"
#include "app/domain/chain_family.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace pv::domain {
namespace {

AddressValidation refused(std::string reason) {
  return {false, {}, std::move(reason)};
}

}  // namespace

AddressValidation validateAddress(std::string_view family, std::string_view text) {
  if (!isChainFamily(family))
    throw Error("unknown chain family \"" + std::string(family.substr(0, 40)) + "\"");
  std::string_view t = trimUnicodeSpace(text);
  // Text made only of spaces ends here too, before a family's checker sees it.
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
  // Solana is the family left over. Decoding and encoding again yields the canonical text, and a
  // decoding error becomes a refusal.
  try {
    return {true, codec::SolanaPubkey::fromBase58(t).toBase58(), {}};
  } catch (const Error&) {
    return refused("Not a valid Solana address (base58, 32 bytes)");
  }
}

}  // namespace pv::domain
