// Solana JSON-RPC 2.0 over the test ledger: the methods the app and its tests use, answered in the
// shapes (and with the error codes and texts) of an Agave RPC node, plus a few pv_* staging methods.

import { createRequire } from "node:module";
import { RpcError, describeTxError, SYSTEM } from "./chain.mjs";
import { PROGRAM_ID as SQUADS, PROGRAM_CONFIG, liarMultisigData, programConfigAccount, readProgramConfig } from "./squads.mjs";

const require = createRequire(import.meta.url);
const { PublicKey, VersionedMessage } = require("@solana/web3.js");
const bs58 = require("bs58");
const spl = require("@solana/spl-token");

export const SOLANA_CORE_VERSION = "2.2.20";
const FEATURE_SET = 3294202862;
const U64_MAX = 18446744073709551615n;
const STATUS_CACHE_SLOTS = 300; // how far back getSignatureStatuses looks without searchTransactionHistory
const TOKEN_PROGRAMS = { [spl.TOKEN_PROGRAM_ID.toBase58()]: "spl-token", [spl.TOKEN_2022_PROGRAM_ID.toBase58()]: "spl-token-2022" };
const COMMITMENTS = new Set(["processed", "confirmed", "finalized", "recent", "single", "singleGossip", "root", "max"]);

// ---------------------------------------------------------------- JSON with exact u64s

const BIG = "\u0000big:";
export function toJson(value) {
  return JSON.stringify(value, (_, v) => (typeof v === "bigint" ? `${BIG}${v}` : v))
    .replace(/"\\u0000big:(\d+)"/g, "$1");
}

// ---------------------------------------------------------------- parameters

const invalidParams = (msg) => new RpcError(-32602, msg);

function pubkeyParam(v) {
  if (typeof v !== "string") throw invalidParams(`Invalid params: invalid type: ${typeof v}, expected a string.`);
  let bytes;
  try { bytes = bs58.decode(v); } catch { throw invalidParams("Invalid param: Invalid"); }
  if (bytes.length !== 32) throw invalidParams("Invalid param: WrongSize");
  return new PublicKey(bytes);
}

function configParam(v) {
  if (v === undefined || v === null) return {};
  if (typeof v !== "object" || Array.isArray(v)) throw invalidParams("Invalid params: invalid type: expected a config object.");
  for (const k of ["commitment", "preflightCommitment"]) {
    if (v[k] !== undefined && !COMMITMENTS.has(v[k])) {
      throw invalidParams(`Invalid params: unknown variant \`${v[k]}\`, expected one of \`processed\`, \`confirmed\`, \`finalized\`.`);
    }
  }
  return v;
}

function u64Param(v, what) {
  if (typeof v === "string" && /^[0-9]+$/.test(v)) v = BigInt(v);
  if (typeof v === "number" && Number.isSafeInteger(v)) v = BigInt(v);
  if (typeof v !== "bigint" || v < 0n || v > U64_MAX) throw invalidParams(`Invalid params: ${what} must be an unsigned 64-bit integer.`);
  return v;
}

// An amount in whole units (a number, or a decimal string for exactness) → raw units.
function unitsParam(v, decimals, what) {
  const text = typeof v === "number" && Number.isFinite(v) && v >= 0 ? String(v) : v;
  const m = typeof text === "string" ? /^(\d+)(?:\.(\d+))?$/.exec(text) : null;
  if (!m || (m[2] ?? "").length > decimals) {
    throw invalidParams(`Invalid params: ${what} must be a non-negative amount with at most ${decimals} decimals, as a number or a decimal string`);
  }
  const raw = BigInt(m[1] + (m[2] ?? "").padEnd(decimals, "0"));
  if (raw > U64_MAX) throw invalidParams(`Invalid params: ${what} is too large`);
  return raw;
}

function decodeWire(data, encoding = "base58") {
  const TYPE = "solana_transaction::versioned::VersionedTransaction";
  if (typeof data !== "string") throw invalidParams("Invalid params: invalid type: expected a string.");
  if (encoding === "base58") {
    if (data.length > 1683) throw invalidParams(`base58 encoded ${TYPE} too large: ${data.length} bytes (max: encoded/raw 1683/1232)`);
    try { return Buffer.from(bs58.decode(data)); } catch (e) { throw invalidParams(`invalid base58 encoding: ${e.message}`); }
  }
  if (encoding === "base64") {
    if (data.length > 1644) throw invalidParams(`base64 encoded ${TYPE} too large: ${data.length} bytes (max: encoded/raw 1644/1232)`);
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 !== 0) throw invalidParams("invalid base64 encoding: InvalidByte");
    return Buffer.from(data, "base64");
  }
  throw invalidParams(`unsupported encoding: ${encoding}. Supported encodings: base58, base64`);
}

// ---------------------------------------------------------------- account rendering

function uiAmount(amount, decimals) {
  const s = amount.toString().padStart(decimals + 1, "0");
  const whole = s.slice(0, s.length - decimals);
  const frac = s.slice(s.length - decimals).replace(/0+$/, "");
  const uiAmountString = frac ? `${whole}.${frac}` : whole;
  return { amount: amount.toString(), decimals, uiAmount: Number(uiAmountString), uiAmountString };
}

const optKey = (option, key) => (option ? key.toBase58() : null);

// jsonParsed for SPL Token / Token-2022 mints and token accounts; null when the RPC would fall back.
function parseTokenData(chain, acc, liar) {
  const program = TOKEN_PROGRAMS[acc.owner.toBase58()];
  if (!program) return null;
  const d = acc.data;
  const kind = d.length === spl.MINT_SIZE ? "mint" : d.length === spl.ACCOUNT_SIZE ? "account"
    : d.length > spl.ACCOUNT_SIZE && program === "spl-token-2022" ? ({ 1: "mint", 2: "account" })[d[spl.ACCOUNT_SIZE]] : null;
  try {
    if (kind === "mint") {
      const m = spl.MintLayout.decode(d);
      return { parsed: { info: {
        decimals: m.decimals, freezeAuthority: optKey(m.freezeAuthorityOption, m.freezeAuthority), isInitialized: m.isInitialized,
        mintAuthority: optKey(m.mintAuthorityOption, m.mintAuthority), supply: m.supply.toString(),
      }, type: "mint" }, program, space: d.length };
    }
    if (kind === "account") {
      const t = spl.AccountLayout.decode(d);
      const mint = chain.get(t.mint);
      if (!mint || !TOKEN_PROGRAMS[mint.owner.toBase58()] || mint.data.length < spl.MINT_SIZE) return null;
      const decimals = spl.MintLayout.decode(mint.data).decimals;
      const info = {
        isNative: t.isNativeOption === 1, mint: t.mint.toBase58(), owner: t.owner.toBase58(),
        state: ["uninitialized", "initialized", "frozen"][t.state] ?? "uninitialized",
        tokenAmount: uiAmount(t.amount + (liar ? 1n : 0n), decimals),
      };
      if (t.delegateOption) { info.delegate = t.delegate.toBase58(); info.delegatedAmount = uiAmount(t.delegatedAmount, decimals); }
      if (t.isNativeOption) info.rentExemptReserve = uiAmount(t.isNative, 9);
      if (t.closeAuthorityOption) info.closeAuthority = t.closeAuthority.toBase58();
      return { parsed: { info, type: "account" }, program, space: d.length };
    }
  } catch { /* malformed: fall back to binary */ }
  return null;
}

function renderAccount(chain, acc, config, liar) {
  if (!acc) return null;
  let data = acc.data;
  if (liar && acc.owner.equals(SQUADS)) data = liarMultisigData(data);
  const encoding = config.encoding ?? "binary";
  let rendered;
  if (encoding === "jsonParsed") rendered = parseTokenData(chain, { ...acc, data }, liar);
  if (!rendered) {
    let bytes = data;
    const slice = config.dataSlice;
    if (slice && encoding !== "jsonParsed") {
      const offset = Number(slice.offset ?? 0), length = Number(slice.length ?? 0);
      bytes = bytes.subarray(Math.min(offset, bytes.length), Math.min(offset + length, bytes.length));
    }
    if (encoding === "base64" || encoding === "jsonParsed") rendered = [bytes.toString("base64"), "base64"];
    else if (encoding === "base58" || encoding === "binary") {
      if (bytes.length > 128) throw new RpcError(-32600, "Encoded binary (base 58) data should be less than 128 bytes, please use Base64 encoding.");
      rendered = encoding === "binary" ? bs58.encode(bytes) : [bs58.encode(bytes), "base58"];
    } else if (encoding === "base64+zstd") {
      throw invalidParams("Invalid params: base64+zstd is not supported by this test node; use base64.");
    } else {
      throw invalidParams(`Invalid params: unknown variant \`${encoding}\`, expected one of \`binary\`, \`base58\`, \`base64\`, \`jsonParsed\`, \`base64+zstd\`.`);
    }
  }
  return {
    data: rendered, executable: !!acc.executable, lamports: acc.lamports + (liar ? 1n : 0n), owner: acc.owner.toBase58(),
    rentEpoch: U64_MAX, space: acc.data.length,
  };
}

// ---------------------------------------------------------------- methods

export function makeRpc(chain, { genesisHash, liar, usdcMint, log }) {
  const context = () => ({ apiVersion: SOLANA_CORE_VERSION, slot: chain.slot() });
  const withContext = (value) => ({ context: context(), value });
  const minSlot = (cfg) => {
    if (cfg.minContextSlot !== undefined && Number(cfg.minContextSlot) > chain.slot()) {
      throw new RpcError(-32016, "Minimum context slot has not been reached", { contextSlot: chain.slot() });
    }
  };

  const signatureStatus = (sig, searchHistory) => {
    const s = chain.statuses.get(sig);
    if (!s) return null;
    if (!searchHistory && chain.slot() - s.slot > STATUS_CACHE_SLOTS) return null;
    return { confirmationStatus: "finalized", confirmations: null, err: s.err, slot: s.slot, status: s.err ? { Err: s.err } : { Ok: null } };
  };

  const methods = {
    getAccountInfo([key, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      return withContext(renderAccount(chain, chain.get(pubkeyParam(key)), cfg, liar));
    },
    getMultipleAccounts([keys, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      if (!Array.isArray(keys)) throw invalidParams("Invalid params: invalid type: expected a sequence.");
      if (keys.length > 100) throw invalidParams("Too many inputs provided; max 100");
      const pubkeys = keys.map(pubkeyParam);
      return withContext(pubkeys.map((k) => renderAccount(chain, chain.get(k), cfg, liar)));
    },
    getBalance([key, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      const acc = chain.get(pubkeyParam(key));
      return withContext((acc?.lamports ?? 0n) + (liar ? 1n : 0n));
    },
    getTokenAccountBalance([key, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      const acc = chain.get(pubkeyParam(key));
      if (!acc) throw invalidParams("Invalid param: could not find account");
      if (!TOKEN_PROGRAMS[acc.owner.toBase58()]) throw invalidParams("Invalid param: not a Token account");
      let t;
      try {
        if (acc.data.length < spl.ACCOUNT_SIZE) throw new Error("short");
        t = spl.AccountLayout.decode(acc.data);
      } catch {
        throw invalidParams("Invalid param: not a v2.0 Token account");
      }
      const mint = chain.get(t.mint);
      if (!mint) throw invalidParams("Invalid param: could not find mint");
      if (mint.data.length < spl.MINT_SIZE) throw invalidParams("Invalid param: mint could not be unpacked");
      return withContext(uiAmount(t.amount + (liar ? 1n : 0n), spl.MintLayout.decode(mint.data).decimals));
    },
    getLatestBlockhash([cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      return withContext(chain.latestBlockhash());
    },
    isBlockhashValid([hash, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      if (typeof hash !== "string") throw invalidParams("Invalid params: invalid type: expected a string.");
      return withContext(chain.isBlockhashValid(hash));
    },
    getFeeForMessage([data, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      let msg;
      try { msg = VersionedMessage.deserialize(Buffer.from(String(data), "base64")); } catch (e) { throw invalidParams(`invalid message: ${e.message}`); }
      if (!chain.isBlockhashValid(msg.recentBlockhash)) return withContext(null);
      const keys = msg.staticAccountKeys;
      const p = { tx: { signatures: new Array(msg.header.numRequiredSignatures) }, keys, instructions: msg.compiledInstructions };
      return withContext(Number(chain.fee(p)));
    },
    getMinimumBalanceForRentExemption([len, cfg]) {
      configParam(cfg);
      if (!Number.isSafeInteger(len) || len < 0) throw invalidParams("Invalid params: invalid type: expected usize.");
      return Number(chain.rentExempt(len));
    },
    sendTransaction([data, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      const bytes = decodeWire(data, cfg.encoding ?? "base58");
      const sig = chain.send(bytes, { skipPreflight: !!cfg.skipPreflight });
      log?.(`sendTransaction ${sig}`);
      return sig;
    },
    simulateTransaction([data, cfg]) {
      cfg = configParam(cfg); minSlot(cfg);
      if (cfg.sigVerify && cfg.replaceRecentBlockhash) throw invalidParams("sigVerify may not be used with replaceRecentBlockhash");
      const bytes = decodeWire(data, cfg.encoding ?? "base58");
      const accCfg = cfg.accounts ?? null;
      const addresses = accCfg ? (accCfg.addresses ?? []).map(pubkeyParam) : [];
      if (accCfg?.encoding === "base58" || accCfg?.encoding === "binary") throw invalidParams("Invalid params: base58 encoding not supported");
      const r = chain.simulate(bytes, { sigVerify: !!cfg.sigVerify, replaceRecentBlockhash: !!cfg.replaceRecentBlockhash, accounts: addresses });
      return withContext({
        accounts: accCfg ? r.post.map((a) => renderAccount(chain, a, { encoding: accCfg.encoding ?? "base64" }, liar)) : null,
        err: r.err, fee: r.stage === "check" ? null : Number(r.fee), innerInstructions: null, loadedAccountsDataSize: 0,
        logs: r.logs, replacementBlockhash: r.replacement, returnData: null, unitsConsumed: r.unitsConsumed,
      });
    },
    getSignatureStatuses([sigs, cfg]) {
      cfg = configParam(cfg);
      if (!Array.isArray(sigs)) throw invalidParams("Invalid params: invalid type: expected a sequence.");
      if (sigs.length > 256) throw invalidParams("Too many inputs provided; max 256");
      for (const s of sigs) {
        let ok = typeof s === "string";
        try { ok = ok && bs58.decode(s).length === 64; } catch { ok = false; }
        if (!ok) throw invalidParams("Invalid param: Invalid");
      }
      return withContext(sigs.map((s) => signatureStatus(s, !!cfg.searchTransactionHistory)));
    },
    requestAirdrop([key, lamports, cfg]) {
      configParam(cfg);
      const pubkey = pubkeyParam(key);
      const amount = u64Param(lamports, "lamports");
      if (amount === 0n) throw invalidParams("Invalid params: lamports must be greater than 0.");
      return chain.airdrop(pubkey, amount);
    },
    getGenesisHash: () => genesisHash,
    getSlot([cfg]) { cfg = configParam(cfg); minSlot(cfg); return chain.slot(); },
    getBlockHeight([cfg]) { cfg = configParam(cfg); minSlot(cfg); return chain.blockHeight(); },
    getTransactionCount([cfg]) { configParam(cfg); return chain.transactionCount; },
    getEpochInfo([cfg]) {
      configParam(cfg);
      const slot = chain.slot();
      return { absoluteSlot: slot, blockHeight: chain.blockHeight(slot), epoch: Math.floor(slot / 432000), slotIndex: slot % 432000,
        slotsInEpoch: 432000, transactionCount: chain.transactionCount };
    },
    getVersion: () => ({ "feature-set": FEATURE_SET, "solana-core": SOLANA_CORE_VERSION }),
    getHealth: () => "ok",

    // ---- staging for tests (not Solana RPC)
    pv_setAccount([arg]) {
      const a = stagingArg(arg);
      const pubkey = pubkeyParam(a.pubkey);
      if (pubkey.equals(SQUADS)) throw invalidParams("Invalid params: the Squads program account cannot be replaced");
      const lamports = u64Param(a.lamports ?? 0, "lamports");
      const owner = a.owner === undefined ? SYSTEM : pubkeyParam(a.owner);
      if (a.data !== undefined && (typeof a.data !== "string" || !/^[A-Za-z0-9+/]*={0,2}$/.test(a.data))) {
        throw invalidParams("Invalid params: data must be base64 text");
      }
      const data = Buffer.from(a.data ?? "", "base64");
      chain.set(pubkey, lamports === 0n ? null : { lamports, data, owner, executable: !!a.executable });
      return { pubkey: pubkey.toBase58(), lamports, owner: owner.toBase58(), space: data.length };
    },
    pv_mintTo([arg]) {
      const a = stagingArg(arg);
      const owner = pubkeyParam(a.owner);
      const mint = a.mint === undefined ? usdcMint : pubkeyParam(a.mint);
      const amount = u64Param(a.amount, "amount");
      const ata = chain.mintTo(owner, mint, amount);
      return { tokenAccount: ata.toBase58(), mint: mint.toBase58() };
    },
    pv_dropNextTransaction([arg]) {
      const a = arg === undefined ? {} : stagingArg(arg);
      const count = a.count ?? 1;
      if (!Number.isSafeInteger(count) || count < 0) throw invalidParams("Invalid params: count must be a non-negative integer");
      chain.dropNext = count;
      return { pending: count };
    },
    pv_advanceSlots([arg]) {
      const a = stagingArg(arg);
      if (!Number.isSafeInteger(a.slots) || a.slots < 0) throw invalidParams("Invalid params: slots must be a non-negative integer");
      chain.advanceSlots(a.slots);
      return { slot: chain.slot() };
    },
    // ---- sandbox: funds and ready-made vaults
    pv_fund([arg]) {
      const a = stagingArg(arg);
      const owner = pubkeyParam(a.owner);
      const { lamports, raw } = fundingParams(a);
      fundingFits([owner], lamports, raw);
      return { owner: owner.toBase58(), ...fund(owner, lamports, raw) };
    },
    pv_createMultisig([arg]) {
      const a = stagingArg(arg);
      if (!Array.isArray(a.members) || a.members.length === 0) throw invalidParams("Invalid params: members must be a non-empty array of public keys");
      const members = a.members.map(pubkeyParam);
      const seen = new Set();
      for (const m of members) {
        if (seen.has(m.toBase58())) throw invalidParams(`Invalid params: member ${m.toBase58()} is listed twice`);
        seen.add(m.toBase58());
      }
      if (!Number.isSafeInteger(a.threshold) || a.threshold < 1 || a.threshold > members.length) {
        throw invalidParams(`Invalid params: threshold must be an integer from 1 to ${members.length}`);
      }
      const { lamports, raw } = fundingParams(a);
      fundingFits([], lamports, raw); // a new vault holds nothing yet
      const made = chain.createMultisig(members, a.threshold);
      return {
        multisig: made.multisig.toBase58(), vault: made.vault.toBase58(), createKey: made.createKey.toBase58(),
        signature: made.signature, threshold: a.threshold, members: members.map((m) => m.toBase58()),
        ...fund(made.vault, lamports, raw),
      };
    },
    pv_setProgramConfig([arg]) {
      const a = arg === undefined ? {} : stagingArg(arg);
      const acc = chain.get(PROGRAM_CONFIG);
      const cur = readProgramConfig(acc.data);
      const next = {
        authority: cur.authority,
        multisigCreationFee: a.multisigCreationFee === undefined ? BigInt(cur.multisigCreationFee.toString()) : u64Param(a.multisigCreationFee, "multisigCreationFee"),
        treasury: a.treasury === undefined ? cur.treasury : pubkeyParam(a.treasury),
      };
      chain.set(PROGRAM_CONFIG, { ...acc, data: programConfigAccount(next) });
      return { address: PROGRAM_CONFIG.toBase58(), multisigCreationFee: next.multisigCreationFee, treasury: next.treasury.toBase58() };
    },
  };

  // Defaults: 100 SOL and 1,000,000 USDC.
  function fundingParams(a) {
    return { lamports: unitsParam(a.sol ?? 100, 9, "sol"), raw: unitsParam(a.usdc ?? 1_000_000, 6, "usdc") };
  }
  // Refuses before anything changes when a balance or the USDC supply would pass u64.
  function fundingFits(owners, lamports, raw) {
    const supply = spl.MintLayout.decode(chain.get(usdcMint).data).supply;
    if (supply + raw > U64_MAX) throw invalidParams("Invalid params: usdc would take the mint's supply past u64");
    for (const owner of owners) {
      if ((chain.get(owner)?.lamports ?? 0n) + lamports > U64_MAX) throw invalidParams("Invalid params: sol would take the balance past u64");
    }
  }
  // SOL credited, USDC minted into the owner's associated token account (created even for 0).
  function fund(owner, lamports, raw) {
    if (lamports > 0n) chain.credit(owner, lamports);
    const tokenAccount = chain.mintTo(owner, usdcMint, raw);
    return {
      balance: chain.get(owner)?.lamports ?? 0n, tokenAccount: tokenAccount.toBase58(), mint: usdcMint.toBase58(),
      tokenBalance: spl.AccountLayout.decode(chain.get(tokenAccount).data).amount,
    };
  }

  function stagingArg(arg) {
    if (!arg || typeof arg !== "object" || Array.isArray(arg)) throw invalidParams("Invalid params: expected one object parameter");
    return arg;
  }

  async function one(req) {
    const id = req && typeof req === "object" && !Array.isArray(req) && req.id !== undefined ? req.id : null;
    if (!req || typeof req !== "object" || Array.isArray(req) || req.jsonrpc !== "2.0" || typeof req.method !== "string") {
      return { jsonrpc: "2.0", error: { code: -32600, message: "Invalid request" }, id };
    }
    const method = Object.hasOwn(methods, req.method) ? methods[req.method] : null;
    if (!method) return { jsonrpc: "2.0", error: { code: -32601, message: "Method not found" }, id };
    let params = req.params ?? [];
    // Staging methods also take their object directly as `params`.
    if (req.method.startsWith("pv_") && params && typeof params === "object" && !Array.isArray(params)) params = [params];
    if (!Array.isArray(params)) return { jsonrpc: "2.0", error: { code: -32602, message: "Invalid params: expected an array" }, id };
    try {
      return { jsonrpc: "2.0", result: method(params), id };
    } catch (e) {
      if (e instanceof RpcError) {
        const error = { code: e.code, message: e.message };
        if (e.data !== undefined) error.data = e.data;
        return { jsonrpc: "2.0", error, id };
      }
      log?.(`internal error in ${req.method}: ${e.stack ?? e}`);
      return { jsonrpc: "2.0", error: { code: -32603, message: `Internal error: ${e.message}` }, id };
    }
  }

  return async (body) => {
    if (!Array.isArray(body)) return one(body);
    if (body.length === 0) return { jsonrpc: "2.0", error: { code: -32600, message: "Invalid request" }, id: null };
    const out = [];
    for (const req of body) out.push(await one(req));
    return out;
  };
}

export { describeTxError };
