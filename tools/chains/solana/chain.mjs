// The ledger behind the Solana test node: litesvm holds the accounts and runs the System, SPL Token
// and Associated Token Account programs; this module checks transactions the way a validator does
// (sanitising, signatures, blockhash age, duplicates, fee payer), keeps slots, blockhashes and
// signature statuses, and hands Squads instructions to the emulator. A transaction is all or
// nothing: every writable account it names is snapshotted first and restored if it fails.

import { createRequire } from "node:module";
import crypto from "node:crypto";
import { executeSquads, InstructionFailure, multisigCreation, PROGRAM_CONFIG, PROGRAM_ID as SQUADS, readProgramConfig } from "./squads.mjs";

const require = createRequire(import.meta.url);
const { LiteSVM } = require("litesvm");
const {
  AddressLookupTableAccount, Keypair, PublicKey, SystemProgram, TransactionInstruction, TransactionMessage,
  VersionedTransaction,
} = require("@solana/web3.js");
const bs58 = require("bs58");
const spl = require("@solana/spl-token");

export const SYSTEM = SystemProgram.programId;
const COMPUTE_BUDGET = new PublicKey("ComputeBudget111111111111111111111111111111");
const ALT_PROGRAM = new PublicKey("AddressLookupTab1e1111111111111111111111111");
const LAMPORTS_PER_SIGNATURE = 5000n;
const MAX_PROCESSING_AGE = 150; // slots a blockhash stays usable
const SLOT_MS = 400;
const MAX_TX_SIZE = 1232;
const HEIGHT_LAG = 12_345_678; // block height trails the slot by the skipped slots; any constant will do

// litesvm reports errors as enum ordinals; these are the names the RPC prints.
const TX_ERRORS = ["AccountInUse", "AccountLoadedTwice", "AccountNotFound", "ProgramAccountNotFound",
  "InsufficientFundsForFee", "InvalidAccountForFee", "AlreadyProcessed", "BlockhashNotFound", "CallChainTooDeep",
  "MissingSignatureForFee", "InvalidAccountIndex", "SignatureFailure", "InvalidProgramForExecution", "SanitizeFailure",
  "ClusterMaintenance", "AccountBorrowOutstanding", "WouldExceedMaxBlockCostLimit", "UnsupportedVersion",
  "InvalidWritableAccount", "WouldExceedMaxAccountCostLimit", "WouldExceedAccountDataBlockLimit", "TooManyAccountLocks",
  "AddressLookupTableNotFound", "InvalidAddressLookupTableOwner", "InvalidAddressLookupTableData",
  "InvalidAddressLookupTableIndex", "InvalidRentPayingAccount", "WouldExceedMaxVoteCostLimit",
  "WouldExceedAccountDataTotalLimit", "MaxLoadedAccountsDataSizeExceeded", "ResanitizationNeeded",
  "InvalidLoadedAccountsDataSizeLimit", "UnbalancedTransaction", "ProgramCacheHitMaxLimit", "CommitCancelled"];
const IX_ERRORS = ["GenericError", "InvalidArgument", "InvalidInstructionData", "InvalidAccountData",
  "AccountDataTooSmall", "InsufficientFunds", "IncorrectProgramId", "MissingRequiredSignature",
  "AccountAlreadyInitialized", "UninitializedAccount", "UnbalancedInstruction", "ModifiedProgramId",
  "ExternalAccountLamportSpend", "ExternalAccountDataModified", "ReadonlyLamportChange", "ReadonlyDataModified",
  "DuplicateAccountIndex", "ExecutableModified", "RentEpochModified", "NotEnoughAccountKeys", "AccountDataSizeChanged",
  "AccountNotExecutable", "AccountBorrowFailed", "AccountBorrowOutstanding", "DuplicateAccountOutOfSync", "InvalidError",
  "ExecutableDataModified", "ExecutableLamportChange", "ExecutableAccountNotRentExempt", "UnsupportedProgramId",
  "CallDepth", "MissingAccount", "ReentrancyNotAllowed", "MaxSeedLengthExceeded", "InvalidSeeds", "InvalidRealloc",
  "ComputationalBudgetExceeded", "PrivilegeEscalation", "ProgramEnvironmentSetupFailure", "ProgramFailedToComplete",
  "ProgramFailedToCompile", "Immutable", "IncorrectAuthority", "AccountNotRentExempt", "InvalidAccountOwner",
  "ArithmeticOverflow", "UnsupportedSysvar", "IllegalOwner", "MaxAccountsDataAllocationsExceeded",
  "MaxAccountsExceeded", "MaxInstructionTraceLengthExceeded", "BuiltinProgramsMustConsumeComputeUnits", "BorshIoError"];

/** How the RPC words a transaction error (Display of the validator's TransactionError). */
export function describeTxError(err) {
  if (typeof err === "string") {
    return {
      AccountNotFound: "Attempt to debit an account but found no record of a prior credit.",
      InsufficientFundsForFee: "Insufficient funds for fee",
      InvalidAccountForFee: "This account may not be used to pay transaction fees",
      AlreadyProcessed: "This transaction has already been processed",
      BlockhashNotFound: "Blockhash not found",
      ProgramAccountNotFound: "Attempt to load a program that does not exist",
      InvalidProgramForExecution: "This program may not be used for executing instructions",
      SanitizeFailure: "Transaction failed to sanitize accounts offsets correctly",
      AccountLoadedTwice: "Account loaded twice",
      SignatureFailure: "Transaction did not pass signature verification",
      AddressLookupTableNotFound: "Transaction loads an address table account that doesn't exist",
      InvalidAddressLookupTableOwner: "Transaction loads an address table account with an invalid owner",
      InvalidAddressLookupTableData: "Transaction loads an address table account with invalid data",
      InvalidAddressLookupTableIndex: "Transaction address table lookup uses an invalid index",
      InvalidWritableAccount: "Transaction loads a writable account that cannot be written",
    }[err] ?? err;
  }
  if (err.InstructionError) {
    const [i, e] = err.InstructionError;
    let what;
    if (typeof e === "string") {
      what = {
        MissingRequiredSignature: "missing required signature for instruction",
        InvalidInstructionData: "invalid instruction data",
        InvalidAccountData: "invalid account data for instruction",
        InsufficientFunds: "insufficient funds for instruction",
        IncorrectProgramId: "incorrect program id for instruction",
        NotEnoughAccountKeys: "insufficient account keys for instruction",
        PrivilegeEscalation: "Cross-program invocation with unauthorized signer or writable account",
        InvalidAccountOwner: "Invalid account owner",
        AccountAlreadyInitialized: "instruction requires an uninitialized account",
        UninitializedAccount: "instruction requires an initialized account",
        GenericError: "generic instruction error",
        InvalidArgument: "invalid program argument",
      }[e] ?? e;
    } else if (e.Custom !== undefined) what = `custom program error: 0x${e.Custom.toString(16)}`;
    else if (e.BorshIoError !== undefined) what = `Failed to serialize or deserialize account data: ${e.BorshIoError}`;
    else what = JSON.stringify(e);
    return `Error processing Instruction ${i}: ${what}`;
  }
  if (err.InsufficientFundsForRent) {
    return `Transaction results in an account (${err.InsufficientFundsForRent.account_index}) with insufficient funds for rent`;
  }
  if (err.DuplicateInstruction !== undefined) return `Transaction contains a duplicate instruction (${err.DuplicateInstruction}) that is not allowed`;
  return JSON.stringify(err);
}

/** A JSON-RPC error raised while handling a request (code, message, optional data). */
export class RpcError extends Error {
  constructor(code, message, data) {
    super(message);
    this.code = code;
    this.data = data;
  }
}

// A failure of the whole transaction rather than of one instruction (e.g. rent left short).
class TransactionFailure extends Error {
  constructor(error) { super(JSON.stringify(error)); this.error = error; }
}

const seedKey = (label) => Keypair.fromSeed(crypto.createHash("sha256").update(`pellam solana test node: ${label}`).digest());

export class Chain {
  constructor({ cluster, startSlot }) {
    this.cluster = cluster;
    this.svm = new LiteSVM().withSigverify(false).withBlockhashCheck(false).withTransactionHistory(0n);
    this.runId = crypto.randomBytes(16).toString("hex"); // blockhashes never repeat across runs
    this.t0 = Date.now();
    this.startSlot = startSlot;
    this.slotOffset = 0;
    this.blockhashes = new Map(); // blockhash -> slot it belongs to
    this.statuses = new Map(); // signature -> { slot, err }
    this.virtual = new Map(); // read-only accounts litesvm cannot hold (the Squads program)
    this._dropNext = 0;
    this.transactionCount = 0;
    this.logs = [];
    // litesvm cannot list its accounts: every key written here or named to a program it runs is
    // remembered, so that a saved state holds every account the chain knows.
    this.touched = new Set();
    this.dirty = false; // changed since the state was last saved

    // Pays litesvm's fee for each instruction it runs on our behalf; users never see its balance move.
    this.sponsor = seedKey("fee sponsor");
    this.svm.setAccount(this.sponsor.publicKey, { lamports: 10n ** 18n, data: new Uint8Array(0), owner: SYSTEM, executable: false });
    this.mintAuthority = seedKey("mint authority").publicKey;
    this.multisigCreator = seedKey("multisig creator"); // pays for the multisigs pv_createMultisig makes
  }

  // ---------------------------------------------------------------- time

  slot() { return this.startSlot + Math.floor((Date.now() - this.t0) / SLOT_MS) + this.slotOffset; }
  blockHeight(slot = this.slot()) { return slot - HEIGHT_LAG; }
  unixTime() { return BigInt(Math.floor((Date.now() + this.slotOffset * SLOT_MS) / 1000)); }
  advanceSlots(n) { this.slotOffset += n; this.dirty = true; }

  get dropNext() { return this._dropNext; }
  set dropNext(n) { this._dropNext = n; this.dirty = true; }

  blockhashAt(slot) {
    const hash = bs58.encode(crypto.createHash("sha256").update(`${this.cluster}|${this.runId}|${slot}`).digest());
    this.blockhashes.set(hash, slot);
    return hash;
  }
  latestBlockhash() {
    const slot = this.slot();
    if (this.blockhashes.size > 4 * MAX_PROCESSING_AGE) {
      for (const [h, s] of this.blockhashes) if (slot - s > 2 * MAX_PROCESSING_AGE) this.blockhashes.delete(h);
    }
    return { blockhash: this.blockhashAt(slot), lastValidBlockHeight: this.blockHeight(slot) + MAX_PROCESSING_AGE };
  }
  isBlockhashValid(hash) {
    const s = this.blockhashes.get(hash);
    return s !== undefined && this.slot() - s <= MAX_PROCESSING_AGE;
  }

  // ---------------------------------------------------------------- saved state

  /** Everything needed to continue this chain in another process; plain JSON. */
  exportState() {
    const sponsor = this.sponsor.publicKey.toBase58();
    const accounts = [];
    for (const key of this.touched) {
      if (key === sponsor || this.virtual.has(key)) continue;
      const a = this.get(new PublicKey(key));
      if (a) accounts.push([key, a.lamports.toString(), a.owner.toBase58(), a.executable, a.data.toString("base64")]);
    }
    return {
      cluster: this.cluster, runId: this.runId, t0: this.t0, slotOffset: this.slotOffset, slot: this.slot(),
      transactionCount: this.transactionCount, dropNext: this._dropNext,
      accounts, statuses: [...this.statuses].map(([sig, st]) => [sig, st.slot, st.err]),
    };
  }

  /** The inverse of exportState, onto a chain fresh from the constructor; throws on a malformed state. */
  importState(s) {
    const fail = (what) => { throw new Error(what); };
    const int = (v, what) => (Number.isSafeInteger(v) && v >= 0 ? v : fail(`${what} is not a non-negative integer`));
    if (s.cluster !== this.cluster) fail(`it belongs to cluster ${JSON.stringify(s.cluster)}, not ${this.cluster}`);
    if (typeof s.runId !== "string" || !/^[0-9a-f]{32}$/.test(s.runId)) fail("runId is malformed");
    if (!Array.isArray(s.accounts) || !Array.isArray(s.statuses)) fail("accounts or statuses are missing");
    const accounts = s.accounts.map((e, i) => {
      if (!Array.isArray(e) || e.length !== 5 || typeof e[0] !== "string" || typeof e[1] !== "string" || !/^\d+$/.test(e[1]) ||
          typeof e[2] !== "string" || typeof e[3] !== "boolean" || typeof e[4] !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(e[4])) {
        fail(`account entry ${i} is malformed`);
      }
      const [key, lamports, owner, executable, data] = e;
      try {
        return { key: new PublicKey(key), acc: { lamports: BigInt(lamports), owner: new PublicKey(owner), executable, data: Buffer.from(data, "base64") } };
      } catch {
        return fail(`account entry ${i} has a malformed key`);
      }
    });
    const statuses = s.statuses.map((e, i) => {
      if (!Array.isArray(e) || e.length !== 3 || typeof e[0] !== "string") fail(`status entry ${i} is malformed`);
      return [e[0], { slot: int(e[1], `slot of status ${i}`), err: e[2] }];
    });
    const t0 = int(s.t0, "t0"), slot = int(s.slot, "slot");
    if (!Number.isSafeInteger(s.slotOffset)) fail("slotOffset is not an integer");

    // Programs after the accounts they may refer to (an upgradeable program's data account).
    accounts.sort((a, b) => Number(a.acc.executable) - Number(b.acc.executable));
    for (const { key, acc } of accounts) this.set(key, acc);
    this.statuses = new Map(statuses);
    this.runId = s.runId;
    this.t0 = t0;
    this.slotOffset = s.slotOffset;
    this.transactionCount = int(s.transactionCount, "transactionCount");
    this._dropNext = int(s.dropNext, "dropNext");
    // Time went on while the node was stopped, as it does for a cluster; a clock set back must still
    // never hand out a slot again.
    if (this.slot() <= slot) this.slotOffset += slot - this.slot() + 1;
    // Blockhashes come from the run id and the slot: those still young enough are valid again.
    const now = this.slot();
    for (let h = Math.max(now - MAX_PROCESSING_AGE, this.startSlot); h <= now; h++) this.blockhashAt(h);
    this.dirty = false;
  }

  // ---------------------------------------------------------------- accounts

  /** { lamports: bigint, data: Buffer, owner: PublicKey, executable } or null (no lamports = no account). */
  get(pubkey) {
    const v = this.virtual.get(pubkey.toBase58());
    if (v) return v;
    const a = this.svm.getAccount(pubkey);
    if (!a || BigInt(a.lamports) === 0n) return null;
    return { lamports: BigInt(a.lamports), data: Buffer.from(a.data), owner: a.owner, executable: a.executable };
  }
  set(pubkey, acc) {
    if (!acc) acc = { lamports: 0n, data: Buffer.alloc(0), owner: SYSTEM, executable: false };
    this.touched.add(pubkey.toBase58());
    this.dirty = true;
    this.svm.setAccount(pubkey, { lamports: BigInt(acc.lamports), data: Uint8Array.from(acc.data), owner: acc.owner, executable: !!acc.executable });
  }
  setVirtual(pubkey, acc) { this.virtual.set(pubkey.toBase58(), acc); }
  rentExempt(len) { return BigInt(this.svm.minimumBalanceForRentExemption(BigInt(len))); }
  credit(pubkey, lamports) {
    const a = this.get(pubkey) ?? { lamports: 0n, data: Buffer.alloc(0), owner: SYSTEM, executable: false };
    this.set(pubkey, { ...a, lamports: a.lamports + BigInt(lamports) });
  }

  lookupTableAddresses(pubkey) {
    const a = this.get(pubkey);
    if (!a || !a.owner.equals(ALT_PROGRAM)) return null;
    try {
      return AddressLookupTableAccount.deserialize(a.data).addresses;
    } catch {
      return null;
    }
  }

  // ---------------------------------------------------------------- SPL token staging

  placeMint(mint, decimals) {
    const data = Buffer.alloc(spl.MINT_SIZE);
    spl.MintLayout.encode({
      mintAuthorityOption: 1, mintAuthority: this.mintAuthority, supply: 0n, decimals, isInitialized: true,
      freezeAuthorityOption: 0, freezeAuthority: PublicKey.default,
    }, data);
    this.set(mint, { lamports: this.rentExempt(data.length), data, owner: spl.TOKEN_PROGRAM_ID, executable: false });
  }

  /** Mints `amount` raw units of `mint` into the owner's associated token account, creating it. */
  mintTo(owner, mint, amount) {
    const mintAcc = this.get(mint);
    if (!mintAcc || !mintAcc.owner.equals(spl.TOKEN_PROGRAM_ID) || mintAcc.data.length !== spl.MINT_SIZE) {
      throw new RpcError(-32602, `Invalid params: ${mint.toBase58()} is not an SPL Token mint`);
    }
    const m = spl.MintLayout.decode(mintAcc.data);
    const mintData = Buffer.from(mintAcc.data);
    spl.MintLayout.encode({ ...m, supply: m.supply + amount }, mintData);
    this.set(mint, { ...mintAcc, data: mintData });

    const ata = spl.getAssociatedTokenAddressSync(mint, owner, true);
    const existing = this.get(ata);
    const data = Buffer.alloc(spl.ACCOUNT_SIZE);
    if (existing) {
      const t = spl.AccountLayout.decode(existing.data);
      spl.AccountLayout.encode({ ...t, amount: t.amount + amount }, data);
    } else {
      spl.AccountLayout.encode({
        mint, owner, amount, delegateOption: 0, delegate: PublicKey.default, state: 1, isNativeOption: 0,
        isNative: 0n, delegatedAmount: 0n, closeAuthorityOption: 0, closeAuthority: PublicKey.default,
      }, data);
    }
    this.set(ata, { lamports: existing?.lamports ?? this.rentExempt(data.length), data, owner: spl.TOKEN_PROGRAM_ID, executable: false });
    return ata;
  }

  // ---------------------------------------------------------------- transactions

  /** Decodes and sanitises a wire transaction; throws RpcError(-32602) as the RPC does. */
  prepare(bytes) {
    const TYPE = "solana_transaction::versioned::VersionedTransaction";
    if (bytes.length > MAX_TX_SIZE) {
      throw new RpcError(-32602, `decoded ${TYPE} too large: ${bytes.length} bytes (max: ${MAX_TX_SIZE} bytes)`);
    }
    let tx;
    try {
      tx = VersionedTransaction.deserialize(bytes);
    } catch (e) {
      throw new RpcError(-32602, `failed to deserialize ${TYPE}: io error: ${e.message}`);
    }
    const invalid = (err) => new RpcError(-32602, `invalid transaction: ${describeTxError(err)}`);
    const msg = tx.message;
    const h = msg.header;
    const staticKeys = msg.staticAccountKeys;
    const nSig = h.numRequiredSignatures;
    if (nSig === 0 || h.numReadonlySignedAccounts >= nSig || nSig + h.numReadonlyUnsignedAccounts > staticKeys.length ||
        tx.signatures.length !== nSig) throw invalid("SanitizeFailure");

    // Keys loaded through lookup tables follow the static ones: all writable, then all read-only.
    const lookups = msg.addressTableLookups ?? [];
    const loadedW = [], loadedR = [];
    for (const l of lookups) {
      if (l.writableIndexes.length + l.readonlyIndexes.length === 0) throw invalid("SanitizeFailure");
      const t = this.get(l.accountKey);
      if (!t) throw invalid("AddressLookupTableNotFound");
      if (!t.owner.equals(ALT_PROGRAM)) throw invalid("InvalidAddressLookupTableOwner");
      const addresses = this.lookupTableAddresses(l.accountKey);
      if (!addresses) throw invalid("InvalidAddressLookupTableData");
      for (const i of l.writableIndexes) { if (i >= addresses.length) throw invalid("InvalidAddressLookupTableIndex"); loadedW.push(addresses[i]); }
      for (const i of l.readonlyIndexes) { if (i >= addresses.length) throw invalid("InvalidAddressLookupTableIndex"); loadedR.push(addresses[i]); }
    }
    const keys = [...staticKeys, ...loadedW, ...loadedR];
    if (keys.length > 256) throw invalid("SanitizeFailure");
    if (new Set(keys.map((k) => k.toBase58())).size !== keys.length) throw invalid("AccountLoadedTwice");

    const instructions = msg.compiledInstructions;
    for (const ix of instructions) {
      if (ix.programIdIndex === 0 || ix.programIdIndex >= staticKeys.length) throw invalid("SanitizeFailure");
      if (ix.accountKeyIndexes.some((i) => i >= keys.length)) throw invalid("SanitizeFailure");
    }
    const programs = new Set(instructions.map((ix) => ix.programIdIndex));
    const writable = keys.map((_, i) => {
      if (programs.has(i)) return false; // invoked programs are demoted to read-only
      if (i < nSig) return i < nSig - h.numReadonlySignedAccounts;
      if (i < staticKeys.length) return i < staticKeys.length - h.numReadonlyUnsignedAccounts;
      return i < staticKeys.length + loadedW.length;
    });
    const signer = keys.map((_, i) => i < nSig);
    const messageBytes = Buffer.from(msg.serialize());
    return { tx, msg, keys, writable, signer, instructions, messageBytes, signature: bs58.encode(tx.signatures[0]) };
  }

  verifySignatures(p) {
    return p.tx.signatures.every((sig, i) => {
      const spki = Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), p.keys[i].toBuffer()]);
      try {
        const key = crypto.createPublicKey({ key: spki, format: "der", type: "spki" });
        return crypto.verify(null, p.messageBytes, key, Buffer.from(sig));
      } catch {
        return false;
      }
    });
  }

  fee(p) {
    let price = 0n, limit = null, nonBudget = 0;
    for (const ix of p.instructions) {
      if (!p.keys[ix.programIdIndex].equals(COMPUTE_BUDGET)) { nonBudget++; continue; }
      const d = Buffer.from(ix.data);
      if (d[0] === 2 && d.length >= 5) limit = BigInt(d.readUInt32LE(1));
      if (d[0] === 3 && d.length >= 9) price = d.readBigUInt64LE(1);
    }
    limit ??= BigInt(Math.min(1_400_000, 200_000 * nonBudget));
    const priority = (price * limit + 999_999n) / 1_000_000n;
    return LAMPORTS_PER_SIGNATURE * BigInt(p.tx.signatures.length) + priority;
  }

  snapshot(p) {
    const snap = new Map();
    p.keys.forEach((k, i) => { if (p.writable[i]) snap.set(k.toBase58(), { key: k, acc: this.get(k) }); });
    return snap;
  }
  restore(snap) {
    for (const { key, acc } of snap.values()) if (!this.virtual.has(key.toBase58())) this.set(key, acc);
  }

  /**
   * Runs a prepared transaction against the ledger, leaving its effects in place.
   * Returns { stage, err, logs, unitsConsumed, fee, snap }; stage "check" means it never executed
   * (nothing changed), "executed" that the fee was taken and instructions ran (err set on failure).
   */
  execute(p, { replaceBlockhash = false } = {}) {
    const fee = this.fee(p);
    const result = (stage, err, extra = {}) => ({ stage, err, logs: [], unitsConsumed: 0, fee, ...extra });
    if (!replaceBlockhash && !this.isBlockhashValid(p.msg.recentBlockhash)) return result("check", "BlockhashNotFound");
    if (this.statuses.has(p.signature)) return result("check", "AlreadyProcessed");
    const payer = this.get(p.keys[0]);
    if (!payer) return result("check", "AccountNotFound");
    if (!payer.owner.equals(SYSTEM) || payer.data.length > 0) return result("check", "InvalidAccountForFee");
    const left = payer.lamports - fee;
    if (left < 0n || (left > 0n && left < this.rentExempt(0))) return result("check", "InsufficientFundsForFee");

    const snap = this.snapshot(p);
    this.set(p.keys[0], { ...payer, lamports: left });
    const clock = this.svm.getClock();
    clock.unixTimestamp = this.unixTime();
    this.svm.setClock(clock);

    this.logs = [];
    let units = 0, err = null;
    try {
      p.instructions.forEach((ix, index) => {
        const program = p.keys[ix.programIdIndex];
        const metas = ix.accountKeyIndexes.map((i) => ({ pubkey: p.keys[i], isSigner: p.signer[i], isWritable: p.writable[i] }));
        const data = Buffer.from(ix.data);
        try {
          if (program.equals(COMPUTE_BUDGET)) {
            this.logs.push(`Program ${COMPUTE_BUDGET.toBase58()} invoke [1]`, `Program ${COMPUTE_BUDGET.toBase58()} success`);
            units += 150;
          } else if (program.equals(SQUADS)) {
            units += executeSquads(this, metas, data);
          } else {
            units += this.runInLitesvm(program, metas, data, 0);
          }
        } catch (e) {
          if (e instanceof InstructionFailure) throw new TransactionFailure({ InstructionError: [index, e.error] });
          throw e;
        }
      });
      this.checkRent(p, snap);
    } catch (e) {
      if (e instanceof TransactionFailure) {
        err = e.error;
      } else {
        this.restore(snap); // a fault of this node must not leave half a transaction behind
        throw e;
      }
    }
    return { stage: "executed", err, logs: this.logs, unitsConsumed: units, fee, snap };
  }

  // Called by the Squads emulator for each instruction of an executed vault transaction (depth 2).
  invokeInner(program, keys, data) {
    this.runInLitesvm(program, keys, data, 1);
  }

  runInLitesvm(program, metas, data, depth) {
    for (const m of metas) this.touched.add(m.pubkey.toBase58());
    this.dirty = true;
    const ix = new TransactionInstruction({ programId: program, keys: metas, data });
    const message = new TransactionMessage({
      payerKey: this.sponsor.publicKey, recentBlockhash: this.svm.latestBlockhash(), instructions: [ix],
    }).compileToV0Message();
    const r = this.svm.inner.sendVersionedTransaction(new VersionedTransaction(message).serialize());
    const failed = r.constructor.name === "FailedTransactionMetadata";
    const meta = failed ? r.meta() : r;
    const shift = (line) => (depth ? line.replace(/ invoke \[(\d+)\]$/, (_, n) => ` invoke [${Number(n) + depth}]`) : line);
    this.logs.push(...meta.logs().map(shift));
    if (!failed) return Number(meta.computeUnitsConsumed());
    const e = r.err();
    const name = e?.constructor?.name;
    if (name === "TransactionErrorInstructionError") {
      const ie = e.err();
      let out;
      if (typeof ie === "number") out = IX_ERRORS[ie] ?? "GenericError";
      else if (ie?.constructor?.name === "InstructionErrorCustom") out = { Custom: ie.code };
      else if (ie?.constructor?.name === "InstructionErrorBorshIo") out = { BorshIoError: ie.msg };
      else out = "GenericError";
      throw new InstructionFailure(out);
    }
    if (name === "TransactionErrorInsufficientFundsForRent") {
      const key = message.staticAccountKeys[e.accountIndex];
      throw new TransactionFailure({ InsufficientFundsForRent: { account_index: this.currentIndexOf(key) } });
    }
    if (typeof e === "number") throw new TransactionFailure(TX_ERRORS[e] ?? "SanitizeFailure");
    throw new TransactionFailure(JSON.parse(JSON.stringify(e.toString())));
  }

  currentIndexOf(key) { return this.currentKeys?.findIndex((k) => k.equals(key)) ?? 0; }

  // A writable account may not end the transaction holding some lamports but less than rent exemption,
  // unless it already did before (and did not grow).
  checkRent(p, snap) {
    p.keys.forEach((key, i) => {
      if (!p.writable[i]) return;
      const after = this.get(key);
      if (!after || after.executable) return;
      const min = this.rentExempt(after.data.length);
      if (after.lamports >= min) return;
      const before = snap.get(key.toBase58())?.acc;
      const wasPaying = before && before.lamports < this.rentExempt(before.data.length);
      if (wasPaying && before.data.length === after.data.length && after.lamports <= before.lamports) return;
      throw new TransactionFailure({ InsufficientFundsForRent: { account_index: i } });
    });
  }

  record(p, err) {
    this.statuses.set(p.signature, { slot: this.slot(), err });
    this.transactionCount++;
    this.dirty = true;
  }

  /** Chooses what the network does with a sent transaction; returns the signature or throws RpcError. */
  send(bytes, { skipPreflight = false } = {}) {
    const p = this.prepare(bytes);
    this.currentKeys = p.keys;
    const preflightFailure = (r) => new RpcError(-32002, `Transaction simulation failed: ${describeTxError(r.err)}`, {
      accounts: null, err: r.err, innerInstructions: null, loadedAccountsDataSize: 0, logs: r.logs,
      replacementBlockhash: null, returnData: null, unitsConsumed: r.unitsConsumed, fee: r.stage === "check" ? null : Number(r.fee),
    });
    if (!this.verifySignatures(p)) {
      if (!skipPreflight) throw new RpcError(-32003, "Transaction signature verification failure");
      return p.signature; // the leader drops it
    }
    const wasDirty = this.dirty; // a refused transaction leaves nothing to save
    const r = this.execute(p);
    if (r.stage === "check") {
      if (!skipPreflight) throw preflightFailure(r);
      return p.signature; // never lands: stale blockhash, duplicate or unfunded payer
    }
    if (this.dropNext > 0) {
      this.dropNext--;
      this.restore(r.snap);
      return p.signature;
    }
    if (r.err) {
      this.restore(r.snap);
      if (!skipPreflight) {
        this.dirty = wasDirty;
        throw preflightFailure(r);
      }
      // Landed and failed: the fee is still taken.
      const payer = this.get(p.keys[0]);
      this.set(p.keys[0], { ...payer, lamports: payer.lamports - r.fee });
    }
    this.record(p, r.err);
    return p.signature;
  }

  simulate(bytes, { sigVerify = false, replaceRecentBlockhash = false, accounts = [] } = {}) {
    const p = this.prepare(bytes);
    this.currentKeys = p.keys;
    if (sigVerify && !this.verifySignatures(p)) throw new RpcError(-32003, "Transaction signature verification failure");
    const replacement = replaceRecentBlockhash ? this.latestBlockhash() : null;
    const wasDirty = this.dirty;
    const r = this.execute(p, { replaceBlockhash: replaceRecentBlockhash });
    const post = accounts.map((k) => this.get(k));
    if (r.snap) this.restore(r.snap);
    this.dirty = wasDirty;
    return { ...r, replacement, post };
  }

  /**
   * Creates a Squads multisig through a real multisig_create_v2 transaction with a fresh create key,
   * paid by the node's own creator key; answers { multisig, vault, createKey, signature }.
   */
  createMultisig(members, threshold) {
    const { treasury, multisigCreationFee } = readProgramConfig(this.get(PROGRAM_CONFIG).data);
    const fee = BigInt(multisigCreationFee.toString());
    const creator = this.multisigCreator;
    const balance = this.get(creator.publicKey)?.lamports ?? 0n;
    if (balance < fee + 1_000_000_000n) this.credit(creator.publicKey, fee + 10_000_000_000n);
    const createKey = Keypair.generate();
    const { multisig, vault, tx } = multisigCreation({
      treasury, creator, createKey, members, threshold, blockhash: this.latestBlockhash().blockhash,
    });
    let bytes;
    try {
      bytes = tx.serialize();
    } catch {
      bytes = null;
    }
    if (!bytes || bytes.length > MAX_TX_SIZE) {
      throw new RpcError(-32602, `Invalid params: ${members.length} members do not fit in one multisig_create_v2 transaction`);
    }
    // A staged drop is meant for the caller's next transaction, not for this one.
    const drop = this._dropNext;
    this._dropNext = 0;
    try {
      return { multisig, vault, createKey: createKey.publicKey, signature: this.send(bytes) };
    } finally {
      this._dropNext = drop;
    }
  }

  airdrop(pubkey, lamports) {
    this.credit(pubkey, lamports);
    const signature = bs58.encode(crypto.randomBytes(64));
    this.statuses.set(signature, { slot: this.slot(), err: null });
    this.transactionCount++;
    this.dirty = true;
    return signature;
  }
}
