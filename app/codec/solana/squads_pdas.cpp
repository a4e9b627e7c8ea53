/*
 * Derives the addresses of the Squads program's accounts by passing ordered seed lists to
 * findProgramAddress. The functions differ only in their seeds: fixed ASCII words, raw public
 * keys, and indexes written as one byte or as eight little-endian bytes. An address matches the
 * on-chain one only if the seeds are byte for byte the same and in the same order, so a changed
 * word or width yields a different address, not an error.
 */
#include "app/codec/solana/squads_pdas.hpp"

#include <array>
#include <string_view>

namespace pv::codec {
namespace {

ByteView text(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Least significant byte first on any host: 258 becomes 02 01 00 00 00 00 00 00.
std::array<std::uint8_t, 8> littleEndian(std::uint64_t v) {
  std::array<std::uint8_t, 8> out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

// The base58 text is parsed once, on the first call; later calls share that object.
const SolanaPubkey& squadsProgramId() {
  static const auto id = SolanaPubkey::fromBase58("SQDS4ep65T869zMMBKyuUq6aD6EgTu8psMjkvj52pCf");
  return id;
}

ProgramAddress squadsProgramConfigPda(const SolanaPubkey& programId) {
  return findProgramAddress({text("multisig"), text("program_config")}, programId);
}

ProgramAddress squadsMultisigPda(const SolanaPubkey& createKey, const SolanaPubkey& programId) {
  return findProgramAddress({text("multisig"), text("multisig"), createKey.view()}, programId);
}

ProgramAddress squadsVaultPda(const SolanaPubkey& multisig, std::uint8_t vaultIndex,
                              const SolanaPubkey& programId) {
  return findProgramAddress(
      {text("multisig"), multisig.view(), text("vault"), ByteView(&vaultIndex, 1)}, programId);
}

ProgramAddress squadsTransactionPda(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                    const SolanaPubkey& programId) {
  auto index = littleEndian(transactionIndex);
  return findProgramAddress({text("multisig"), multisig.view(), text("transaction"), index},
                            programId);
}

ProgramAddress squadsProposalPda(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                 const SolanaPubkey& programId) {
  auto index = littleEndian(transactionIndex);
  // Extends the transaction's own seeds by one word, so a proposal is found with the index of its
  // transaction.
  return findProgramAddress(
      {text("multisig"), multisig.view(), text("transaction"), index, text("proposal")}, programId);
}

ProgramAddress squadsEphemeralSignerPda(const SolanaPubkey& transaction, std::uint8_t signerIndex,
                                        const SolanaPubkey& programId) {
  return findProgramAddress(
      {text("multisig"), transaction.view(), text("ephemeral_signer"), ByteView(&signerIndex, 1)},
      programId);
}

}  // namespace pv::codec
