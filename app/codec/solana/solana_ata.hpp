#pragma once
// Associated token accounts: the token account an owner holds for a mint, at a fixed PDA of the
// associated-token-account program.

#include "app/codec/solana/solana_pda.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

// `tokenProgram` is the program that owns the mint (classic Token or Token-2022). The owner may
// itself be a PDA, such as a Squads vault.
SolanaPubkey associatedTokenAddress(const SolanaPubkey& owner, const SolanaPubkey& mint,
                                    const SolanaPubkey& tokenProgram = tokenProgramId());

}  // namespace pv::codec
