#pragma once
// The Squads v4 program on the wire: its accounts as the program stores them, and the
// instructions a member sends, byte for byte as the Squads SDK builds them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/codec/bytes.hpp"
#include "app/codec/solana/solana_message.hpp"
#include "app/codec/solana/solana_pubkey.hpp"

namespace pv::codec {

// Permission bits of a member.
inline constexpr std::uint8_t kSquadsInitiate = 0x01;
inline constexpr std::uint8_t kSquadsVote = 0x02;
inline constexpr std::uint8_t kSquadsExecute = 0x04;

struct SquadsMember {
  SolanaPubkey key;
  std::uint8_t permissions = 7;
  friend bool operator==(const SquadsMember&, const SquadsMember&) = default;
};

struct SquadsMultisig {
  SolanaPubkey createKey, configAuthority;  // an all-zero authority: autonomous
  std::uint16_t threshold = 0;
  std::uint32_t timeLock = 0;
  std::uint64_t transactionIndex = 0, staleTransactionIndex = 0;
  std::optional<SolanaPubkey> rentCollector;
  std::uint8_t bump = 0;
  std::vector<SquadsMember> members;
};

enum class SquadsProposalStatus {
  Draft,
  Active,
  Rejected,
  Approved,
  Executing,
  Executed,
  Cancelled
};

struct SquadsProposal {
  SolanaPubkey multisig;
  std::uint64_t transactionIndex = 0;
  SquadsProposalStatus status = SquadsProposalStatus::Draft;
  std::optional<std::int64_t> timestamp;  // none only for Executing
  std::uint8_t bump = 0;
  std::vector<SolanaPubkey> approved, rejected, cancelled;
};

struct SquadsCompiledInstruction {
  std::uint8_t programIdIndex = 0;
  Bytes accountIndexes;
  Bytes data;
  friend bool operator==(const SquadsCompiledInstruction&,
                         const SquadsCompiledInstruction&) = default;
};

struct SquadsAddressTableLookup {
  SolanaPubkey accountKey;
  Bytes writableIndexes, readonlyIndexes;
  friend bool operator==(const SquadsAddressTableLookup&,
                         const SquadsAddressTableLookup&) = default;
};

// The message a vault transaction runs. Keys are ordered writable signers, read-only signers,
// writable non-signers, read-only non-signers; indexes past the keys load from the tables.
struct SquadsVaultMessage {
  std::uint8_t numSigners = 0, numWritableSigners = 0, numWritableNonSigners = 0;
  std::vector<SolanaPubkey> accountKeys;
  std::vector<SquadsCompiledInstruction> instructions;
  std::vector<SquadsAddressTableLookup> addressTableLookups;
  friend bool operator==(const SquadsVaultMessage&, const SquadsVaultMessage&) = default;
};

struct SquadsVaultTransaction {
  SolanaPubkey multisig, creator;
  std::uint64_t index = 0;
  std::uint8_t bump = 0, vaultIndex = 0, vaultBump = 0;
  Bytes ephemeralSignerBumps;
  SquadsVaultMessage message;
};

enum class SquadsConfigActionKind {
  AddMember,
  RemoveMember,
  ChangeThreshold,
  SetTimeLock,
  AddSpendingLimit,
  RemoveSpendingLimit,
  SetRentCollector
};

enum class SquadsSpendingLimitPeriod : std::uint8_t { OneTime, Day, Week, Month };

struct SquadsSpendingLimitSpec {
  SolanaPubkey createKey;
  std::uint8_t vaultIndex = 0;
  SolanaPubkey mint;  // all-zero for SOL
  std::uint64_t amount = 0;
  SquadsSpendingLimitPeriod period = SquadsSpendingLimitPeriod::OneTime;
  std::vector<SolanaPubkey> members, destinations;
  friend bool operator==(const SquadsSpendingLimitSpec&, const SquadsSpendingLimitSpec&) = default;
};

struct SquadsConfigAction {
  SquadsConfigActionKind kind = SquadsConfigActionKind::AddMember;
  SquadsMember member;                        // AddMember
  SolanaPubkey key;                           // RemoveMember
  std::uint16_t threshold = 0;                // ChangeThreshold
  std::uint32_t timeLock = 0;                 // SetTimeLock
  SquadsSpendingLimitSpec newSpendingLimit;   // AddSpendingLimit
  SolanaPubkey spendingLimit;                 // RemoveSpendingLimit
  std::optional<SolanaPubkey> rentCollector;  // SetRentCollector
  friend bool operator==(const SquadsConfigAction&, const SquadsConfigAction&) = default;
};

struct SquadsConfigTransaction {
  SolanaPubkey multisig, creator;
  std::uint64_t index = 0;
  std::uint8_t bump = 0;
  std::vector<SquadsConfigAction> actions;
};

struct SquadsProgramConfig {
  SolanaPubkey authority;
  std::uint64_t multisigCreationFee = 0;  // lamports
  SolanaPubkey treasury;
};

// The variant's name as the program's IDL spells it ("AddMember", "SetTimeLock", …).
std::string_view squadsConfigActionName(SquadsConfigActionKind kind);

// Account decoders: check the 8-byte account discriminator, decode sequentially, ignore trailing
// slack. Throw pv::Error naming what is wrong.
SquadsMultisig decodeSquadsMultisig(ByteView accountData);
SquadsProposal decodeSquadsProposal(ByteView accountData);
SquadsVaultTransaction decodeSquadsVaultTransaction(ByteView accountData);
SquadsConfigTransaction decodeSquadsConfigTransaction(ByteView accountData);
SquadsProgramConfig decodeSquadsProgramConfig(ByteView accountData);

// Which of the two transaction kinds an account holds (by discriminator); none for anything else.
enum class SquadsTransactionKind { Vault, Config };
std::optional<SquadsTransactionKind> squadsTransactionKind(ByteView accountData);

// The inner message as the SDK compiles it: payer = the vault PDA, no lookup tables.
SquadsVaultMessage compileSquadsVaultMessage(const SolanaPubkey& vault,
                                             std::span<const SolanaInstruction> instructions);
// The compact transaction_message argument of vault_transaction_create: one-byte counts, two-byte
// data lengths. Throws pv::Error when a count does not fit.
Bytes serializeSquadsTransactionMessage(const SquadsVaultMessage& message);

// Instructions, accounts and flags as the SDK builds them; members keep the caller's order (the
// program sorts them); no memo.
SolanaInstruction squadsMultisigCreateV2(const SolanaPubkey& programConfig,
                                         const SolanaPubkey& treasury, const SolanaPubkey& multisig,
                                         const SolanaPubkey& createKey, const SolanaPubkey& creator,
                                         const std::vector<SquadsMember>& members,
                                         std::uint16_t threshold);
// `ephemeralSigners`: how many ephemeral signer PDAs of this transaction the message signs with.
SolanaInstruction squadsVaultTransactionCreate(
    const SolanaPubkey& multisig, std::uint64_t transactionIndex, const SolanaPubkey& creator,
    const SolanaPubkey& rentPayer, std::uint8_t vaultIndex, const SquadsVaultMessage& message,
    std::uint8_t ephemeralSigners = 0);
SolanaInstruction squadsConfigTransactionCreate(const SolanaPubkey& multisig,
                                                std::uint64_t transactionIndex,
                                                const SolanaPubkey& creator,
                                                const SolanaPubkey& rentPayer,
                                                const std::vector<SquadsConfigAction>& actions);
SolanaInstruction squadsProposalCreate(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                       const SolanaPubkey& creator, const SolanaPubkey& rentPayer,
                                       bool draft);
SolanaInstruction squadsProposalApprove(const SolanaPubkey& multisig,
                                        std::uint64_t transactionIndex, const SolanaPubkey& member);
SolanaInstruction squadsProposalReject(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                       const SolanaPubkey& member);
// Remaining accounts resolved from the stored transaction (vault PDA and ephemeral signer PDAs
// never signers). A stored message with address lookup tables throws pv::Error ("address lookup
// tables are not supported"), and so does a stored transaction of another multisig or index.
SolanaInstruction squadsVaultTransactionExecute(const SolanaPubkey& multisig,
                                                std::uint64_t transactionIndex,
                                                const SolanaPubkey& member,
                                                const SquadsVaultTransaction& stored);
SolanaInstruction squadsConfigTransactionExecute(const SolanaPubkey& multisig,
                                                 std::uint64_t transactionIndex,
                                                 const SolanaPubkey& member,
                                                 const SolanaPubkey& rentPayer);

}  // namespace pv::codec
