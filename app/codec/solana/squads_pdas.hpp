#pragma once
// Addresses of the Squads v4 program's accounts. Every seed list starts with "multisig".

#include <cstdint>

#include "app/codec/solana/solana_pda.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

// SQDS4ep65T869zMMBKyuUq6aD6EgTu8psMjkvj52pCf, on mainnet and devnet alike.
const SolanaPubkey& squadsProgramId();

ProgramAddress squadsProgramConfigPda(const SolanaPubkey& programId = squadsProgramId());
ProgramAddress squadsMultisigPda(const SolanaPubkey& createKey,
                                 const SolanaPubkey& programId = squadsProgramId());
ProgramAddress squadsVaultPda(const SolanaPubkey& multisig, std::uint8_t vaultIndex,
                              const SolanaPubkey& programId = squadsProgramId());
// Vault and config transactions share one index space.
ProgramAddress squadsTransactionPda(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                    const SolanaPubkey& programId = squadsProgramId());
ProgramAddress squadsProposalPda(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                 const SolanaPubkey& programId = squadsProgramId());
ProgramAddress squadsEphemeralSignerPda(const SolanaPubkey& transaction, std::uint8_t signerIndex,
                                        const SolanaPubkey& programId = squadsProgramId());

}  // namespace pv::codec
