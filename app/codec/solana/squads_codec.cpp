/*
 * Translates between the bytes of the Squads program and the structs of the header, in both
 * directions. Account decoders go through decodeAccount, which checks the discriminator and hands
 * a BorshReader to a lambda; since Borsh data carries no field names, the read order is the
 * format. Instruction builders append their arguments to the writer from instructionData, derive
 * the accounts they touch from the multisig and transaction index, and finish in
 * squadsInstruction. A vault message has two encodings: Borsh when read back from an account, and
 * a compact form when sent for creation. The cached discriminators are the one piece of shared
 * state.
 */
#include "app/codec/solana/squads_codec.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "app/codec/solana/borsh.hpp"
#include "app/codec/solana/solana_anchor.hpp"
#include "app/codec/solana/squads_pdas.hpp"
#include "base/error.hpp"

namespace pv::codec {
namespace {

constexpr std::size_t kPubkeySize = 32;

// The five values are computed on the first call and then reused. A name that matches none of the
// comparisons gets the ProgramConfig value, so a new account type needs its own line here or it
// would be checked against the wrong discriminator.
const AnchorDiscriminator& accountDiscriminator(std::string_view name) {
  static const AnchorDiscriminator multisig = anchorAccountDiscriminator("Multisig");
  static const AnchorDiscriminator proposal = anchorAccountDiscriminator("Proposal");
  static const AnchorDiscriminator vault = anchorAccountDiscriminator("VaultTransaction");
  static const AnchorDiscriminator config = anchorAccountDiscriminator("ConfigTransaction");
  static const AnchorDiscriminator programConfig = anchorAccountDiscriminator("ProgramConfig");
  if (name == "Multisig") return multisig;
  if (name == "Proposal") return proposal;
  if (name == "VaultTransaction") return vault;
  if (name == "ConfigTransaction") return config;
  return programConfig;
}

bool hasDiscriminator(ByteView data, std::string_view account) {
  const auto& d = accountDiscriminator(account);
  // The size test must come first: std::equal reads d.size() bytes from data without knowing where
  // data ends.
  return data.size() >= d.size() && std::equal(d.begin(), d.end(), data.begin());
}

// Runs `body` on the data after the discriminator; every failure names the account type.
template <typename F>
auto decodeAccount(ByteView data, std::string_view account, F&& body) {
  std::string what = "Squads " + std::string(account) + " account";
  // hasDiscriminator is also false for short data, but then the error would blame the account
  // type; this check keeps the two causes apart.
  if (data.size() < 8)
    throw Error(what + " has " + std::to_string(data.size()) +
                " bytes, too few for a discriminator");
  if (!hasDiscriminator(data, account))
    throw Error(what + " has the wrong discriminator; the data holds another account type");
  BorshReader in(data.subspan(8));
  try {
    // A pv::Error thrown inside the body, whether by the reader or by a range check in a lambda,
    // gets the account name put in front. Other exceptions pass through unchanged.
    return body(in);
  } catch (const Error& e) {
    throw Error(what + " is malformed: " + e.what());
  }
}

SolanaPubkey readKey(BorshReader& in) {
  return SolanaPubkey{in.pubkey()};
}

std::vector<SolanaPubkey> readKeys(BorshReader& in) {
  // The argument is the encoded size of one element, here a bare 32-byte key. The count itself
  // comes from the account data.
  std::uint32_t n = in.vecLength(kPubkeySize);
  std::vector<SolanaPubkey> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(readKey(in));
  return out;
}

std::optional<SolanaPubkey> readOptionalKey(BorshReader& in) {
  // An absent key takes up its tag alone, with no 32 placeholder bytes, so whatever follows an
  // optional key has no fixed offset.
  if (!in.option()) return std::nullopt;
  return readKey(in);
}

SquadsMember readMember(BorshReader& in) {
  SquadsMember m;
  m.key = readKey(in);
  // The bits are kept as stored, without checking them against the known permission flags.
  m.permissions = in.u8();
  return m;
}

SquadsVaultMessage readStoredMessage(BorshReader& in) {
  SquadsVaultMessage m;
  m.numSigners = in.u8();
  m.numWritableSigners = in.u8();
  m.numWritableNonSigners = in.u8();
  m.accountKeys = readKeys(in);
  // The smallest instruction takes 9 bytes: one for the program index and a four-byte length for
  // each of two empty byte lists. Change this sum if fields are added to the loop below.
  std::uint32_t ixCount = in.vecLength(1 + 4 + 4);
  for (std::uint32_t i = 0; i < ixCount; ++i) {
    SquadsCompiledInstruction ix;
    ix.programIdIndex = in.u8();
    ix.accountIndexes = in.bytes();
    ix.data = in.bytes();
    m.instructions.push_back(std::move(ix));
  }
  // The same reasoning gives 40 bytes for the smallest lookup: a 32-byte key and two empty lists.
  std::uint32_t lookupCount = in.vecLength(kPubkeySize + 4 + 4);
  for (std::uint32_t i = 0; i < lookupCount; ++i) {
    SquadsAddressTableLookup l;
    l.accountKey = readKey(in);
    l.writableIndexes = in.bytes();
    l.readonlyIndexes = in.bytes();
    m.addressTableLookups.push_back(std::move(l));
  }
  return m;
}

SquadsConfigAction readConfigAction(BorshReader& in) {
  SquadsConfigAction a;
  std::uint8_t variant = in.u8();
  // The case numbers are the variant numbers on the wire. A case fills the fields that belong to
  // its kind, and the other fields of the action keep their defaults.
  switch (variant) {
    case 0:
      a.kind = SquadsConfigActionKind::AddMember;
      a.member = readMember(in);
      break;
    case 1:
      a.kind = SquadsConfigActionKind::RemoveMember;
      a.key = readKey(in);
      break;
    case 2:
      a.kind = SquadsConfigActionKind::ChangeThreshold;
      a.threshold = in.u16();
      break;
    case 3:
      a.kind = SquadsConfigActionKind::SetTimeLock;
      a.timeLock = in.u32();
      break;
    case 4: {
      a.kind = SquadsConfigActionKind::AddSpendingLimit;
      auto& s = a.newSpendingLimit;
      s.createKey = readKey(in);
      s.vaultIndex = in.u8();
      s.mint = readKey(in);
      s.amount = in.u64();
      std::uint8_t period = in.u8();
      // Month, the last enumerator, has the value 3. Checking before the cast stops a byte such as
      // 4 from becoming a period without a name.
      if (period > 3)
        throw Error("spending limit period " + std::to_string(period) + " is unknown");
      s.period = static_cast<SquadsSpendingLimitPeriod>(period);
      s.members = readKeys(in);
      s.destinations = readKeys(in);
      break;
    }
    case 5:
      a.kind = SquadsConfigActionKind::RemoveSpendingLimit;
      a.spendingLimit = readKey(in);
      break;
    case 6:
      a.kind = SquadsConfigActionKind::SetRentCollector;
      a.rentCollector = readOptionalKey(in);
      break;
    default:
      // Actions carry no length of their own, so an unknown one cannot be skipped: the position of
      // the next action would be lost. The whole account is refused instead.
      throw Error("config action " + std::to_string(variant) + " is unknown");
  }
  return a;
}

void writeKeys(BorshWriter& out, const std::vector<SolanaPubkey>& keys) {
  out.vecLength(keys.size());
  for (const auto& k : keys) out.pubkey(k.bytes);
}

void writeConfigAction(BorshWriter& out, const SquadsConfigAction& a) {
  // The enumerator's numeric value is the wire variant, so the order of SquadsConfigActionKind
  // must stay in step with the case numbers in readConfigAction. Inserting a kind in the middle
  // would silently turn later actions into different ones.
  out.u8(static_cast<std::uint8_t>(a.kind));
  switch (a.kind) {
    case SquadsConfigActionKind::AddMember:
      out.pubkey(a.member.key.bytes).u8(a.member.permissions);
      return;
    case SquadsConfigActionKind::RemoveMember:
      out.pubkey(a.key.bytes);
      return;
    case SquadsConfigActionKind::ChangeThreshold:
      out.u16(a.threshold);
      return;
    case SquadsConfigActionKind::SetTimeLock:
      out.u32(a.timeLock);
      return;
    case SquadsConfigActionKind::AddSpendingLimit: {
      const auto& s = a.newSpendingLimit;
      // Field order mirrors case 4 of readConfigAction; change the two together.
      out.pubkey(s.createKey.bytes).u8(s.vaultIndex).pubkey(s.mint.bytes).u64(s.amount);
      out.u8(static_cast<std::uint8_t>(s.period));
      writeKeys(out, s.members);
      writeKeys(out, s.destinations);
      return;
    }
    case SquadsConfigActionKind::RemoveSpendingLimit:
      out.pubkey(a.spendingLimit.bytes);
      return;
    case SquadsConfigActionKind::SetRentCollector:
      if (a.rentCollector)
        out.some().pubkey(a.rentCollector->bytes);
      else
        out.none();
      return;
  }
  // Reached when the kind holds a value outside the enum. The variant byte has been written by
  // then, but the exception also discards the half-built instruction data of the caller.
  throw Error("Squads config action kind " + std::to_string(static_cast<int>(a.kind)) +
              " is unknown");
}

BorshWriter instructionData(std::string_view snakeCaseName) {
  BorshWriter out;
  // Anchor derives the discriminator from the instruction's name, so a misspelt name still builds
  // but selects no instruction of the program. The arguments must be appended after it.
  out.fixed(anchorInstructionDiscriminator(snakeCaseName));
  return out;
}

SolanaAccountMeta readonly(const SolanaPubkey& key) {
  // The two flags are signer, then writable. This helper and the three after it name the
  // combinations, so account lists do not need bare booleans.
  return {key, false, false};
}
SolanaAccountMeta writable(const SolanaPubkey& key) {
  return {key, false, true};
}
SolanaAccountMeta signer(const SolanaPubkey& key) {
  return {key, true, false};
}
SolanaAccountMeta writableSigner(const SolanaPubkey& key) {
  return {key, true, true};
}

SolanaInstruction squadsInstruction(std::vector<SolanaAccountMeta> keys, BorshWriter data) {
  // The order of the keys is part of the instruction, because the program identifies its accounts
  // by position. Nothing here sorts or merges them.
  return {squadsProgramId(), std::move(keys), data.take()};
}

// The compact form counts with one byte; say which list overflowed rather than truncate.
std::uint8_t smallCount(std::size_t n, const std::string& what) {
  // 255 passes and 256 throws. A bare cast would turn 256 into 0, and a reader would then take the
  // elements themselves for the next fields.
  if (n > std::numeric_limits<std::uint8_t>::max())
    throw Error("Squads transaction message has " + std::to_string(n) + " " + what +
                "; at most 255 fit");
  return static_cast<std::uint8_t>(n);
}

void appendSmallBytes(Bytes& out, const Bytes& bytes, const std::string& what) {
  out.push_back(smallCount(bytes.size(), what));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string_view squadsConfigActionName(SquadsConfigActionKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case SquadsConfigActionKind::AddMember:
      return "AddMember";
    case SquadsConfigActionKind::RemoveMember:
      return "RemoveMember";
    case SquadsConfigActionKind::ChangeThreshold:
      return "ChangeThreshold";
    case SquadsConfigActionKind::SetTimeLock:
      return "SetTimeLock";
    case SquadsConfigActionKind::AddSpendingLimit:
      return "AddSpendingLimit";
    case SquadsConfigActionKind::RemoveSpendingLimit:
      return "RemoveSpendingLimit";
    case SquadsConfigActionKind::SetRentCollector:
      return "SetRentCollector";
  }
  return "unknown";
}

SquadsMultisig decodeSquadsMultisig(ByteView accountData) {
  return decodeAccount(accountData, "Multisig", [](BorshReader& in) {
    SquadsMultisig m;
    m.createKey = readKey(in);
    m.configAuthority = readKey(in);
    m.threshold = in.u16();
    m.timeLock = in.u32();
    m.transactionIndex = in.u64();
    m.staleTransactionIndex = in.u64();
    // This field makes the rest of the layout variable. Counting from the start of the account,
    // bump lies at offset 95 when there is no rent collector and at 127 when there is one, so it
    // cannot be read at a fixed position.
    m.rentCollector = readOptionalKey(in);
    m.bump = in.u8();
    // One member takes 33 bytes: the key and its permission byte.
    std::uint32_t n = in.vecLength(kPubkeySize + 1);
    m.members.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) m.members.push_back(readMember(in));
    return m;
  });
}

SquadsProposal decodeSquadsProposal(ByteView accountData) {
  return decodeAccount(accountData, "Proposal", [](BorshReader& in) {
    SquadsProposal p;
    p.multisig = readKey(in);
    p.transactionIndex = in.u64();
    std::uint8_t status = in.u8();
    // Cancelled is the last enumerator, with the value 6, so a status of 7 or more is refused
    // before the cast. An enumerator added after it would have to replace it in this test.
    if (status > static_cast<std::uint8_t>(SquadsProposalStatus::Cancelled))
      throw Error("proposal status " + std::to_string(status) + " is unknown");
    p.status = static_cast<SquadsProposalStatus>(status);
    // The deprecated Executing status is the one variant without a timestamp.
    if (p.status != SquadsProposalStatus::Executing) p.timestamp = in.i64();
    p.bump = in.u8();
    p.approved = readKeys(in);
    p.rejected = readKeys(in);
    p.cancelled = readKeys(in);
    return p;
  });
}

SquadsVaultTransaction decodeSquadsVaultTransaction(ByteView accountData) {
  return decodeAccount(accountData, "VaultTransaction", [](BorshReader& in) {
    SquadsVaultTransaction t;
    t.multisig = readKey(in);
    t.creator = readKey(in);
    t.index = in.u64();
    t.bump = in.u8();
    t.vaultIndex = in.u8();
    t.vaultBump = in.u8();
    // Holds one bump per ephemeral signer. squadsVaultTransactionExecute uses the length of this
    // list to know how many signer addresses to derive.
    t.ephemeralSignerBumps = in.bytes();
    t.message = readStoredMessage(in);
    return t;
  });
}

SquadsConfigTransaction decodeSquadsConfigTransaction(ByteView accountData) {
  return decodeAccount(accountData, "ConfigTransaction", [](BorshReader& in) {
    SquadsConfigTransaction t;
    t.multisig = readKey(in);
    t.creator = readKey(in);
    t.index = in.u64();
    t.bump = in.u8();
    std::uint32_t n = in.vecLength(2);  // the smallest action: SetRentCollector(None)
    // Actions differ in length, so they can be found only by decoding from the first one onwards.
    for (std::uint32_t i = 0; i < n; ++i) t.actions.push_back(readConfigAction(in));
    return t;
  });
}

SquadsProgramConfig decodeSquadsProgramConfig(ByteView accountData) {
  return decodeAccount(accountData, "ProgramConfig", [](BorshReader& in) {
    SquadsProgramConfig c;
    c.authority = readKey(in);
    c.multisigCreationFee = in.u64();
    c.treasury = readKey(in);
    in.fixed(64);  // reserved, but always allocated
    return c;
  });
}

std::optional<SquadsTransactionKind> squadsTransactionKind(ByteView accountData) {
  // Only the discriminator is looked at, so a kind returned here does not promise that the full
  // decoder will accept the data. Data too short for a discriminator gives nullopt rather than an
  // error.
  if (hasDiscriminator(accountData, "VaultTransaction")) return SquadsTransactionKind::Vault;
  if (hasDiscriminator(accountData, "ConfigTransaction")) return SquadsTransactionKind::Config;
  return std::nullopt;
}

SquadsVaultMessage compileSquadsVaultMessage(const SolanaPubkey& vault,
                                             std::span<const SolanaInstruction> instructions) {
  // Without lookup tables the SDK's compile is the ordinary one; the blockhash is not carried.
  auto compiled = compileMessageV0(vault, instructions, SolanaPubkey{});
  const auto& h = compiled.header;
  SquadsVaultMessage m;
  m.numSigners = h.numRequiredSignatures;
  // The v0 header counts read-only accounts while Squads counts writable ones, hence the
  // subtractions. With 6 keys, 2 required signatures, 1 read-only signer and 2 read-only
  // non-signers, this gives 2 - 1 = 1 writable signer, and the next line gives 6 - 2 - 2 = 2
  // writable non-signers.
  m.numWritableSigners =
      static_cast<std::uint8_t>(h.numRequiredSignatures - h.numReadonlySignedAccounts);
  m.numWritableNonSigners = static_cast<std::uint8_t>(
      compiled.staticAccountKeys.size() - h.numRequiredSignatures - h.numReadonlyUnsignedAccounts);
  // This move must stay below the count above, which still needs the size of staticAccountKeys.
  m.accountKeys = std::move(compiled.staticAccountKeys);
  for (auto& ix : compiled.instructions)
    m.instructions.push_back(
        {ix.programIdIndex, std::move(ix.accountKeyIndexes), std::move(ix.data)});
  return m;
}

Bytes serializeSquadsTransactionMessage(const SquadsVaultMessage& message) {
  Bytes out{message.numSigners, message.numWritableSigners, message.numWritableNonSigners};
  // Counts here are single bytes, unlike the four-byte Borsh counts that readStoredMessage reads,
  // so this output cannot be fed to that function.
  out.push_back(smallCount(message.accountKeys.size(), "account keys"));
  for (const auto& k : message.accountKeys) out.insert(out.end(), k.bytes.begin(), k.bytes.end());
  out.push_back(smallCount(message.instructions.size(), "instructions"));
  for (std::size_t i = 0; i < message.instructions.size(); ++i) {
    const auto& ix = message.instructions[i];
    out.push_back(ix.programIdIndex);
    appendSmallBytes(out, ix.accountIndexes, "accounts in instruction " + std::to_string(i));
    if (ix.data.size() > std::numeric_limits<std::uint16_t>::max())
      throw Error("Squads transaction message instruction " + std::to_string(i) + " has " +
                  std::to_string(ix.data.size()) + " bytes of data; at most 65535 fit");
    // The length goes out low byte first: 300 bytes of data is 0x012C and is written as 2C, then
    // 01. The check above ensures that no higher bits are lost.
    out.push_back(static_cast<std::uint8_t>(ix.data.size()));
    out.push_back(static_cast<std::uint8_t>(ix.data.size() >> 8));
    out.insert(out.end(), ix.data.begin(), ix.data.end());
  }
  // Written even when there are no lookups; the zero count is part of the format.
  out.push_back(smallCount(message.addressTableLookups.size(), "address table lookups"));
  for (const auto& l : message.addressTableLookups) {
    out.insert(out.end(), l.accountKey.bytes.begin(), l.accountKey.bytes.end());
    appendSmallBytes(out, l.writableIndexes, "writable lookup indexes");
    appendSmallBytes(out, l.readonlyIndexes, "read-only lookup indexes");
  }
  return out;
}

SolanaInstruction squadsMultisigCreateV2(const SolanaPubkey& programConfig,
                                         const SolanaPubkey& treasury, const SolanaPubkey& multisig,
                                         const SolanaPubkey& createKey, const SolanaPubkey& creator,
                                         const std::vector<SquadsMember>& members,
                                         std::uint16_t threshold) {
  auto data = instructionData("multisig_create_v2");
  // The writes from here to the memo follow the program's argument order. An absent option still
  // writes its tag, so dropping one of the none() calls would shift the arguments after it.
  data.none();  // config authority: autonomous
  data.u16(threshold);
  data.vecLength(members.size());
  for (const auto& m : members) data.pubkey(m.key.bytes).u8(m.permissions);
  data.u32(0);  // time lock
  data.none();  // rent collector
  data.none();  // memo
  // Both createKey and creator are marked as signers, so the transaction that carries this
  // instruction needs a signature from each.
  return squadsInstruction(
      {readonly(programConfig), writable(treasury), writable(multisig), signer(createKey),
       writableSigner(creator), readonly(systemProgramId())},
      std::move(data));
}

SolanaInstruction squadsVaultTransactionCreate(
    const SolanaPubkey& multisig, std::uint64_t transactionIndex, const SolanaPubkey& creator,
    const SolanaPubkey& rentPayer, std::uint8_t vaultIndex, const SquadsVaultMessage& message,
    std::uint8_t ephemeralSigners) {
  auto data = instructionData("vault_transaction_create");
  // Two length schemes are nested here: bytes() puts a Borsh length in front of the serialized
  // message, while the counts inside the message use the compact form. An oversized message list
  // throws before any instruction is returned.
  data.u8(vaultIndex).u8(ephemeralSigners).bytes(serializeSquadsTransactionMessage(message));
  data.none();  // memo
  // The account address comes from the multisig and the index, so a wrong index names a different
  // account instead of failing here.
  auto transaction = squadsTransactionPda(multisig, transactionIndex).address;
  return squadsInstruction({writable(multisig), writable(transaction), signer(creator),
                            writableSigner(rentPayer), readonly(systemProgramId())},
                           std::move(data));
}

SolanaInstruction squadsConfigTransactionCreate(const SolanaPubkey& multisig,
                                                std::uint64_t transactionIndex,
                                                const SolanaPubkey& creator,
                                                const SolanaPubkey& rentPayer,
                                                const std::vector<SquadsConfigAction>& actions) {
  auto data = instructionData("config_transaction_create");
  data.vecLength(actions.size());
  // The actions keep the caller's order, and an unknown kind among them throws, so no partial list
  // is ever returned.
  for (const auto& a : actions) writeConfigAction(data, a);
  data.none();  // memo
  auto transaction = squadsTransactionPda(multisig, transactionIndex).address;
  return squadsInstruction({writable(multisig), writable(transaction), signer(creator),
                            writableSigner(rentPayer), readonly(systemProgramId())},
                           std::move(data));
}

SolanaInstruction squadsProposalCreate(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                       const SolanaPubkey& creator, const SolanaPubkey& rentPayer,
                                       bool draft) {
  auto data = instructionData("proposal_create");
  data.u64(transactionIndex).boolean(draft);
  // The proposal is derived from the same multisig and index as the transaction it belongs to;
  // that shared index is what links the two accounts.
  auto proposal = squadsProposalPda(multisig, transactionIndex).address;
  // The multisig is read-only here, whereas the two builders that create transactions pass it as
  // writable.
  return squadsInstruction({readonly(multisig), writable(proposal), signer(creator),
                            writableSigner(rentPayer), readonly(systemProgramId())},
                           std::move(data));
}

namespace {

// Approving and rejecting use the same accounts and arguments and differ in the instruction name
// alone. The index is not sent as an argument: it reaches the program through the proposal's
// address.
SolanaInstruction proposalVote(std::string_view name, const SolanaPubkey& multisig,
                               std::uint64_t transactionIndex, const SolanaPubkey& member) {
  auto data = instructionData(name);
  data.none();  // memo
  auto proposal = squadsProposalPda(multisig, transactionIndex).address;
  // The program declares the member mutable, so it is writable here too.
  return squadsInstruction({readonly(multisig), writableSigner(member), writable(proposal)},
                           std::move(data));
}

}  // namespace

SolanaInstruction squadsProposalApprove(const SolanaPubkey& multisig,
                                        std::uint64_t transactionIndex,
                                        const SolanaPubkey& member) {
  return proposalVote("proposal_approve", multisig, transactionIndex, member);
}

SolanaInstruction squadsProposalReject(const SolanaPubkey& multisig, std::uint64_t transactionIndex,
                                       const SolanaPubkey& member) {
  return proposalVote("proposal_reject", multisig, transactionIndex, member);
}

SolanaInstruction squadsVaultTransactionExecute(const SolanaPubkey& multisig,
                                                std::uint64_t transactionIndex,
                                                const SolanaPubkey& member,
                                                const SquadsVaultTransaction& stored) {
  const auto& message = stored.message;
  // With lookup tables, some instruction indexes would point past accountKeys to addresses that
  // the stored message does not contain, so the account list below could not be completed.
  if (!message.addressTableLookups.empty()) throw Error("address lookup tables are not supported");
  // The PDAs below derive from the multisig and index given, the accounts from `stored`: they
  // must be the same transaction or the program refuses the accounts.
  if (stored.multisig != multisig)
    throw Error("Squads vault transaction " + std::to_string(stored.index) +
                " belongs to multisig " + stored.multisig.toBase58() + ", not " +
                multisig.toBase58());
  // Checked separately from the multisig because one multisig has many transactions, and a
  // mismatch here would pair one transaction's address with another's accounts.
  if (stored.index != transactionIndex)
    throw Error("Squads vault transaction has index " + std::to_string(stored.index) + ", not " +
                std::to_string(transactionIndex));

  auto transaction = squadsTransactionPda(multisig, transactionIndex).address;
  auto proposal = squadsProposalPda(multisig, transactionIndex).address;
  auto vault = squadsVaultPda(multisig, stored.vaultIndex).address;
  // Collects the addresses the program itself signs for: the vault, and one per ephemeral signer.
  std::vector<SolanaPubkey> programSigned{vault};
  // The position in the list is the seed index passed on; the stored bump values are not used,
  // only their number.
  for (std::size_t j = 0; j < stored.ephemeralSignerBumps.size(); ++j)
    programSigned.push_back(
        squadsEphemeralSignerPda(transaction, static_cast<std::uint8_t>(j)).address);

  // These four accounts come first, and the message's accounts follow in message order.
  std::vector<SolanaAccountMeta> keys{readonly(multisig), writable(proposal), readonly(transaction),
                                      signer(member)};
  for (std::size_t i = 0; i < message.accountKeys.size(); ++i) {
    const auto& key = message.accountKeys[i];
    // Flags follow from the position alone. With 2 signers, 1 writable signer and 1 writable
    // non-signer, key 0 is a writable signer, key 1 a read-only signer, key 2 a writable
    // non-signer (2 - 2 = 0 < 1) and key 3 read-only (3 - 2 = 1, not below 1).
    bool isSigner = i < message.numSigners;
    // Testing !isSigner first keeps the unsigned subtraction from wrapping around. This must also
    // run before isSigner is cleared below: a vault at index 0 loses its signer flag but has to
    // stay writable.
    bool isWritable = i < message.numWritableSigners ||
                      (!isSigner && i - message.numSigners < message.numWritableNonSigners);
    // The program signs for its own PDAs; they can never sign the outer transaction.
    if (std::find(programSigned.begin(), programSigned.end(), key) != programSigned.end())
      isSigner = false;
    // A key is added even if it already stands among the first four, so the list keeps one entry
    // per message key in the same order.
    keys.push_back({key, isSigner, isWritable});
  }
  // The instruction takes no arguments: its data is the discriminator alone, and everything else
  // comes from the accounts.
  return squadsInstruction(std::move(keys), instructionData("vault_transaction_execute"));
}

SolanaInstruction squadsConfigTransactionExecute(const SolanaPubkey& multisig,
                                                 std::uint64_t transactionIndex,
                                                 const SolanaPubkey& member,
                                                 const SolanaPubkey& rentPayer) {
  auto transaction = squadsTransactionPda(multisig, transactionIndex).address;
  auto proposal = squadsProposalPda(multisig, transactionIndex).address;
  // The multisig is writable here, unlike in the vault execution, because config actions change
  // the multisig's own settings. The member and the rent payer are both marked as signers.
  return squadsInstruction(
      {writable(multisig), signer(member), writable(proposal), readonly(transaction),
       writableSigner(rentPayer), readonly(systemProgramId())},
      instructionData("config_transaction_execute"));
}

}  // namespace pv::codec
