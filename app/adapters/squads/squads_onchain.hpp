#pragma once
// What a Squads transaction account on chain must hold for a stated action: the transfer
// instructions this adapter builds from vault 0, or exactly the membership changes stated.
// Used before an approval reuses an earlier claim, and to verify proposals from cosigners.

#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/domain/action.hpp"
#include "app/domain/vault.hpp"

namespace pv::adapters::squads {

// Throws pv::Error when the raw amount does not fit a u64.
std::vector<codec::SolanaInstruction> transferInstructions(const codec::SolanaPubkey& vault,
                                                           const domain::TransferAction& transfer);

// Throws the comparison's error (tampering form) unless the transaction account does what the
// action states; a decoding failure throws the decoder's error.
void compareOnChainTransaction(const domain::Vault& vault, const domain::Action& action,
                               codec::ByteView accountData);

}  // namespace pv::adapters::squads
