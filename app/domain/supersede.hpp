#pragma once
// A signer change that executed makes every earlier open signer change of the vault void.

#include <vector>

#include "app/domain/proposal.hpp"

namespace pv::domain {

// Every open signer change for which an executed signer change of the same vault sorts later
// in proposal order becomes rejected. Nothing else changes.
std::vector<Proposal> supersede(std::vector<Proposal> proposals);

}  // namespace pv::domain
