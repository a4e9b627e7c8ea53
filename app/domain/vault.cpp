/*
 * Joins chain, network id and address unchanged, keeping the address's letter case.
 */
#include "app/domain/vault.hpp"

namespace pv::domain {

std::string vaultIdOf(const std::string& chain, const std::string& networkId,
                      const std::string& address) {
  return chain + ":" + networkId + ":" + address;
}

}  // namespace pv::domain
