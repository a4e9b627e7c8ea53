// Emulation of the Squads v4 multisig program for the Solana test node.
//
// No build of the program exists for litesvm, so its instructions are carried out here, in the
// order and with the checks of the on-chain program (Anchor 0.29): account constraints first,
// then account creation, then the instruction's own validation, then the handler. Account bytes
// are written with the codecs generated into @sqds/multisig, instruction data read with them, and
// the account lists come from the IDL the package ships.

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import fs from "node:fs";
import path from "node:path";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { PublicKey, SystemProgram } = require("@solana/web3.js");
const BN = require("bn.js");
const sq = require("@sqds/multisig");

export const PROGRAM_ID = sq.PROGRAM_ID;
const A = sq.accounts;
const G = sq.generated;
const IDL = JSON.parse(fs.readFileSync(path.join(HERE, "node_modules/@sqds/multisig/idl/squads_multisig_program.json"), "utf8"));
const SYSTEM = SystemProgram.programId;
const ALT_PROGRAM = new PublicKey("AddressLookupTab1e1111111111111111111111111");
const MAX_TIME_LOCK = 3 * 30 * 24 * 60 * 60;
const PERM = { Initiate: 1, Vote: 2, Execute: 4 };
const COMPUTE_UNITS = 25_000; // a plausible figure; nothing depends on it

// Anchor's own error codes that the program's account checks can raise.
const ANCHOR_ERRORS = {
  100: ["InstructionMissing", "8 byte instruction identifier not provided"],
  101: ["InstructionFallbackNotFound", "Fallback functions are not supported"],
  102: ["InstructionDidNotDeserialize", "The program could not deserialize the given instruction"],
  2000: ["ConstraintMut", "A mut constraint was violated"],
  2006: ["ConstraintSeeds", "A seeds constraint was violated"],
  3001: ["AccountDiscriminatorNotFound", "No 8 byte discriminator was found on the account"],
  3002: ["AccountDiscriminatorMismatch", "8 byte discriminator did not match what was expected"],
  3003: ["AccountDidNotDeserialize", "Failed to deserialize the account"],
  3004: ["AccountDidNotSerialize", "Failed to serialize the account"],
  3005: ["AccountNotEnoughKeys", "Not enough account keys given to the instruction"],
  3007: ["AccountOwnedByWrongProgram", "The given account is owned by a different program than expected"],
  3008: ["InvalidProgramId", "Program ID was not as expected"],
  3010: ["AccountNotSigner", "The given account did not sign"],
  3012: ["AccountNotInitialized", "The program expected this account to be already initialized"],
};
const ERRORS = { ...ANCHOR_ERRORS };
for (const e of IDL.errors) ERRORS[e.code] = [e.name, e.msg];
const CODE = Object.fromEntries(Object.entries(ERRORS).map(([code, [name]]) => [name, Number(code)]));

/** An instruction failure: `error` is the InstructionError payload as the RPC renders it. */
export class InstructionFailure extends Error {
  constructor(error, message) {
    super(message ?? JSON.stringify(error));
    this.error = error;
  }
}

const snake = (s) => s.replace(/([A-Z])/g, "_$1").replace(/([a-z])([0-9])/g, "$1_$2").toLowerCase();
const big = (x) => BigInt(x.toString());
const bn = (x) => new BN(x.toString());
const seed = (s) => Buffer.from(s, "utf8");
const u64le = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return b; };
const cmpKeys = (a, b) => Buffer.compare(a.toBuffer(), b.toBuffer());

// Space the program allocates; it keeps slack, so the codec's bytes are padded up to it.
const multisigSize = (n) => 8 + 32 + 32 + 2 + 4 + 8 + 8 + 1 + 32 + 1 + 4 + n * 33;
const proposalSize = (n) => 8 + 32 + 8 + 1 + 8 + 1 + 3 * (4 + n * 32);

// ---------------------------------------------------------------- per-instruction context

class Run {
  constructor(chain, metas, idlIx) {
    this.chain = chain;
    this.metas = metas;
    this.idl = idlIx;
    this.logs = chain.logs;
  }

  fail(code, account) {
    const [name, msg] = ERRORS[code];
    const where = account ? `AnchorError caused by account: ${account}.` : "AnchorError occurred.";
    this.logs.push(`Program log: ${where} Error Code: ${name}. Error Number: ${code}. Error Message: ${msg}.`);
    throw new InstructionFailure({ Custom: code });
  }
  require(ok, name, account) { if (!ok) this.fail(CODE[name], account); }
  requireKeysEq(left, right, name) {
    if (left.equals(right)) return;
    const code = CODE[name];
    this.logs.push(`Program log: AnchorError occurred. Error Code: ${name}. Error Number: ${code}. Error Message: ${ERRORS[code][1]}.`);
    this.logs.push("Program log: Left:", `Program log: ${left.toBase58()}`, "Program log: Right:", `Program log: ${right.toBase58()}`);
    throw new InstructionFailure({ Custom: code });
  }

  // Maps the instruction's accounts onto the IDL's names and applies Signer / mut / Program checks.
  bind() {
    const named = {};
    const list = this.idl.accounts;
    let i = 0;
    for (const a of list) {
      const field = snake(a.name);
      if (i >= this.metas.length) {
        if (a.isOptional) { named[a.name] = null; continue; }
        this.fail(3005);
      }
      const meta = this.metas[i++];
      if (a.isOptional && meta.pubkey.equals(PROGRAM_ID)) { named[a.name] = null; continue; }
      if (a.isSigner && !meta.isSigner) this.fail(3010, field);
      if (a.isMut && !meta.isWritable) this.fail(2000, field);
      if (a.name === "systemProgram" && !meta.pubkey.equals(SYSTEM)) this.fail(3008, field);
      named[a.name] = meta;
    }
    named.remaining = this.metas.slice(i);
    return named;
  }

  // Account<'info, T>: initialised, owned by the program, with T's discriminator and layout.
  load(meta, cls, discriminator, field) {
    const acc = this.chain.get(meta.pubkey);
    if (!acc || (acc.owner.equals(SYSTEM) && acc.lamports === 0n)) this.fail(3012, field);
    if (!acc.owner.equals(PROGRAM_ID)) this.fail(3007, field);
    if (acc.data.length < 8) this.fail(3001, field);
    if (!Buffer.from(discriminator).equals(acc.data.subarray(0, 8))) this.fail(3002, field);
    try {
      return cls.deserialize(acc.data)[0];
    } catch {
      this.fail(3003, field);
    }
  }

  // seeds = [...], bump = stored bump
  seedsWithBump(meta, seeds, bump, field) {
    let addr;
    try { addr = PublicKey.createProgramAddressSync([...seeds, Buffer.from([bump])], PROGRAM_ID); } catch { addr = null; }
    if (!addr || !addr.equals(meta.pubkey)) this.fail(2006, field);
  }
  // seeds = [...], bump (found)
  seedsFound(meta, seeds, field) {
    const [addr, bump] = PublicKey.findProgramAddressSync(seeds, PROGRAM_ID);
    if (!addr.equals(meta.pubkey)) this.fail(2006, field);
    return bump;
  }

  loadMultisig(meta) {
    const ms = this.load(meta, A.Multisig, G.multisigDiscriminator, "multisig");
    this.seedsWithBump(meta, [seed("multisig"), seed("multisig"), ms.createKey.toBuffer()], ms.bump, "multisig");
    return ms;
  }

  // Anchor `init`: the System program creates the account, paid by `payer`.
  create(payerMeta, meta, space) {
    const sys = "Program 11111111111111111111111111111111";
    const rent = this.chain.rentExempt(space);
    const target = this.chain.get(meta.pubkey);
    const payer = this.chain.get(payerMeta.pubkey);
    this.logs.push(`${sys} invoke [2]`);
    const have = target?.lamports ?? 0n;
    if (target && have > 0n && (target.data.length > 0 || !target.owner.equals(SYSTEM))) {
      this.logs.push(`Allocate: account Address { address: ${meta.pubkey.toBase58()}, base: None } already in use`);
      this.logs.push(`${sys} failed: custom program error: 0x0`);
      throw new InstructionFailure({ Custom: 0 });
    }
    // Lamports sent to the address beforehand count towards the rent, as with Anchor's init.
    const need = rent > have ? rent - have : 0n;
    const payerLamports = payer?.lamports ?? 0n;
    if (payerLamports < need) {
      this.logs.push(`Transfer: insufficient lamports ${payerLamports}, need ${need}`);
      this.logs.push(`${sys} failed: custom program error: 0x1`);
      throw new InstructionFailure({ Custom: 1 });
    }
    if (need > 0n) this.chain.set(payerMeta.pubkey, { ...payer, lamports: payerLamports - need });
    this.chain.set(meta.pubkey, { lamports: have + need, data: Buffer.alloc(space), owner: PROGRAM_ID, executable: false });
    this.logs.push(`${sys} success`);
  }

  transfer(fromMeta, toMeta, lamports) {
    const sys = "Program 11111111111111111111111111111111";
    this.logs.push(`${sys} invoke [2]`);
    const from = this.chain.get(fromMeta.pubkey);
    if (!from || from.lamports < lamports) {
      this.logs.push(`Transfer: insufficient lamports ${from?.lamports ?? 0n}, need ${lamports}`);
      this.logs.push(`${sys} failed: custom program error: 0x1`);
      throw new InstructionFailure({ Custom: 1 });
    }
    this.chain.set(fromMeta.pubkey, { ...from, lamports: from.lamports - lamports });
    const to = this.chain.get(toMeta.pubkey) ?? { lamports: 0n, data: Buffer.alloc(0), owner: SYSTEM, executable: false };
    this.chain.set(toMeta.pubkey, { ...to, lamports: to.lamports + lamports });
    this.logs.push(`${sys} success`);
  }

  // Anchor serialises an Account back into its existing allocation on exit.
  store(meta, obj, field) {
    const acc = this.chain.get(meta.pubkey);
    const [bytes] = obj.serialize();
    if (bytes.length > acc.data.length) this.fail(3004, field);
    const data = Buffer.alloc(acc.data.length);
    bytes.copy(data);
    this.chain.set(meta.pubkey, { ...acc, data });
  }
}

// ---------------------------------------------------------------- multisig rules

function memberIndex(ms, key) { return ms.members.findIndex((m) => m.key.equals(key)); }
function hasPermission(ms, key, perm) {
  const i = memberIndex(ms, key);
  return i >= 0 && (ms.members[i].permissions.mask & perm) !== 0;
}
const countWith = (members, perm) => members.filter((m) => (m.permissions.mask & perm) !== 0).length;

function invariant(run, ms) {
  const members = ms.members;
  run.require(members.length <= 65535, "TooManyMembers");
  run.require(!members.some((m, i) => i > 0 && m.key.equals(members[i - 1].key)), "DuplicateMember");
  run.require(members.every((m) => m.permissions.mask < 8), "UnknownPermission");
  run.require(countWith(members, PERM.Initiate) > 0, "NoProposers");
  run.require(countWith(members, PERM.Execute) > 0, "NoExecutors");
  const voters = countWith(members, PERM.Vote);
  run.require(voters > 0, "NoVoters");
  run.require(ms.threshold > 0, "InvalidThreshold");
  run.require(ms.threshold <= voters, "InvalidThreshold");
  run.require(big(ms.staleTransactionIndex) <= big(ms.transactionIndex), "InvalidStaleTransactionIndex");
  run.require(ms.timeLock <= MAX_TIME_LOCK, "TimeLockExceedsMaxAllowed");
}

const multisigWith = (ms, changes) => A.Multisig.fromArgs({
  createKey: ms.createKey, configAuthority: ms.configAuthority, threshold: ms.threshold, timeLock: ms.timeLock,
  transactionIndex: ms.transactionIndex, staleTransactionIndex: ms.staleTransactionIndex,
  rentCollector: ms.rentCollector, bump: ms.bump, members: ms.members, ...changes,
});
const proposalWith = (p, changes) => A.Proposal.fromArgs({
  multisig: p.multisig, transactionIndex: p.transactionIndex, status: p.status, bump: p.bump,
  approved: p.approved, rejected: p.rejected, cancelled: p.cancelled, ...changes,
});
const sortedInsert = (list, key) => [...list, key].sort(cmpKeys);

function transactionSeeds(multisig, index) {
  return [seed("multisig"), multisig.toBuffer(), seed("transaction"), u64le(index)];
}

function loadProposal(run, meta, multisigKey) {
  const p = run.load(meta, A.Proposal, G.proposalDiscriminator, "proposal");
  run.seedsWithBump(meta, [...transactionSeeds(multisigKey, big(p.transactionIndex)), seed("proposal")], p.bump, "proposal");
  return p;
}

// ---------------------------------------------------------------- instruction handlers

function multisigCreate(run) {
  run.fail(CODE.MultisigCreateDeprecated);
}

function multisigCreateV2(run, acc, { args }) {
  const config = run.load(acc.programConfig, A.ProgramConfig, G.programConfigDiscriminator, "program_config");
  run.seedsFound(acc.programConfig, [seed("multisig"), seed("program_config")], "program_config");
  const bump = run.seedsFound(acc.multisig, [seed("multisig"), seed("multisig"), acc.createKey.pubkey.toBuffer()], "multisig");
  run.create(acc.creator, acc.multisig, multisigSize(args.members.length));
  run.requireKeysEq(acc.treasury.pubkey, config.treasury, "InvalidAccount");

  const members = [...args.members].sort((a, b) => cmpKeys(a.key, b.key));
  const ms = A.Multisig.fromArgs({
    createKey: acc.createKey.pubkey, configAuthority: args.configAuthority ?? PublicKey.default,
    threshold: args.threshold, timeLock: args.timeLock, transactionIndex: bn(0), staleTransactionIndex: bn(0),
    rentCollector: args.rentCollector ?? null, bump, members,
  });
  invariant(run, ms);
  const fee = big(config.multisigCreationFee);
  if (fee > 0n) {
    run.transfer(acc.creator, acc.treasury, fee);
    run.logs.push(`Program log: Creation fee: ${fee / 1_000_000_000n}`);
  }
  run.store(acc.multisig, ms, "multisig");
}

// The compact message of vault_transaction_create, turned into the stored form with its checks.
function storedMessage(run, bytes) {
  let m;
  try {
    [m] = sq.types.transactionMessageBeet.deserialize(Buffer.from(bytes));
  } catch (e) {
    run.logs.push(`Program log: transaction message: ${e.message}`);
    throw new InstructionFailure({ BorshIoError: "Unexpected length of input" });
  }
  const total = m.accountKeys.length + m.addressTableLookups.reduce((n, l) => n + l.writableIndexes.length + l.readonlyIndexes.length, 0);
  run.require(m.numSigners <= m.accountKeys.length, "InvalidTransactionMessage");
  run.require(m.numWritableSigners <= m.numSigners, "InvalidTransactionMessage");
  run.require(m.numWritableNonSigners <= Math.max(0, m.accountKeys.length - m.numSigners), "InvalidTransactionMessage");
  for (const ix of m.instructions) {
    run.require(ix.programIdIndex < total, "InvalidTransactionMessage");
    for (const a of ix.accountIndexes) run.require(a < total, "InvalidTransactionMessage");
  }
  return {
    numSigners: m.numSigners, numWritableSigners: m.numWritableSigners, numWritableNonSigners: m.numWritableNonSigners,
    accountKeys: m.accountKeys,
    instructions: m.instructions.map((ix) => ({
      programIdIndex: ix.programIdIndex, accountIndexes: Uint8Array.from(ix.accountIndexes), data: Uint8Array.from(ix.data),
    })),
    addressTableLookups: m.addressTableLookups.map((l) => ({
      accountKey: l.accountKey, writableIndexes: Uint8Array.from(l.writableIndexes), readonlyIndexes: Uint8Array.from(l.readonlyIndexes),
    })),
  };
}

function nextTransaction(run, acc, ms) {
  const index = big(ms.transactionIndex) + 1n;
  const bump = run.seedsFound(acc.transaction, transactionSeeds(acc.multisig.pubkey, index), "transaction");
  return { index, bump };
}

function vaultTransactionCreate(run, acc, { args }) {
  const ms = run.loadMultisig(acc.multisig);
  const { index, bump } = nextTransaction(run, acc, ms);
  const message = storedMessage(run, args.transactionMessage);
  const [, vaultBump] = sq.getVaultPda({ multisigPda: acc.multisig.pubkey, index: args.vaultIndex, programId: PROGRAM_ID });
  const ephemeralSignerBumps = Uint8Array.from({ length: args.ephemeralSigners }, (_, j) =>
    sq.getEphemeralSignerPda({ transactionPda: acc.transaction.pubkey, ephemeralSignerIndex: j, programId: PROGRAM_ID })[1]);
  const tx = A.VaultTransaction.fromArgs({
    multisig: acc.multisig.pubkey, creator: acc.creator.pubkey, index: bn(index), bump,
    vaultIndex: args.vaultIndex, vaultBump, ephemeralSignerBumps, message,
  });
  run.create(acc.rentPayer, acc.transaction, tx.serialize()[0].length);
  run.require(memberIndex(ms, acc.creator.pubkey) >= 0, "NotAMember");
  run.require(hasPermission(ms, acc.creator.pubkey, PERM.Initiate), "Unauthorized");

  const updated = multisigWith(ms, { transactionIndex: bn(index) });
  invariant(run, updated);
  run.logs.push(`Program log: transaction index: ${index}`);
  run.store(acc.multisig, updated, "multisig");
  run.store(acc.transaction, tx, "transaction");
}

function configTransactionCreate(run, acc, { args }) {
  const ms = run.loadMultisig(acc.multisig);
  const { index, bump } = nextTransaction(run, acc, ms);
  const tx = A.ConfigTransaction.fromArgs({
    multisig: acc.multisig.pubkey, creator: acc.creator.pubkey, index: bn(index), bump, actions: args.actions,
  });
  run.create(acc.rentPayer, acc.transaction, tx.serialize()[0].length);
  run.requireKeysEq(ms.configAuthority, PublicKey.default, "NotSupportedForControlled");
  run.require(memberIndex(ms, acc.creator.pubkey) >= 0, "NotAMember");
  run.require(hasPermission(ms, acc.creator.pubkey, PERM.Initiate), "Unauthorized");
  run.require(args.actions.length > 0, "NoActions");
  for (const a of args.actions) {
    if (a.__kind === "SetTimeLock") run.require(a.newTimeLock <= MAX_TIME_LOCK, "TimeLockExceedsMaxAllowed");
  }
  const updated = multisigWith(ms, { transactionIndex: bn(index) });
  invariant(run, updated);
  run.logs.push(`Program log: transaction index: ${index}`);
  run.store(acc.multisig, updated, "multisig");
  run.store(acc.transaction, tx, "transaction");
}

function proposalCreate(run, acc, { args }) {
  const ms = run.loadMultisig(acc.multisig);
  const index = big(args.transactionIndex);
  const bump = run.seedsFound(acc.proposal, [...transactionSeeds(acc.multisig.pubkey, index), seed("proposal")], "proposal");
  run.create(acc.rentPayer, acc.proposal, proposalSize(ms.members.length));
  run.require(index <= big(ms.transactionIndex), "InvalidTransactionIndex");
  run.require(index > big(ms.staleTransactionIndex), "StaleProposal");
  run.require(memberIndex(ms, acc.creator.pubkey) >= 0, "NotAMember");
  run.require(hasPermission(ms, acc.creator.pubkey, PERM.Initiate) || hasPermission(ms, acc.creator.pubkey, PERM.Vote), "Unauthorized");
  const timestamp = bn(run.chain.unixTime());
  const p = A.Proposal.fromArgs({
    multisig: acc.multisig.pubkey, transactionIndex: bn(index),
    status: args.draft ? { __kind: "Draft", timestamp } : { __kind: "Active", timestamp },
    bump, approved: [], rejected: [], cancelled: [],
  });
  run.store(acc.proposal, p, "proposal");
}

function proposalActivate(run, acc) {
  const ms = run.loadMultisig(acc.multisig);
  const p = loadProposal(run, acc.proposal, acc.multisig.pubkey);
  run.require(memberIndex(ms, acc.member.pubkey) >= 0, "NotAMember");
  run.require(hasPermission(ms, acc.member.pubkey, PERM.Initiate), "Unauthorized");
  run.require(p.status.__kind === "Draft", "InvalidProposalStatus");
  run.require(big(p.transactionIndex) > big(ms.staleTransactionIndex), "StaleProposal");
  run.store(acc.proposal, proposalWith(p, { status: { __kind: "Active", timestamp: bn(run.chain.unixTime()) } }), "proposal");
}

function vote(kind) {
  return (run, acc) => {
    const ms = run.loadMultisig(acc.multisig);
    const p = loadProposal(run, acc.proposal, acc.multisig.pubkey);
    const member = acc.member.pubkey;
    run.require(memberIndex(ms, member) >= 0, "NotAMember");
    run.require(hasPermission(ms, member, PERM.Vote), "Unauthorized");
    if (kind === "cancel") {
      run.require(p.status.__kind === "Approved", "InvalidProposalStatus");
    } else {
      run.require(p.status.__kind === "Active", "InvalidProposalStatus");
      run.require(big(p.transactionIndex) > big(ms.staleTransactionIndex), "StaleProposal");
    }
    const now = bn(run.chain.unixTime());
    let { approved, rejected, cancelled, status } = p;
    if (kind === "approve") {
      // A member who rejected earlier may change their mind; voting twice the same way is refused.
      rejected = rejected.filter((k) => !k.equals(member));
      run.require(!approved.some((k) => k.equals(member)), "AlreadyApproved");
      approved = sortedInsert(approved, member);
      if (approved.length >= ms.threshold) status = { __kind: "Approved", timestamp: now };
    } else if (kind === "reject") {
      approved = approved.filter((k) => !k.equals(member));
      run.require(!rejected.some((k) => k.equals(member)), "AlreadyRejected");
      rejected = sortedInsert(rejected, member);
      const cutoff = countWith(ms.members, PERM.Vote) - ms.threshold + 1;
      if (rejected.length >= cutoff) status = { __kind: "Rejected", timestamp: now };
    } else {
      cancelled = cancelled.filter((k) => memberIndex(ms, k) >= 0);
      run.require(!cancelled.some((k) => k.equals(member)), "AlreadyCancelled");
      cancelled = sortedInsert(cancelled, member);
      if (cancelled.length >= ms.threshold) status = { __kind: "Cancelled", timestamp: now };
    }
    run.store(acc.proposal, proposalWith(p, { approved, rejected, cancelled, status }), "proposal");
  };
}

function requireExecutable(run, ms, p, member) {
  run.require(memberIndex(ms, member) >= 0, "NotAMember");
  run.require(hasPermission(ms, member, PERM.Execute), "Unauthorized");
  if (p.status.__kind !== "Approved") run.fail(CODE.InvalidProposalStatus);
  run.require(big(run.chain.unixTime()) - big(p.status.timestamp) >= BigInt(ms.timeLock), "TimeLockNotReleased");
}

function vaultTransactionExecute(run, acc) {
  const ms = run.loadMultisig(acc.multisig);
  const p = run.load(acc.proposal, A.Proposal, G.proposalDiscriminator, "proposal");
  const tx = run.load(acc.transaction, A.VaultTransaction, G.vaultTransactionDiscriminator, "transaction");
  run.seedsWithBump(acc.proposal, [...transactionSeeds(acc.multisig.pubkey, big(tx.index)), seed("proposal")], p.bump, "proposal");
  run.seedsWithBump(acc.transaction, transactionSeeds(acc.multisig.pubkey, big(tx.index)), tx.bump, "transaction");
  // An approved transaction stays executable after it went stale; only votes are refused then.
  requireExecutable(run, ms, p, acc.member.pubkey);

  const msg = tx.message;
  const lookups = msg.addressTableLookups;
  const remaining = acc.remaining;
  run.require(remaining.length >= lookups.length, "InvalidNumberOfAccounts");
  const tableMetas = remaining.slice(0, lookups.length);
  const messageMetas = remaining.slice(lookups.length);
  const vault = PublicKey.createProgramAddressSync(
    [seed("multisig"), acc.multisig.pubkey.toBuffer(), seed("vault"), Buffer.from([tx.vaultIndex]), Buffer.from([tx.vaultBump])], PROGRAM_ID);
  const ephemeral = [...tx.ephemeralSignerBumps].map((b, j) => PublicKey.createProgramAddressSync(
    [seed("multisig"), acc.transaction.pubkey.toBuffer(), seed("ephemeral_signer"), Buffer.from([j]), Buffer.from([b])], PROGRAM_ID));

  const tables = tableMetas.map((meta, i) => {
    const t = run.chain.get(meta.pubkey);
    run.require(t && t.owner.equals(ALT_PROGRAM), "InvalidAccount");
    run.require(lookups[i].accountKey.equals(meta.pubkey), "InvalidAccount");
    return run.chain.lookupTableAddresses(meta.pubkey);
  });
  const total = msg.accountKeys.length + lookups.reduce((n, l) => n + l.writableIndexes.length + l.readonlyIndexes.length, 0);
  run.require(messageMetas.length === total, "InvalidNumberOfAccounts");

  const isSignerIndex = (i) => i < msg.numSigners;
  const isStaticWritable = (i) => i < msg.accountKeys.length &&
    (i < msg.numWritableSigners || (i >= msg.numSigners && i - msg.numSigners < msg.numWritableNonSigners));
  const resolved = []; // { pubkey, writable }
  msg.accountKeys.forEach((key, i) => {
    const meta = messageMetas[i];
    run.requireKeysEq(meta.pubkey, key, "InvalidAccount");
    if (isSignerIndex(i) && !meta.pubkey.equals(vault) && !ephemeral.some((e) => e.equals(meta.pubkey))) {
      run.require(meta.isSigner, "InvalidAccount");
    }
    if (isStaticWritable(i)) run.require(meta.isWritable, "InvalidAccount");
    resolved.push({ pubkey: key, writable: isStaticWritable(i) });
  });
  let cursor = msg.accountKeys.length;
  const loadedWritable = [], loadedReadonly = [];
  lookups.forEach((l, t) => {
    const addresses = tables[t];
    run.require(addresses !== null, "InvalidAccount");
    for (const idx of l.writableIndexes) {
      const meta = messageMetas[cursor++];
      run.require(meta?.isWritable, "InvalidAccount");
      run.require(idx < addresses.length, "InvalidAccount");
      run.requireKeysEq(meta.pubkey, addresses[idx], "InvalidAccount");
      loadedWritable.push({ pubkey: meta.pubkey, writable: true });
    }
    for (const idx of l.readonlyIndexes) {
      const meta = messageMetas[cursor++];
      run.require(idx < addresses.length, "InvalidAccount");
      run.requireKeysEq(meta.pubkey, addresses[idx], "InvalidAccount");
      loadedReadonly.push({ pubkey: meta.pubkey, writable: false });
    }
  });
  const all = [...resolved, ...loadedWritable, ...loadedReadonly];

  for (const ix of msg.instructions) {
    const program = all[ix.programIdIndex]?.pubkey;
    if (!program) run.fail(CODE.InvalidTransactionMessage);
    const keys = [...ix.accountIndexes].map((i) => {
      const a = all[i];
      if (!a) run.fail(CODE.InvalidTransactionMessage);
      return { pubkey: a.pubkey, isSigner: isSignerIndex(i), isWritable: a.writable };
    });
    for (const k of keys) if (k.isWritable && k.pubkey.equals(acc.proposal.pubkey)) run.fail(CODE.ProtectedAccount);
    if (program.equals(PROGRAM_ID)) {
      run.logs.push("Program log: pellam test node: a vault transaction that calls the Squads program itself is not emulated");
      throw new InstructionFailure("InvalidInstructionData");
    }
    run.chain.invokeInner(program, keys, Buffer.from(ix.data));
  }
  run.store(acc.proposal, proposalWith(p, { status: { __kind: "Executed", timestamp: bn(run.chain.unixTime()) } }), "proposal");
}

function configTransactionExecute(run, acc) {
  const ms = run.loadMultisig(acc.multisig);
  const p = run.load(acc.proposal, A.Proposal, G.proposalDiscriminator, "proposal");
  const tx = run.load(acc.transaction, A.ConfigTransaction, G.configTransactionDiscriminator, "transaction");
  run.seedsWithBump(acc.proposal, [...transactionSeeds(acc.multisig.pubkey, big(tx.index)), seed("proposal")], p.bump, "proposal");
  run.seedsWithBump(acc.transaction, transactionSeeds(acc.multisig.pubkey, big(tx.index)), tx.bump, "transaction");
  requireExecutable(run, ms, p, acc.member.pubkey);
  // Unlike vault transactions, a stale config transaction can no longer run.
  run.require(big(p.transactionIndex) > big(ms.staleTransactionIndex), "StaleProposal");

  let members = [...ms.members];
  let { threshold, timeLock, staleTransactionIndex, rentCollector } = ms;
  const invalidate = () => { staleTransactionIndex = ms.transactionIndex; };
  for (const a of tx.actions) {
    switch (a.__kind) {
      case "AddMember":
        members = [...members, a.newMember].sort((x, y) => cmpKeys(x.key, y.key));
        invalidate();
        break;
      case "RemoveMember": {
        const i = members.findIndex((m) => m.key.equals(a.oldMember));
        run.require(i >= 0, "NotAMember");
        members.splice(i, 1);
        invalidate();
        break;
      }
      case "ChangeThreshold": threshold = a.newThreshold; invalidate(); break;
      case "SetTimeLock": timeLock = a.newTimeLock; invalidate(); break;
      case "SetRentCollector": rentCollector = a.newRentCollector ?? null; break;
      default:
        run.logs.push(`Program log: pellam test node: config action ${a.__kind} is not emulated`);
        throw new InstructionFailure("InvalidInstructionData");
    }
  }
  const updated = multisigWith(ms, { members, threshold, timeLock, staleTransactionIndex, rentCollector });

  // Grow the account when the members no longer fit, ten members at a time, as the program does.
  const current = run.chain.get(acc.multisig.pubkey);
  const needed = multisigSize(members.length);
  if (current.data.length < needed) {
    const size = Math.max(current.data.length + 10 * 33, needed);
    const data = Buffer.alloc(size);
    current.data.copy(data);
    run.chain.set(acc.multisig.pubkey, { ...current, data });
    const topUp = run.chain.rentExempt(size) - current.lamports;
    if (topUp > 0n) {
      if (!acc.systemProgram || !acc.rentPayer) run.fail(CODE.MissingAccount);
      run.transfer(acc.rentPayer, acc.multisig, topUp);
    }
  }
  invariant(run, updated);
  run.store(acc.multisig, updated, "multisig");
  run.store(acc.proposal, proposalWith(p, { status: { __kind: "Executed", timestamp: bn(run.chain.unixTime()) } }), "proposal");
}

const HANDLERS = {
  multisigCreate, multisigCreateV2, vaultTransactionCreate, configTransactionCreate, proposalCreate, proposalActivate,
  proposalApprove: vote("approve"), proposalReject: vote("reject"), proposalCancel: vote("cancel"),
  vaultTransactionExecute, configTransactionExecute,
};

const BY_DISCRIMINATOR = new Map();
for (const ix of IDL.instructions) {
  const disc = G[`${ix.name}InstructionDiscriminator`];
  if (disc) BY_DISCRIMINATOR.set(Buffer.from(disc).toString("hex"), ix);
}
const pascal = (s) => s[0].toUpperCase() + s.slice(1);

/**
 * Carries out one Squads instruction. `chain` offers get/set of accounts, rentExempt(len),
 * unixTime(), lookupTableAddresses(pubkey), invokeInner(program, keys, data) and a `logs` array.
 * Throws InstructionFailure; the caller rolls the transaction back.
 */
export function executeSquads(chain, metas, data) {
  const logs = chain.logs;
  const prog = `Program ${PROGRAM_ID.toBase58()}`;
  logs.push(`${prog} invoke [1]`);
  try {
    const disc = data.length >= 8 ? data.subarray(0, 8).toString("hex") : null;
    const idlIx = disc && BY_DISCRIMINATOR.get(disc);
    const run = new Run(chain, metas, idlIx);
    if (!idlIx) run.fail(data.length < 8 ? 100 : 101);
    logs.push(`Program log: Instruction: ${pascal(idlIx.name)}`);
    const handler = HANDLERS[idlIx.name];
    if (!handler) {
      logs.push(`Program log: pellam test node: ${snake(idlIx.name)} is not emulated`);
      throw new InstructionFailure("InvalidInstructionData");
    }
    let args;
    try {
      [args] = G[`${idlIx.name}Struct`].deserialize(data);
    } catch {
      run.fail(102);
    }
    const acc = run.bind();
    handler(run, acc, args);
    logs.push(`${prog} consumed ${COMPUTE_UNITS} of 200000 compute units`, `${prog} success`);
    return COMPUTE_UNITS;
  } catch (e) {
    if (!(e instanceof InstructionFailure)) throw e;
    const err = e.error;
    const what = err.Custom !== undefined ? `custom program error: 0x${err.Custom.toString(16)}` : JSON.stringify(err);
    logs.push(`${prog} consumed ${COMPUTE_UNITS} of 200000 compute units`, `${prog} failed: ${what}`);
    throw e;
  }
}

/** Bytes of the ProgramConfig account, written with the SDK's codec. */
export function programConfigAccount({ authority, multisigCreationFee, treasury }) {
  const [bytes] = A.ProgramConfig.fromArgs({ authority, multisigCreationFee: bn(multisigCreationFee), treasury, reserved: new Array(64).fill(0) }).serialize();
  return bytes;
}
export function readProgramConfig(data) { return A.ProgramConfig.deserialize(Buffer.from(data))[0]; }
export const PROGRAM_CONFIG = sq.getProgramConfigPda({ programId: PROGRAM_ID })[0];

/** The liar's view of a Multisig account: threshold + 1, same allocation. */
export function liarMultisigData(data) {
  if (data.length < 8 || !Buffer.from(G.multisigDiscriminator).equals(data.subarray(0, 8))) return data;
  try {
    const [ms] = A.Multisig.deserialize(data);
    const [bytes] = multisigWith(ms, { threshold: ms.threshold + 1 }).serialize();
    const out = Buffer.from(data);
    bytes.copy(out);
    return out;
  } catch {
    return data;
  }
}

/**
 * A signed multisig_create_v2 transaction as the app (and the Squads UI) sends it: autonomous (no
 * config authority), no time lock, no rent collector, every member with every permission. Returns the
 * multisig address and its vault 0.
 */
export function multisigCreation({ treasury, creator, createKey, members, threshold, blockhash }) {
  const [multisig] = sq.getMultisigPda({ createKey: createKey.publicKey });
  const [vault] = sq.getVaultPda({ multisigPda: multisig, index: 0 });
  const tx = sq.transactions.multisigCreateV2({
    blockhash, treasury, createKey: createKey.publicKey, creator: creator.publicKey, multisigPda: multisig,
    configAuthority: null, threshold, members: members.map((key) => ({ key, permissions: sq.types.Permissions.all() })),
    timeLock: 0, rentCollector: null,
  });
  tx.sign([creator, createKey]);
  return { multisig, vault, tx };
}
