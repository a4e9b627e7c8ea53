#pragma once
// Anchor's 8-byte discriminators: the first bytes of every instruction's data and every
// account's data of an Anchor program.

#include <array>
#include <cstdint>
#include <string_view>

namespace pv::codec {

using AnchorDiscriminator = std::array<std::uint8_t, 8>;

// sha256("global:<name>")[0..8], with the instruction's snake_case name ("proposal_approve").
AnchorDiscriminator anchorInstructionDiscriminator(std::string_view snakeCaseName);
// sha256("account:<Name>")[0..8], with the account type's name ("Proposal").
AnchorDiscriminator anchorAccountDiscriminator(std::string_view typeName);

}  // namespace pv::codec
