/*
 * Rebuilds what a stated action should look like on chain and compares it with the decoded
 * transaction account, throwing at the first difference. Transfers are compared instruction by
 * instruction against transferInstructions, the same builder other code can call to create them,
 * so a change there also changes what is accepted. Signer changes are compared as unordered lists
 * plus a threshold. Nothing is returned on a match, so reaching the end is the approval.
 */
#include "app/adapters/squads/squads_onchain.hpp"

#include <algorithm>
#include <map>

#include "app/codec/solana/solana_ata.hpp"
#include "app/codec/solana/solana_programs.hpp"
#include "app/codec/solana/squads_codec.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "base/error.hpp"

namespace pv::adapters::squads {

using codec::SolanaPubkey;

namespace {

// Marked noreturn because callers depend on it ending the function: compareSignerChange
// dereferences the threshold right after the check that calls it.
[[noreturn]] void tampered(const std::string& sentence) {
  throw Error(sentence + " (possible tampering)");
}

// Comparing text works because both strings have 20 digits, where alphabetical and numeric order
// agree: 18446744073709551615 passes and 18446744073709551616 is refused. The check runs first, so
// stoull cannot overflow.
std::uint64_t u64Amount(const domain::UnboundedInt& raw) {
  const std::string& text = raw.decimal();
  if (raw.isNegative() || text.size() > 20 ||
      (text.size() == 20 && text > "18446744073709551615"))
    throw Error("Amount too large");
  return std::stoull(text);
}

// Counts entries so that order is ignored but repeats are not: A, A, B differs from A, B, yet
// equals B, A, A.
std::map<std::string, int> multiset(const std::vector<std::string>& items) {
  std::map<std::string, int> out;
  for (const auto& i : items) ++out[i];
  return out;
}

void compareTransfer(const domain::Vault& vault, const domain::TransferAction& transfer,
                     codec::ByteView data) {
  const auto stored = codec::decodeSquadsVaultTransaction(data);
  const auto multisig = SolanaPubkey::fromBase58(vault.address);
  // The vault address is derived from the multisig address at index 0, not read from the account,
  // so a transaction that spends from another vault index fails the comparison.
  const auto expected = transferInstructions(codec::squadsVaultPda(multisig, 0).address, transfer);
  const auto& message = stored.message;
  // A native transfer expects one instruction and a token transfer two. Equal counts also make it
  // valid to use one index for both lists below.
  if (message.instructions.size() != expected.size())
    throw Error("On-chain transaction has a different instruction count (" +
                std::to_string(message.instructions.size()) + " vs " +
                std::to_string(expected.size()) + ")");
  const auto& keys = message.accountKeys;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& on = message.instructions[i];
    const auto& want = expected[i];
    const std::string n = std::to_string(i);
    // The indexes come from chain data and the key lookups below use unchecked subscripts, so each
    // index has to be proved in range first.
    for (std::uint8_t index : on.accountIndexes)
      if (index >= keys.size())
        throw Error("On-chain transaction references account " + std::to_string(index) +
                    ", which does not exist");
    if (on.programIdIndex >= keys.size())
      throw Error("On-chain transaction references account " + std::to_string(on.programIdIndex) +
                  ", which does not exist");
    if (keys[on.programIdIndex] != want.programId)
      throw Error("On-chain instruction " + n + " calls a different program");
    if (on.accountIndexes.size() != want.keys.size())
      throw Error("On-chain instruction " + n + " touches a different set of accounts");
    // Accounts are compared by position because their order gives them their roles: swapping
    // source and destination would keep the same set but reverse the transfer.
    for (std::size_t p = 0; p < want.keys.size(); ++p)
      if (keys[on.accountIndexes[p]] != want.keys[p].pubkey)
        throw Error("On-chain instruction " + n + " touches a different account at position " +
                    std::to_string(p));
    if (on.data != want.data)
      throw Error("On-chain instruction " + n + " carries different instruction data");
  }
}

void compareSignerChange(const domain::ChangeSignersAction& change, codec::ByteView data) {
  const auto stored = codec::decodeSquadsConfigTransaction(data);
  std::vector<std::string> added, removed;
  std::optional<int> threshold;
  for (const auto& action : stored.actions) {
    switch (action.kind) {
      case codec::SquadsConfigActionKind::AddMember:
        // Only the full mask 7 is accepted, since the stated change has no field here for a member
        // with fewer rights.
        if (action.member.permissions != 7)
          tampered("On-chain change adds a member with restricted permissions");
        added.push_back(action.member.key.toBase58());
        break;
      case codec::SquadsConfigActionKind::RemoveMember:
        removed.push_back(action.key.toBase58());
        break;
      case codec::SquadsConfigActionKind::ChangeThreshold:
        threshold = action.threshold;
        break;
      // An unlisted kind is refused rather than skipped, so an extra setting cannot ride along
      // with an otherwise matching change.
      default:
        tampered("On-chain change contains " + std::string(codec::squadsConfigActionName(action.kind)) +
                 ", which is not a recognised membership action");
    }
  }
  std::vector<std::string> statedAdd;
  for (const auto& a : change.add) statedAdd.push_back(a.address);
  if (multiset(added) != multiset(statedAdd))
    tampered("On-chain change adds different signers than stated");
  if (multiset(removed) != multiset(change.remove))
    tampered("On-chain change removes different signers than stated");
  // The stated action always carries a threshold, so the chain must set one too, even when only
  // the members change.
  if (!threshold) tampered("On-chain change sets no threshold");
  if (*threshold != change.newThreshold)
    tampered("On-chain change sets a different threshold than stated");
}

}  // namespace

std::vector<codec::SolanaInstruction> transferInstructions(const SolanaPubkey& vault,
                                                           const domain::TransferAction& transfer) {
  const auto amount = u64Amount(transfer.amount.raw);
  const auto recipient = SolanaPubkey::fromBase58(transfer.recipient);
  // A native transfer needs no token accounts, so it returns early, before the token address would
  // be parsed as a mint.
  if (transfer.amount.token.isNative()) return {codec::systemTransfer(vault, recipient, amount)};
  const auto mint = SolanaPubkey::fromBase58(transfer.amount.token.address);
  const auto source = codec::associatedTokenAddress(vault, mint);
  const auto destination = codec::associatedTokenAddress(recipient, mint);
  // The order matters: the recipient's token account must exist before tokens can move into it.
  // The idempotent form succeeds when the account is already there, so the same pair works for new
  // and existing holders.
  return {codec::ataCreateIdempotent(vault, destination, recipient, mint),
          codec::splTokenTransfer(source, destination, vault, amount)};
}

void compareOnChainTransaction(const domain::Vault& vault, const domain::Action& action,
                               codec::ByteView accountData) {
  if (const auto* t = std::get_if<domain::TransferAction>(&action))
    compareTransfer(vault, *t, accountData);
  else if (const auto* c = std::get_if<domain::ChangeSignersAction>(&action))
    compareSignerChange(*c, accountData);
  else
    throw Error("Cancelling a queued nonce is a Safe action");
}

}  // namespace pv::adapters::squads
