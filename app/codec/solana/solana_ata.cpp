/*
 * Derives the address from three seeds and drops the bump; the seed order is hashed too, so it
 * must not change.
 */
#include "app/codec/solana/solana_ata.hpp"

namespace pv::codec {

SolanaPubkey associatedTokenAddress(const SolanaPubkey& owner, const SolanaPubkey& mint,
                                    const SolanaPubkey& tokenProgram) {
  return findProgramAddress({owner.view(), tokenProgram.view(), mint.view()},
                            associatedTokenProgramId())
      .address;
}

}  // namespace pv::codec
