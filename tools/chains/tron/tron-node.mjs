#!/usr/bin/env node
// Local TRON test node for Pellam Vault's tests and sandbox mode.
//
// One OS process holds an in-memory chain (blocks every second, accounts with owner/active
// permissions, TRX balances, one TRC-20 balance table) and answers java-tron's HTTP API on four HTTPS
// endpoints on 127.0.0.1: three honest, one that lies about accounts and constant calls. Every
// transaction encoding, txID, address conversion and signature recovery goes through tronweb, never
// through the app's code. With --state DIR the chain is journaled there and goes on from it at the next
// start (chain-store.mjs). See README.md.
//
//   node tron-node.mjs --cert LEAF.pem --key LEAF_KEY.pem [--network nile|mainnet] [--fund ADDR]...
//                      [--state DIR] [--ports P1,P2,P3,P4] [--ready-file PATH] [--verbose]

import { createRequire } from "node:module";
import crypto from "node:crypto";
import path from "node:path";
import { createPeer, readBody } from "../common/peer.mjs";
import { StateError, openStateDir, recordText } from "./chain-store.mjs";

const peer = createPeer("tron-node");
const { log } = peer;

const require = createRequire(import.meta.url); // resolves node_modules next to this file, whatever the cwd
const { TronWeb, utils: tw } = require("tronweb");
const { AbiCoder, Interface, id: keccakId, toBeHex, zeroPadValue } = require("ethers");

const coder = AbiCoder.defaultAbiCoder();

// ---------------------------------------------------------------- chain constants

const NETWORKS = {
  nile: { token: { symbol: "USDT", name: "Tether USD (testnet)", address: "TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf" } },
  mainnet: { token: { symbol: "USDT", name: "Tether USD", address: "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t" } },
};
const TOKEN_DECIMALS = 6;

const FIRST_BLOCK = 50_000_000; // more than two bytes, so ref_block_bytes is really the low two
const BLOCK_INTERVAL_MS = 1000;
const TX_EXPIRATION_MS = 60_000; // java-tron's default for transactions it builds
const MAX_TIME_UNTIL_EXPIRATION_MS = 24 * 60 * 60 * 1000;
const TOTAL_SIGN_NUM = 5; // chain parameter: keys per permission and signatures per transaction
const UPDATE_PERMISSION_FEE = 100_000_000n;
const MAX_FEE_LIMIT = 15_000_000_000;
const ENERGY_PRICE_SUN = 420;
const INT64_MAX = 2n ** 63n - 1n;
const FUND_TRX_SUN = 10_000n * 1_000_000n;
const FUND_TOKEN_RAW = 1_000_000n * 10n ** 6n;
const STAGING_TRX_SUN = 100n * 1_000_000n; // admin/fund and admin/create_multisig when no amount is given
const STAGING_TOKEN_RAW = 1_000_000n * 10n ** 6n;
const STATE_FORMAT = "pellam-tron-test-chain";
const STATE_VERSION = 1;
const RECORD_MEMBERS = new Set(["e", "b", "x", "d", "a", "t", "p"]); // see Chain.commit

// Default operations of a new account's active permission on mainnet: every contract type the
// network allows except AccountPermissionUpdateContract (46).
const DEFAULT_ACTIVE_OPERATIONS = "7fff1fc0033ec30f000000000000000000000000000000000000000000000000";
// The active permission's operations Pellam Vault writes when it converts an account to a multisig
// (the mainnet default before Stake 2.0 added contract types 54–59).
const VAULT_ACTIVE_OPERATIONS = "7fff1fc0033e0300000000000000000000000000000000000000000000000000";

// Fixed energy figures (not measured): a plain TRC-20 on the TVM without dynamic-energy penalties.
const ENERGY = { name: 1113, symbol: 1113, decimals: 244, totalSupply: 282, balanceOf: 535,
  transferToHolder: 14650, transferToNewHolder: 29650, revert: 1500 };

const CONTRACT_TYPES = globalThis.TronWebProto.Transaction.Contract.ContractType; // NAME → number
const typeNumber = (name) => CONTRACT_TYPES[String(name).toUpperCase()];
const KNOWN_TYPE_NUMBERS = new Set(Object.values(CONTRACT_TYPES));

const TRC20 = new Interface([
  "function name() view returns (string)",
  "function symbol() view returns (string)",
  "function decimals() view returns (uint8)",
  "function totalSupply() view returns (uint256)",
  "function balanceOf(address owner) view returns (uint256)",
  "function transfer(address to, uint256 value) returns (bool)",
  "event Transfer(address indexed from, address indexed to, uint256 value)",
]);
const TRANSFER_TOPIC = keccakId("Transfer(address,address,uint256)").slice(2);

// The liar replaces the last key of each permission with this (0x…dEaD on TRON).
const LIAR_KEY = "41000000000000000000000000000000000000dead";

// ---------------------------------------------------------------- small helpers

class BadRequest extends Error {} // answered as java-tron answers a request it cannot parse: {"Error": …}
class ChainError extends Error { // a broadcast refusal: {code, message: hex, txid}
  constructor(code, message) { super(message); this.code = code; }
}
class SignWeightError extends Error { // a getsignweight result code other than (NOT_)ENOUGH_PERMISSION
  constructor(code, message) { super(message); this.code = code; }
}

const HEX = /^([0-9a-fA-F]{2})*$/;
const utf8Hex = (s) => Buffer.from(s, "utf8").toString("hex");
const sha256Hex = (buf) => crypto.createHash("sha256").update(buf).digest("hex");
const isHex41 = (s) => typeof s === "string" && /^41[0-9a-fA-F]{40}$/.test(s);
const base58 = (hex41) => TronWeb.address.fromHex(hex41);

// Strict address parsing, as java-tron's JSON reader is: base58 with "visible": true, else hex 41….
function parseAddress(value, visible, field) {
  if (typeof value === "string") {
    if (visible && /^T[1-9A-HJ-NP-Za-km-z]{33}$/.test(value) && TronWeb.isAddress(value)) {
      return TronWeb.address.toHex(value).toLowerCase();
    }
    if (!visible && isHex41(value)) return value.toLowerCase();
  }
  throw new BadRequest(`${field}: not a ${visible ? "base58" : "hex (41…)"} TRON address: ${JSON.stringify(value)}`);
}
// The staging paths take either form.
function parseAnyAddress(value, field) {
  if (isHex41(value)) return value.toLowerCase();
  return parseAddress(value, true, field);
}
const renderAddress = (hex41, visible) => (visible ? base58(hex41) : hex41.toLowerCase());

function parseVisible(body) {
  return body.visible === true || body.visible === "true";
}

function parseHexField(value, field, { optional = true } = {}) {
  if (value === undefined || value === null || value === "") {
    if (optional) return "";
    throw new BadRequest(`${field} isn't set.`);
  }
  const s = String(value).replace(/^0x/, "");
  if (typeof value !== "string" || !HEX.test(s)) throw new BadRequest(`${field}: not hex: ${JSON.stringify(value)}`);
  return s.toLowerCase();
}

function parseInt64(value, field, { optional = true } = {}) {
  if (value === undefined || value === null) {
    if (optional) return 0;
    throw new BadRequest(`${field} isn't set.`);
  }
  if (typeof value === "number" && Number.isSafeInteger(value)) return value;
  if (typeof value === "string" && /^-?[0-9]+$/.test(value) && Number.isSafeInteger(Number(value))) return Number(value);
  throw new BadRequest(`${field}: not an integer this node can represent exactly: ${JSON.stringify(value)}`);
}

function parseAmount(value, field, max) {
  let v;
  try {
    v = typeof value === "bigint" ? value : BigInt(typeof value === "number" && !Number.isSafeInteger(value) ? NaN : value);
  } catch {
    throw new BadRequest(`${field}: not an integer: ${JSON.stringify(value)}`);
  }
  if (v < 0n || v > max) throw new BadRequest(`${field}: out of range: ${value}`);
  return v;
}

// JSON with bigints written as plain numbers, as java-tron writes int64.
const BIGINT_MARK = `@@bigint${crypto.randomBytes(8).toString("hex")}@@`;
function toJson(obj) {
  return JSON.stringify(obj, (_k, v) => (typeof v === "bigint" ? `${BIGINT_MARK}${v}` : v))
    .replace(new RegExp(`"${BIGINT_MARK}(-?[0-9]+)"`, "g"), "$1");
}

// ---------------------------------------------------------------- permissions

const PERMISSION_TYPES = ["Owner", "Witness", "Active"];

function permissionType(v) {
  if (v === undefined || v === null || v === 0 || v === "Owner") return 0;
  if (v === 1 || v === "Witness") return 1;
  if (v === 2 || v === "Active") return 2;
  throw new BadRequest(`permission type: ${JSON.stringify(v)} is not Owner, Witness or Active`);
}

// Reads a permission in java-tron's JSON shape (getaccount, AccountPermissionUpdateContract).
function parsePermission(p, field, addressOf) {
  if (!p || typeof p !== "object" || Array.isArray(p)) throw new BadRequest(`${field}: not an object`);
  if (p.keys !== undefined && !Array.isArray(p.keys)) throw new BadRequest(`${field}.keys: not a list`);
  return {
    type: permissionType(p.type),
    id: parseInt64(p.id, `${field}.id`),
    permission_name: p.permission_name === undefined ? "" : String(p.permission_name),
    threshold: parseInt64(p.threshold, `${field}.threshold`),
    parent_id: parseInt64(p.parent_id ?? p.parentId, `${field}.parent_id`),
    operations: parseHexField(p.operations, `${field}.operations`),
    keys: (p.keys ?? []).map((k, i) => {
      if (!k || typeof k !== "object") throw new BadRequest(`${field}.keys[${i}]: not an object`);
      return { address: addressOf(k.address, `${field}.keys[${i}].address`), weight: parseInt64(k.weight, `${field}.keys[${i}].weight`) };
    }),
  };
}

function renderPermission(p, visible) {
  const out = {};
  if (p.type) out.type = PERMISSION_TYPES[p.type];
  if (p.id) out.id = p.id;
  if (p.permission_name) out.permission_name = p.permission_name;
  if (p.threshold) out.threshold = p.threshold;
  if (p.parent_id) out.parent_id = p.parent_id;
  if (p.operations) out.operations = p.operations;
  if (p.keys.length) {
    out.keys = p.keys.map((k) => (k.weight ? { address: renderAddress(k.address, visible), weight: k.weight }
      : { address: renderAddress(k.address, visible) }));
  }
  return out;
}

const defaultOwner = (address) => ({ type: 0, id: 0, permission_name: "owner", threshold: 1, parent_id: 0, operations: "",
  keys: [{ address, weight: 1 }] });
const defaultActive = (address) => ({ type: 2, id: 2, permission_name: "active", threshold: 1, parent_id: 0,
  operations: DEFAULT_ACTIVE_OPERATIONS, keys: [{ address, weight: 1 }] });

function operationAllowed(permission, typeNum) {
  if (permission.operations.length !== 64) return null; // java-tron: "operations size must 32"
  const byte = parseInt(permission.operations.slice((typeNum >> 3) * 2, (typeNum >> 3) * 2 + 2), 16);
  return ((byte >> (typeNum & 7)) & 1) === 1;
}

// ---------------------------------------------------------------- state

class State {
  constructor() {
    this.accounts = new Map(); // hex41 → { address, balance: bigint, createTime, isContract, owner, actives }
    this.tokens = new Map(); // hex41 → bigint (the TRC-20's balances)
  }

  clone() {
    const s = new State();
    for (const [k, a] of this.accounts) s.accounts.set(k, { ...a });
    s.tokens = new Map(this.tokens);
    return s;
  }

  createAccount(address, time) {
    const a = { address, balance: 0n, createTime: time, isContract: false, owner: defaultOwner(address), actives: [defaultActive(address)] };
    this.accounts.set(address, a);
    return a;
  }

  token(address) { return this.tokens.get(address) ?? 0n; }
}

// ---------------------------------------------------------------- the TRC-20

const evmAddress = (hex41) => "0x" + hex41.slice(2);
const revertData = (reason) => "08c379a0" + coder.encode(["string"], [reason]).slice(2);

// Runs one call on the token against `state` (mutating it on a successful transfer).
function callToken(state, net, caller, dataHex, callValue) {
  const revert = (data = "") => ({ ok: false, returnHex: data, energy: ENERGY.revert, logs: [] });
  if (callValue) return revert(); // nothing here is payable
  let fn, args;
  try {
    fn = TRC20.getFunction("0x" + dataHex.slice(0, 8));
    if (!fn) return revert();
    args = TRC20.decodeFunctionData(fn, "0x" + dataHex);
  } catch {
    return revert();
  }
  const ok = (value, energy, logs = []) => ({ ok: true, returnHex: TRC20.encodeFunctionResult(fn, [value]).slice(2), energy, logs });
  switch (fn.name) {
    case "name": return ok(net.token.name, ENERGY.name);
    case "symbol": return ok(net.token.symbol, ENERGY.symbol);
    case "decimals": return ok(TOKEN_DECIMALS, ENERGY.decimals);
    case "totalSupply": return ok([...state.tokens.values()].reduce((a, b) => a + b, 0n), ENERGY.totalSupply);
    case "balanceOf": return ok(state.token("41" + args[0].slice(2).toLowerCase()), ENERGY.balanceOf);
    case "transfer": {
      const to = "41" + args[0].slice(2).toLowerCase();
      const value = args[1];
      if (/^410{40}$/.test(to)) return revert(revertData("TRC20: transfer to the zero address"));
      const have = state.token(caller);
      if (have < value) return revert(revertData("TRC20: transfer amount exceeds balance"));
      const energy = state.token(to) === 0n && to !== caller ? ENERGY.transferToNewHolder : ENERGY.transferToHolder;
      state.tokens.set(caller, have - value);
      state.tokens.set(to, state.token(to) + value);
      const pad = (h) => zeroPadValue(evmAddress(h), 32).slice(2);
      const logs = [{ address: net.tokenHex.slice(2), topics: [TRANSFER_TOPIC, pad(caller), pad(to)], data: toBeHex(value, 32).slice(2) }];
      return ok(true, energy, logs);
    }
    default: return revert();
  }
}

// ---------------------------------------------------------------- transactions: parse, encode, render

const ADDRESS_FIELDS = new Set(["owner_address", "to_address", "contract_address", "address", "receiver_address", "account_address"]);
const HEX_FIELDS = new Set(["data", "operations"]);

// Checks the fields of the contracts this node runs, in the request's address form, before tronweb
// (which is lenient: it turns non-hex text into UTF-8 bytes) encodes them.
function checkTransactionJson(tx) {
  if (!tx || typeof tx !== "object" || Array.isArray(tx)) throw new BadRequest("transaction: not an object");
  const visible = parseVisible(tx);
  const raw = tx.raw_data;
  if (!raw || typeof raw !== "object") throw new BadRequest("raw_data isn't set.");
  if (!Array.isArray(raw.contract)) throw new BadRequest("raw_data.contract: not a list");
  if (raw.contract.length === 0) throw new ChainError("CONTRACT_VALIDATE_ERROR", "Contract validate error : contract not exists");
  if (raw.contract.length > 1) {
    throw new ChainError("CONTRACT_VALIDATE_ERROR", "Contract validate error : act size should be exactly 1, this is extend feature");
  }
  const c = raw.contract[0];
  if (!c || typeof c.type !== "string" || typeNumber(c.type) === undefined) {
    throw new BadRequest(`raw_data.contract[0].type: unknown contract type ${JSON.stringify(c?.type)}`);
  }
  const value = c.parameter?.value;
  if (!value || typeof value !== "object") throw new BadRequest("raw_data.contract[0].parameter.value isn't set.");
  parseInt64(c.Permission_id, "Permission_id");
  for (const f of ["ref_block_bytes", "ref_block_hash", "data"]) parseHexField(raw[f], `raw_data.${f}`);
  for (const f of ["expiration", "timestamp", "fee_limit"]) parseInt64(raw[f], `raw_data.${f}`);
  const addr = (f) => parseAddress(value[f], visible, f);
  switch (c.type) {
    case "TransferContract":
      addr("owner_address"); addr("to_address"); parseInt64(value.amount, "amount");
      break;
    case "TriggerSmartContract":
      addr("owner_address"); addr("contract_address"); parseHexField(value.data, "data");
      parseInt64(value.call_value, "call_value"); parseInt64(value.call_token_value, "call_token_value");
      break;
    case "AccountPermissionUpdateContract": {
      addr("owner_address");
      const a = (v, f) => parseAddress(v, visible, f);
      if (value.owner !== undefined) parsePermission(value.owner, "owner", a);
      if (value.witness !== undefined && value.witness !== null) parsePermission(value.witness, "witness", a);
      if (value.actives !== undefined && !Array.isArray(value.actives)) throw new BadRequest("actives: not a list");
      (value.actives ?? []).forEach((p, i) => parsePermission(p, `actives[${i}]`, a));
      break;
    }
    default: break; // other types: tronweb encodes what it knows; the node refuses to run them later
  }
  if (tx.signature !== undefined && !Array.isArray(tx.signature)) throw new BadRequest("signature: not a list");
  const signatures = (tx.signature ?? []).map((s, i) => parseHexField(s, `signature[${i}]`));
  return { visible, signatures };
}

// raw_data JSON → bytes, txID and the decoded contract, all by tronweb.
function encodeTransaction(tx) {
  let pb;
  try {
    pb = tw.transaction.txJsonToPb(tx);
  } catch (e) {
    throw new BadRequest(`cannot encode the transaction: ${e.message}`);
  }
  const rawHex = tw.transaction.txPbToRawDataHex(pb).toLowerCase();
  const txid = tw.transaction.txPbToTxID(pb).replace(/^0x/, "").toLowerCase();
  const type = tx.raw_data.contract[0].type;
  let decoded;
  try {
    decoded = tw.deserializeTx.deserializeTransaction(type, rawHex);
  } catch (e) {
    throw new BadRequest(`cannot decode a ${type}: ${e.message}`);
  }
  return { rawHex, txid, type, typeNum: typeNumber(type), decoded };
}

// The decoded raw data, cleaned the way java-tron prints a protobuf: defaults left out, hex in lower
// case, address fields in the request's form.
function cleanValue(v, visible, key = "") {
  if (Array.isArray(v)) {
    const items = v.map((x) => cleanValue(x, visible)).filter((x) => x !== undefined);
    return items.length ? items : undefined;
  }
  if (v && typeof v === "object") {
    const out = {};
    for (const [k, x] of Object.entries(v)) {
      const c = cleanValue(x, visible, k);
      if (c !== undefined) out[k] = c;
    }
    return Object.keys(out).length ? out : undefined;
  }
  if (v === null || v === undefined || v === "" || v === 0 || v === false) return undefined;
  if (typeof v === "string" && ADDRESS_FIELDS.has(key) && isHex41(v)) return renderAddress(v.toLowerCase(), visible);
  if (typeof v === "string" && HEX_FIELDS.has(key)) return v.toLowerCase();
  return v;
}

function renderRawData(decoded, visible) {
  const c = decoded.contract[0];
  const contract = { parameter: { value: cleanValue(c.parameter.value, visible) ?? {}, type_url: c.parameter.type_url }, type: c.type };
  if (c.Permission_id) contract.Permission_id = c.Permission_id;
  const raw = { contract: [contract], ref_block_bytes: decoded.ref_block_bytes.toLowerCase(), ref_block_hash: decoded.ref_block_hash.toLowerCase() };
  if (decoded.data) raw.data = decoded.data.toLowerCase();
  if (decoded.expiration) raw.expiration = decoded.expiration;
  if (decoded.fee_limit) raw.fee_limit = decoded.fee_limit;
  if (decoded.timestamp) raw.timestamp = decoded.timestamp;
  return raw;
}

function renderTransaction(t, visible, { ret } = {}) {
  const out = {};
  if (ret) out.ret = ret;
  if (t.signatures?.length) out.signature = t.signatures;
  out.txID = t.txid;
  out.raw_data = renderRawData(t.decoded, visible);
  out.raw_data_hex = t.rawHex;
  return out;
}

// Builds a transaction the way java-tron's create/trigger APIs do: reference = head block,
// expiration = head timestamp + 60 s, timestamp = now.
function buildTransaction(chain, type, value, { permissionId = 0, feeLimit = 0 } = {}) {
  const head = chain.head;
  const raw = {
    contract: [{ parameter: { value, type_url: `type.googleapis.com/protocol.${type}` }, type }],
    ref_block_bytes: head.blockID.slice(12, 16),
    ref_block_hash: head.blockID.slice(16, 32),
    expiration: head.timestamp + TX_EXPIRATION_MS,
    timestamp: Date.now(),
  };
  if (feeLimit) raw.fee_limit = feeLimit;
  if (permissionId) raw.contract[0].Permission_id = permissionId;
  return { ...encodeTransaction({ visible: false, raw_data: raw }), signatures: [] };
}

// A transaction as saved: the decoded form is tronweb's decoding of rawHex again on load.
function txRecord(t) {
  const { decoded: _d, typeNum: _n, ...rest } = t;
  return rest;
}
function restoreTx(rec) {
  if (typeof rec?.rawHex !== "string" || !HEX.test(rec.rawHex) || sha256Hex(Buffer.from(rec.rawHex, "hex")) !== rec.txid) {
    throw new Error(`transaction ${rec?.txid}: its raw data does not hash to its id`);
  }
  if (typeNumber(rec.type) === undefined) throw new Error(`transaction ${rec.txid}: unknown type ${rec.type}`);
  return { ...rec, typeNum: typeNumber(rec.type), decoded: tw.deserializeTx.deserializeTransaction(rec.type, rec.rawHex) };
}

// ---------------------------------------------------------------- the chain

class Chain {
  constructor(net) {
    this.net = net;
    this.state = new State(); // the state after the head block (solidified at once)
    this.blocks = []; // index i holds block FIRST_BLOCK + i
    this.byId = new Map();
    this.recent = new Map(); // ref_block_bytes → ref_block_hash, like java-tron's recent-block store
    this.txs = new Map(); // txid → mined transaction with its info
    this.pending = []; // accepted, not yet in a block
    this.witness = "41" + sha256Hex("pellam tron test witness").slice(0, 40);
    this.journal = null; // with --state: takes each change's record before the call that made it answers
    this.saved = { accounts: new Map(), tokens: new Map() }; // what the journal holds: hex41 → record text / balance
  }

  get head() { return this.blocks[this.blocks.length - 1]; }

  block(number) {
    const i = number - FIRST_BLOCK;
    return Number.isInteger(i) && i >= 0 && i < this.blocks.length ? this.blocks[i] : undefined;
  }

  // The block after `parent` (none: the first block). Its id depends on nothing else, so a saved empty
  // block needs only its timestamp.
  makeBlock(parent, timestamp, txids) {
    const number = parent ? parent.number + 1 : FIRST_BLOCK;
    const parentHash = parent ? parent.blockID : "00".repeat(32);
    const txTrieRoot = txids.length ? sha256Hex(Buffer.from(txids.join(""), "hex")) : "00".repeat(32);
    const hash = sha256Hex(JSON.stringify({ number, timestamp, parentHash, txTrieRoot, witness: this.witness }));
    const blockID = number.toString(16).padStart(16, "0") + hash.slice(16);
    return { number, timestamp, parentHash, txTrieRoot, blockID, txids };
  }

  addBlock(block) {
    this.blocks.push(block);
    this.byId.set(block.blockID, block);
    this.recent.set(block.blockID.slice(12, 16), block.blockID.slice(16, 32));
  }

  produceBlock() {
    const parent = this.head;
    const timestamp = Math.max(Date.now(), parent ? parent.timestamp + 1 : 0);
    const included = [];
    const dropped = [];
    const pending = this.pending;
    this.pending = [];
    for (const t of pending) {
      try { // re-run against the block's state, as a producer does; a refusal now drops the transaction
        const result = this.run(this.state, t, { headTime: parent ? parent.timestamp : timestamp, blockTime: timestamp, inBlock: true });
        included.push({ t, result });
      } catch (e) {
        dropped.push(t.txid);
        log(`dropped ${t.txid} from block ${parent ? parent.number + 1 : FIRST_BLOCK}: ${e.code ?? ""} ${e.message}`);
      }
    }
    const block = this.makeBlock(parent, timestamp, included.map((x) => x.t.txid));
    this.addBlock(block);
    const mined = included.map(({ t, result }) => {
      const m = { ...t, blockNumber: block.number, blockTimeStamp: timestamp, result };
      this.txs.set(t.txid, m);
      return m;
    });
    if (!this.journal) return;
    const record = mined.length ? { b: block, x: mined.map(txRecord) } : { e: [timestamp] };
    if (dropped.length) record.d = dropped;
    this.commit(record, { diff: mined.length > 0 });
  }

  // State as it will be after the pending transactions: what a new one is checked against.
  pendingState() {
    const s = this.state.clone();
    const keep = [];
    for (const t of this.pending) {
      try {
        this.run(s, t, { headTime: this.head.timestamp, blockTime: this.head.timestamp, inBlock: true });
        keep.push(t);
      } catch (e) {
        log(`dropped pending ${t.txid}: ${e.code ?? ""} ${e.message}`);
      }
    }
    if (keep.length !== this.pending.length) {
      const kept = new Set(keep.map((t) => t.txid));
      this.commit({ d: this.pending.filter((t) => !kept.has(t.txid)).map((t) => t.txid) }, { diff: false });
    }
    this.pending = keep;
    return s;
  }

  // ---- persistence (--state): a journal of records, each one JSON object whose members are
  //   e: [timestamp, Δt…]  empty blocks, one after another (their ids are recomputed)
  //   b, x                 a block with transactions, and those transactions with their results
  //   d: [txid]            pending transactions dropped
  //   a: [account], t: {hex41: balance}   accounts and token balances as they now are
  //   p: [transaction]     transactions accepted, not yet mined

  // Journals `record` plus every account and token balance changed since the last record.
  commit(record, { diff = true } = {}) {
    if (!this.journal) return;
    const r = { ...record };
    if (diff) {
      const accounts = [];
      for (const [k, a] of this.state.accounts) {
        const text = recordText(a);
        if (this.saved.accounts.get(k) !== text) {
          this.saved.accounts.set(k, text);
          accounts.push(a);
        }
      }
      if (accounts.length) r.a = accounts;
      const tokens = {};
      for (const [k, v] of this.state.tokens) {
        if (this.saved.tokens.get(k) !== v) {
          this.saved.tokens.set(k, v);
          tokens[k] = v;
        }
      }
      if (Object.keys(tokens).length) r.t = tokens;
    }
    if (Object.keys(r).length) this.journal(r);
  }

  markSaved() {
    this.saved.accounts = new Map([...this.state.accounts].map(([k, a]) => [k, recordText(a)]));
    this.saved.tokens = new Map(this.state.tokens);
  }

  // The whole chain as records, compact: what the journal is rewritten to at start.
  *records(header) {
    yield header;
    let run = null;
    let last = 0;
    for (const b of this.blocks) {
      if (b.txids.length === 0) {
        if (run && run.length < 10_000) run.push(b.timestamp - last);
        else {
          if (run) yield { e: run };
          run = [b.timestamp];
        }
      } else {
        if (run) yield { e: run };
        run = null;
        yield { b, x: b.txids.map((id) => txRecord(this.txs.get(id))) };
      }
      last = b.timestamp;
    }
    if (run) yield { e: run };
    yield { a: [...this.state.accounts.values()], t: Object.fromEntries(this.state.tokens), p: this.pending.map(txRecord) };
  }

  // Replays a journal read from `file`; any record that does not fit the chain so far is an error.
  restore(records, file, network) {
    const [header, ...rest] = records;
    if (header?.format !== STATE_FORMAT) throw new StateError(`${file} is not a saved TRON test chain (its first line is not the header)`);
    if (header.version !== STATE_VERSION) throw new StateError(`${file} is version ${header.version} of the saved chain; this node reads ${STATE_VERSION}`);
    if (header.network !== network) {
      throw new StateError(`${file} holds a ${header.network} chain, not ${network}: start with --network ${header.network} or another --state folder`);
    }
    rest.forEach((r, i) => {
      try {
        this.apply(r);
      } catch (e) {
        throw new StateError(`${file}: line ${i + 2}: ${e.message}`);
      }
    });
    if (!this.head) throw new StateError(`${file} holds no blocks`);
    this.markSaved();
  }

  apply(r) {
    for (const k of Object.keys(r)) if (!RECORD_MEMBERS.has(k)) throw new Error(`unknown member "${k}"`);
    if (r.e !== undefined) {
      if (!Array.isArray(r.e) || r.e.length === 0) throw new Error("e: not a list of timestamps");
      let ts = 0;
      r.e.forEach((v, i) => {
        ts = i ? ts + v : v;
        if (!Number.isSafeInteger(ts) || (this.head && ts <= this.head.timestamp)) throw new Error(`e[${i}]: not a later timestamp: ${v}`);
        this.addBlock(this.makeBlock(this.head, ts, []));
      });
    }
    if (r.b !== undefined) {
      const b = r.b;
      if (!b || !Array.isArray(b.txids) || !Array.isArray(r.x) || !Number.isSafeInteger(b.timestamp)) throw new Error("b: not a block with its x");
      const block = this.makeBlock(this.head, b.timestamp, b.txids);
      if (block.blockID !== b.blockID) throw new Error(`block ${b.number} ${b.blockID} does not follow block ${this.head?.number}`);
      const mined = new Map(r.x.map((rec) => { const t = restoreTx(rec); return [t.txid, t]; }));
      if (b.txids.some((id) => !mined.get(id)?.result) || mined.size !== b.txids.length) throw new Error(`block ${b.number}: x does not hold its mined transactions`);
      this.addBlock(block);
      for (const [id, t] of mined) this.txs.set(id, t);
      this.pending = this.pending.filter((t) => !mined.has(t.txid));
    }
    if (r.d !== undefined) {
      const gone = new Set(r.d);
      this.pending = this.pending.filter((t) => !gone.has(t.txid));
    }
    for (const a of r.a ?? []) {
      if (!isHex41(a?.address) || typeof a.balance !== "bigint" || !Array.isArray(a.actives)) throw new Error("a: not an account");
      this.state.accounts.set(a.address, a);
    }
    for (const [k, v] of Object.entries(r.t ?? {})) {
      if (!isHex41(k) || typeof v !== "bigint") throw new Error(`t: not a token balance: ${k}`);
      this.state.tokens.set(k, v);
    }
    for (const rec of r.p ?? []) {
      const t = restoreTx(rec);
      if (!this.txs.has(t.txid) && !this.pending.some((p) => p.txid === t.txid)) this.pending.push(t);
    }
  }

  permissionFor(state, owner, permissionId) {
    const a = state.accounts.get(owner);
    if (!a) return permissionId === 0 ? defaultOwner(owner) : permissionId === 2 ? defaultActive(owner) : null;
    if (permissionId === 0) return a.owner;
    return a.actives.find((p) => p.id === permissionId) ?? null; // no witness permissions here
  }

  // java-tron's checkWeight: every signature must belong to the permission, each signer once.
  static checkWeight(permission, signatures, txid, approved) {
    if (signatures.length > permission.keys.length) {
      throw new SignWeightError("PERMISSION_ERROR",
        `Signature count is ${signatures.length} more than key counts of permission : ${permission.keys.length}`);
    }
    const seen = new Set();
    let weight = 0;
    for (const sig of signatures) {
      if (sig.length !== 130) throw new SignWeightError("SIGNATURE_FORMAT_ERROR", `Signature size is ${sig.length / 2}`);
      let signer;
      try {
        signer = tw.crypto.ecRecover(txid, sig).toLowerCase();
      } catch (e) {
        throw new SignWeightError("COMPUTE_ADDRESS_ERROR", e.shortMessage ?? e.message);
      }
      const key = permission.keys.find((k) => k.address === signer);
      if (!key || !key.weight) {
        throw new SignWeightError("PERMISSION_ERROR", `${txid} is signed by ${base58(signer)} but it is not contained of permission.`);
      }
      if (seen.has(signer)) throw new SignWeightError("PERMISSION_ERROR", `${base58(signer)} has signed twice!`);
      seen.add(signer);
      approved?.push(signer);
      weight += key.weight;
    }
    return weight;
  }

  checkSignatures(state, t) {
    const c = t.decoded.contract[0];
    const sigError = (m) => new ChainError("SIGERROR", `Validate signature error: ${m}`);
    if (t.signatures.length === 0) throw sigError("miss sig or contract");
    if (t.signatures.length > TOTAL_SIGN_NUM) throw sigError("too many signatures");
    const permissionId = c.Permission_id ?? 0;
    const permission = this.permissionFor(state, t.owner, permissionId);
    if (!permission) throw sigError("permission isn't exit");
    if (permissionId !== 0) {
      if (permission.type !== 2) throw sigError("Permission type is error");
      const allowed = operationAllowed(permission, t.typeNum);
      if (allowed === null) throw sigError("operations size must 32");
      if (!allowed) throw sigError("Permission denied");
    }
    let weight;
    try {
      weight = Chain.checkWeight(permission, t.signatures, t.txid);
    } catch (e) {
      throw sigError(e.message);
    }
    if (weight < permission.threshold) throw sigError("sig error");
  }

  // Validates and executes one transaction on `state` (mutating it); throws ChainError on a refusal.
  // Returns what its transaction info reports.
  run(state, t, { headTime, blockTime, inBlock }) {
    if (!inBlock && t.expiration < headTime + BLOCK_INTERVAL_MS) { // java-tron: against the next slot
      throw new ChainError("TRANSACTION_EXPIRATION_ERROR", "Transaction expired");
    }
    this.checkSignatures(state, t);
    if (this.recent.get(t.decoded.ref_block_bytes.toLowerCase()) !== t.decoded.ref_block_hash.toLowerCase()) {
      throw new ChainError("TAPOS_ERROR", "Tapos check error.");
    }
    if (t.expiration <= headTime || t.expiration > headTime + MAX_TIME_UNTIL_EXPIRATION_MS) {
      throw new ChainError("TRANSACTION_EXPIRATION_ERROR", "Transaction expired");
    }
    if (!inBlock && (this.txs.has(t.txid) || this.pending.some((p) => p.txid === t.txid))) {
      throw new ChainError("DUP_TRANSACTION_ERROR", "Dup transaction.");
    }
    const v = t.decoded.contract[0].parameter.value;
    const invalid = (m) => new ChainError("CONTRACT_VALIDATE_ERROR", `Contract validate error : ${m}`);
    switch (t.type) {
      case "TransferContract": return this.runTransfer(state, v, invalid, blockTime);
      case "TriggerSmartContract": return this.runTrigger(state, t, v, invalid);
      case "AccountPermissionUpdateContract": return this.runPermissionUpdate(state, v, invalid);
      default: throw invalid(`${t.type} is not supported by this test node`);
    }
  }

  runTransfer(state, v, invalid, blockTime) {
    const owner = v.owner_address.toLowerCase();
    const to = v.to_address.toLowerCase();
    const amount = BigInt(v.amount ?? 0);
    if (!isHex41(owner)) throw invalid("Invalid ownerAddress!");
    if (!isHex41(to)) throw invalid("Invalid toAddress!");
    if (owner === to) throw invalid("Cannot transfer TRX to yourself.");
    const from = state.accounts.get(owner);
    if (!from) throw invalid("Validate TransferContract error, no OwnerAccount.");
    if (amount <= 0n) throw invalid("Amount must be greater than 0.");
    const dest = state.accounts.get(to);
    if (dest?.isContract) throw invalid("Cannot transfer TRX to a smartContract.");
    if (from.balance < amount) throw invalid("Validate TransferContract error, balance is not sufficient.");
    if (dest && dest.balance + amount > INT64_MAX) throw invalid("long overflow");
    from.balance -= amount;
    (dest ?? state.createAccount(to, blockTime)).balance += amount;
    return { contractResult: "" };
  }

  runTrigger(state, t, v, invalid) {
    const owner = v.owner_address.toLowerCase();
    const contract = v.contract_address.toLowerCase();
    if (contract !== this.net.tokenHex) throw invalid("No contract or not a valid smart contract");
    if (!state.accounts.get(owner)) throw invalid("Validate TriggerSmartContract error, no OwnerAccount.");
    const feeLimit = t.decoded.fee_limit ?? 0;
    if (feeLimit < 0 || feeLimit > MAX_FEE_LIMIT) throw invalid(`feeLimit must be >= 0 and <= ${MAX_FEE_LIMIT}`);
    const scratch = state.clone(); // a failed call leaves nothing behind
    const r = callToken(scratch, this.net, owner, (v.data ?? "").toLowerCase(), v.call_value ?? 0);
    const base = { contractResult: r.returnHex, contractAddress: contract };
    // Energy is not charged, but a fee limit too small to pay for it fails as on the network.
    const affordable = Math.floor(feeLimit / ENERGY_PRICE_SUN);
    if (r.energy > affordable) {
      return { ...base, contractResult: "", energy: affordable, receiptResult: "OUT_OF_ENERGY", failed: "Not enough energy" };
    }
    if (!r.ok) return { ...base, energy: r.energy, receiptResult: "REVERT", failed: "REVERT opcode executed" };
    state.tokens = scratch.tokens;
    return { ...base, energy: r.energy, receiptResult: "SUCCESS", logs: r.logs };
  }

  runPermissionUpdate(state, v, invalid) {
    const owner = v.owner_address.toLowerCase();
    if (!isHex41(owner)) throw invalid("invalidate ownerAddress");
    const account = state.accounts.get(owner);
    if (!account) throw invalid("ownerAddress account does not exist");
    if (!v.owner) throw invalid("owner permission is missed");
    if (v.witness) throw invalid("account isn't witness can't set witness permission");
    const actives = v.actives ?? [];
    if (actives.length === 0) throw invalid("active permission is missed");
    if (actives.length > 8) throw invalid("active permission is too many");
    const lower = (a, f) => {
      if (typeof a !== "string") throw invalid(`${f} is not a validate address`);
      return a.toLowerCase();
    };
    let ownerP, activeP;
    try {
      ownerP = parsePermission(v.owner, "owner", lower);
      activeP = actives.map((p, i) => parsePermission(p, `actives[${i}]`, lower));
    } catch (e) {
      throw invalid(e.message);
    }
    if (ownerP.type !== 0) throw invalid("owner permission type is error");
    checkNewPermission(ownerP, invalid);
    for (const p of activeP) {
      if (p.type !== 2) throw invalid("active permission type is error");
      checkNewPermission(p, invalid);
    }
    if (account.balance < UPDATE_PERMISSION_FEE) { // charged while applying, not while checking
      throw new ChainError("CONTRACT_EXE_ERROR",
        `Contract execute error : ${owner} insufficient balance, balance: ${account.balance}, amount: ${UPDATE_PERMISSION_FEE}`);
    }
    account.balance -= UPDATE_PERMISSION_FEE;
    account.owner = { ...ownerP, id: 0 };
    account.actives = activeP.map((p, i) => ({ ...p, id: i + 2 })); // java-tron numbers actives from 2
    return { contractResult: "", fee: UPDATE_PERMISSION_FEE };
  }

  // Answers a constant call as java-tron's triggerconstantcontract does; never changes state.
  constantCall(owner, contract, dataHex, callValue) {
    if (contract !== this.net.tokenHex) return null;
    return callToken(this.state.clone(), this.net, owner, dataHex, callValue);
  }
}

// java-tron's AccountPermissionUpdateActuator.checkPermission, same order and messages.
function checkNewPermission(p, invalid) {
  const typeName = PERMISSION_TYPES[p.type];
  if (p.keys.length > TOTAL_SIGN_NUM) throw invalid(`number of keys in permission should not be greater than ${TOTAL_SIGN_NUM}`);
  if (p.keys.length === 0) throw invalid("key's count should be greater than 0");
  if (p.threshold <= 0) throw invalid("permission's threshold should be greater than 0");
  if (p.permission_name.length > 32) throw invalid("permission's name is too long");
  if (p.parent_id !== 0) throw invalid("permission's parent should be owner");
  if (new Set(p.keys.map((k) => k.address)).size !== p.keys.length) throw invalid(`address should be distinct in permission ${typeName}`);
  let sum = 0;
  for (const k of p.keys) {
    if (!isHex41(k.address)) throw invalid("key is not a validate address");
    if (k.weight <= 0) throw invalid("key's weight should be greater than 0");
    sum += k.weight;
  }
  if (sum < p.threshold) throw invalid(`sum of all key's weight should not be less than threshold in permission ${typeName}`);
  if (p.type !== 2) {
    if (p.operations) throw invalid(`${typeName} permission needn't operations`);
    return;
  }
  if (p.operations.length !== 64) throw invalid("operations size must 32");
  for (let i = 0; i < 256; i++) {
    if (((parseInt(p.operations.slice((i >> 3) * 2, (i >> 3) * 2 + 2), 16) >> (i & 7)) & 1) && !KNOWN_TYPE_NUMBERS.has(i)) {
      throw invalid(`${i} isn't a validate ContractType`);
    }
  }
}

// ---------------------------------------------------------------- HTTP API

function renderBlock(chain, b, visible, detail) {
  const out = {
    blockID: b.blockID,
    block_header: { raw_data: { number: b.number, txTrieRoot: b.txTrieRoot, witness_address: renderAddress(chain.witness, visible),
      parentHash: b.parentHash, version: 32, timestamp: b.timestamp } },
  };
  if (detail && b.txids.length) {
    out.transactions = b.txids.map((id) => {
      const t = chain.txs.get(id);
      return renderTransaction(t, visible, { ret: [{ contractRet: t.result.receiptResult ?? "SUCCESS" }] });
    });
  }
  return out;
}

function renderAccount(chain, a, visible) {
  const out = { address: renderAddress(a.address, visible) };
  if (a.balance) out.balance = a.balance;
  out.create_time = a.createTime;
  if (a.isContract) {
    out.type = "Contract";
    return out;
  }
  if (a.owner) out.owner_permission = renderPermission(a.owner, visible);
  out.active_permission = a.actives.map((p) => renderPermission(p, visible));
  return out;
}

function renderInfo(t, visible) {
  const r = t.result;
  const out = { id: t.txid };
  if (r.fee) out.fee = r.fee;
  out.blockNumber = t.blockNumber;
  out.blockTimeStamp = t.blockTimeStamp;
  out.contractResult = [r.contractResult ?? ""];
  if (r.contractAddress) out.contract_address = renderAddress(r.contractAddress, visible);
  out.receipt = {};
  if (r.energy) out.receipt.energy_usage_total = r.energy;
  if (r.receiptResult) out.receipt.result = r.receiptResult;
  if (r.logs?.length) out.log = r.logs;
  if (r.failed) {
    out.result = "FAILED";
    out.resMessage = utf8Hex(r.failed);
  }
  return out;
}

// The liar: well-formed but wrong accounts and constant results.
function lieAboutAccount(acct) {
  if (!acct.address) return acct;
  const bend = (p, visible) => {
    if (!p) return p;
    const keys = (p.keys ?? []).map((k) => ({ ...k }));
    if (keys.length) keys[keys.length - 1].address = renderAddress(LIAR_KEY, visible);
    return { ...p, threshold: (p.threshold ?? 0) + 1, keys };
  };
  const visible = !isHex41(acct.address);
  return { ...acct, balance: (acct.balance ?? 0n) + 1n, owner_permission: bend(acct.owner_permission, visible),
    active_permission: acct.active_permission?.map((p) => bend(p, visible)) };
}
function lieAboutConstant(reply) {
  const first = reply.constant_result?.[0];
  if (!first || first.length < 64) return reply;
  const word = ((BigInt("0x" + first.slice(0, 64)) + 1n) % 2n ** 256n).toString(16).padStart(64, "0");
  return { ...reply, constant_result: [word + first.slice(64), ...reply.constant_result.slice(1)] };
}

function makeApi(chain, opts) {
  const net = chain.net;

  function getBlock(body) {
    const visible = parseVisible(body);
    const detail = body.detail === true || body.detail === "true";
    const idOrNum = body.id_or_num;
    let b;
    if (idOrNum === undefined || idOrNum === null || idOrNum === "") b = chain.head;
    else if (/^[0-9]{1,15}$/.test(String(idOrNum))) b = chain.block(Number(idOrNum));
    else if (/^[0-9a-fA-F]{64}$/.test(String(idOrNum))) b = chain.byId.get(String(idOrNum).toLowerCase());
    else throw new BadRequest(`id_or_num: neither a block number nor a block id: ${JSON.stringify(idOrNum)}`);
    return b ? renderBlock(chain, b, visible, detail) : {};
  }

  function getAccount(body, { liar }) {
    const visible = parseVisible(body);
    const address = parseAddress(body.address, visible, "address");
    const a = chain.state.accounts.get(address);
    if (!a) return {};
    const out = renderAccount(chain, a, visible);
    return liar ? lieAboutAccount(out) : out;
  }

  function callData(body) {
    if (body.data !== undefined && body.data !== null && body.data !== "") return parseHexField(body.data, "data");
    if (typeof body.function_selector !== "string" || !body.function_selector) throw new BadRequest("function_selector isn't set.");
    return keccakId(body.function_selector).slice(2, 10) + parseHexField(body.parameter, "parameter");
  }

  function triggerRequest(body) {
    const visible = parseVisible(body);
    if (!body.owner_address) throw new BadRequest("owner_address isn't set.");
    if (!body.contract_address) throw new BadRequest("contract_address isn't set.");
    return {
      visible,
      owner: parseAddress(body.owner_address, visible, "owner_address"),
      contract: parseAddress(body.contract_address, visible, "contract_address"),
      data: callData(body),
      callValue: parseInt64(body.call_value, "call_value"),
      feeLimit: parseInt64(body.fee_limit, "fee_limit"),
      permissionId: parseInt64(body.Permission_id, "Permission_id"),
    };
  }

  const triggerValue = (q) => {
    const value = { data: q.data, owner_address: q.owner, contract_address: q.contract };
    if (q.callValue) value.call_value = q.callValue;
    return value;
  };
  const noContract = () => ({ result: { code: "CONTRACT_VALIDATE_ERROR", message: utf8Hex("No contract or not a valid smart contract") } });

  function constantReply(q) {
    const r = chain.constantCall(q.owner, q.contract, q.data, q.callValue);
    if (!r) return noContract();
    const t = buildTransaction(chain, "TriggerSmartContract", triggerValue(q), { permissionId: q.permissionId, feeLimit: q.feeLimit });
    const result = r.ok ? { result: true } : { result: true, message: utf8Hex("REVERT opcode executed") };
    return {
      result, energy_used: r.energy, constant_result: [r.returnHex],
      transaction: { ...renderTransaction(t, q.visible, { ret: [r.ok ? {} : { ret: "FAILED" }] }), visible: q.visible },
    };
  }

  function triggerConstant(body, { liar }) {
    const reply = constantReply(triggerRequest(body));
    return liar ? lieAboutConstant(reply) : reply;
  }

  function triggerSmart(body) {
    const q = triggerRequest(body);
    if (q.contract !== net.tokenHex) return noContract();
    const fn = TRC20.getFunction("0x" + q.data.slice(0, 8));
    if (fn && fn.constant) return constantReply(q); // java-tron runs view functions instead of building them
    const t = buildTransaction(chain, "TriggerSmartContract", triggerValue(q), { permissionId: q.permissionId, feeLimit: q.feeLimit });
    return { result: { result: true }, transaction: { visible: q.visible, ...renderTransaction(t, q.visible) } };
  }

  function prepare(body) {
    const { visible, signatures } = checkTransactionJson(body);
    const enc = encodeTransaction(body);
    const owner = enc.decoded.contract[0].parameter.value.owner_address?.toLowerCase();
    return { visible, t: { ...enc, signatures, owner, expiration: enc.decoded.expiration ?? 0 } };
  }

  function signWeight(body) {
    let visible, t;
    try {
      ({ visible, t } = prepare(body));
    } catch (e) {
      if (e instanceof ChainError) return { result: { code: "OTHER_ERROR", message: "Invalid transaction: no valid contract" } };
      throw e;
    }
    const out = {};
    const result = {};
    if (t.signatures.length > TOTAL_SIGN_NUM) return { result: { code: "OTHER_ERROR", message: "too many signatures" } };
    try {
      const c = t.decoded.contract[0];
      if (!chain.state.accounts.get(t.owner)) throw new SignWeightError("PERMISSION_ERROR", "Account does not exist!");
      const permissionId = c.Permission_id ?? 0;
      const permission = chain.permissionFor(chain.state, t.owner, permissionId);
      if (!permission) throw new SignWeightError("PERMISSION_ERROR", "Permission for this, does not exist!");
      if (permissionId !== 0) {
        if (permission.type !== 2) throw new SignWeightError("PERMISSION_ERROR", "Permission type is wrong!");
        const allowed = operationAllowed(permission, t.typeNum);
        if (allowed === null) throw new SignWeightError("PERMISSION_ERROR", "operations size must 32");
        if (!allowed) throw new SignWeightError("PERMISSION_ERROR", "Permission denied!");
      }
      out.permission = renderPermission(permission, visible);
      let weight = 0;
      if (t.signatures.length) {
        const approved = [];
        weight = Chain.checkWeight(permission, t.signatures, t.txid, approved);
        out.approved_list = approved.map((a) => renderAddress(a, visible));
        if (weight) out.current_weight = weight;
      }
      result.code = weight >= permission.threshold ? "ENOUGH_PERMISSION" : "NOT_ENOUGH_PERMISSION";
    } catch (e) {
      if (!(e instanceof SignWeightError)) throw e;
      result.code = e.code;
      result.message = e.message;
    }
    out.result = result;
    out.transaction = { result: { result: true }, txid: t.txid, transaction: renderTransaction(t, visible) };
    return out;
  }

  function broadcast(body) {
    let t;
    try {
      ({ t } = prepare(body));
      // java-tron ignores raw_data_hex and txID and signs over raw_data; a copy that disagrees with
      // its raw_data is a wallet bug that would surface as a bad signature, so say so plainly.
      if (body.raw_data_hex !== undefined && String(body.raw_data_hex).toLowerCase() !== t.rawHex) {
        throw new ChainError("SIGERROR", "Validate signature error: raw_data_hex is not the encoding of raw_data");
      }
      if (body.txID !== undefined && String(body.txID).toLowerCase() !== t.txid) {
        throw new ChainError("SIGERROR", "Validate signature error: txID is not the SHA-256 of raw_data");
      }
      const view = chain.pendingState();
      t.result = chain.run(view, t, { headTime: chain.head.timestamp, blockTime: chain.head.timestamp, inBlock: false });
      chain.pending.push(t);
      chain.commit({ p: [txRecord(t)] }, { diff: false });
      if (opts.verbose) log(`accepted ${t.type} ${t.txid}`);
      return { result: true, txid: t.txid };
    } catch (e) {
      if (!(e instanceof ChainError)) throw e;
      const txid = t?.txid ?? "";
      if (opts.verbose) log(`refused ${txid}: ${e.code} ${e.message}`);
      return { code: e.code, message: utf8Hex(e.message), txid };
    }
  }

  function txValue(body) {
    const v = body.value;
    if (typeof v !== "string" || !/^[0-9a-fA-F]{64}$/.test(v)) throw new BadRequest(`value: not a transaction id: ${JSON.stringify(v)}`);
    return v.toLowerCase();
  }

  function txInfo(body) {
    const t = chain.txs.get(txValue(body));
    return t ? renderInfo(t, parseVisible(body)) : {};
  }

  function txById(body) {
    const t = chain.txs.get(txValue(body));
    if (!t) return {};
    const visible = parseVisible(body);
    return { ...renderTransaction(t, visible, { ret: [{ contractRet: t.result.receiptResult ?? "SUCCESS" }] }), visible };
  }

  // ---- test-only staging (not TRON API)

  // An absent amount is the staging default; 0 adds nothing.
  function stagingAmounts(body) {
    return {
      trx: parseAmount(body.trx_sun ?? STAGING_TRX_SUN, "trx_sun", INT64_MAX),
      token: parseAmount(body.token_raw ?? STAGING_TOKEN_RAW, "token_raw", 2n ** 256n - 1n),
    };
  }

  function fund(address, trx, token) {
    const s = chain.state;
    const a = s.accounts.get(address);
    if ((a?.balance ?? 0n) + trx > INT64_MAX) throw new BadRequest("trx_sun: the balance would overflow int64");
    if (s.token(address) + token >= 2n ** 256n) throw new BadRequest("token_raw: the balance would overflow uint256");
    if (trx > 0n || a) (a ?? s.createAccount(address, chain.head.timestamp)).balance += trx;
    if (token > 0n) s.tokens.set(address, s.token(address) + token);
  }

  function adminFund(body) {
    const address = parseAnyAddress(body.address, "address");
    const { trx, token } = stagingAmounts(body);
    fund(address, trx, token);
    chain.commit({});
    log(`admin/fund ${base58(address)} +${trx} sun +${token} ${net.token.symbol}`);
    const s = chain.state;
    return { result: true, address: base58(address), balance: s.accounts.get(address)?.balance ?? 0n, token_raw: s.token(address) };
  }

  // A fresh account (its key made here and forgotten), funded, and converted by a real
  // AccountPermissionUpdateContract, signed by that key and mined at once: owner and active (id 2)
  // both threshold-of-owners with weight 1 each, as the app's own conversion leaves an account.
  function adminCreateMultisig(body) {
    if (!Array.isArray(body.owners) || body.owners.length === 0) throw new BadRequest("owners: a non-empty list of addresses is required");
    if (body.owners.length > TOTAL_SIGN_NUM) {
      throw new BadRequest(`owners: a TRON permission holds at most ${TOTAL_SIGN_NUM} keys; ${body.owners.length} were given`);
    }
    const owners = body.owners.map((o, i) => parseAnyAddress(o, `owners[${i}]`));
    if (new Set(owners).size !== owners.length) throw new BadRequest("owners: an address is listed twice");
    const threshold = parseInt64(body.threshold, "threshold", { optional: false });
    if (threshold < 1 || threshold > owners.length) throw new BadRequest(`threshold: must be 1 to ${owners.length}, not ${threshold}`);
    const { trx, token } = stagingAmounts(body);
    if (trx + UPDATE_PERMISSION_FEE > INT64_MAX) throw new BadRequest("trx_sun: the balance would overflow int64");

    const key = tw.accounts.generateAccount();
    const address = key.address.hex.toLowerCase();
    const keys = owners.map((k) => ({ address: k, weight: 1 }));
    const t = buildTransaction(chain, "AccountPermissionUpdateContract", {
      owner_address: address,
      owner: { type: 0, permission_name: "owner", threshold, keys },
      actives: [{ type: 2, id: 2, permission_name: "active", threshold, operations: VAULT_ACTIVE_OPERATIONS, keys }],
    });
    t.signatures = tw.crypto.signTransaction(key.privateKey, { txID: t.txid }).signature.map((x) => x.toLowerCase());
    t.owner = address;
    t.expiration = t.decoded.expiration;

    fund(address, trx + UPDATE_PERMISSION_FEE, token); // the conversion burns its 100 TRX, as on the network
    try {
      t.result = chain.run(chain.pendingState(), t, { headTime: chain.head.timestamp, blockTime: chain.head.timestamp, inBlock: false });
    } catch (e) {
      chain.state.accounts.delete(address); // nothing journaled yet: the account was never there
      chain.state.tokens.delete(address);
      throw new Error(`the conversion was refused: ${e.code ?? ""} ${e.message}`);
    }
    chain.pending.push(t);
    chain.produceBlock(); // answer with the vault in place, not a block later
    if (!chain.txs.has(t.txid)) throw new Error(`the conversion ${t.txid} was not mined`);
    const a = chain.state.accounts.get(address);
    log(`admin/create_multisig ${base58(address)} ${threshold} of ${owners.map(base58).join(",")}, ${a.balance} sun, ${token} ${net.token.symbol}`);
    return { result: true, address: base58(address), txid: t.txid, balance: a.balance, token_raw: chain.state.token(address) };
  }

  function adminSetPermissions(body) {
    const address = parseAnyAddress(body.address, "address");
    const a = chain.state.accounts.get(address);
    if (!a || a.isContract) throw new BadRequest(`account ${base58(address)} does not exist; fund it first`);
    if (!Array.isArray(body.active_permission) || body.active_permission.length === 0) {
      throw new BadRequest("active_permission: a non-empty list is required");
    }
    // null: an account shown without an owner permission, as a broken or lying node might.
    const owner = body.owner_permission === null ? null
      : parsePermission(body.owner_permission, "owner_permission", parseAnyAddress);
    const actives = body.active_permission.map((p, i) => parsePermission(p, `active_permission[${i}]`, parseAnyAddress));
    const ids = actives.map((p) => p.id);
    if (ids.some((id) => id < 2) || new Set(ids).size !== ids.length) {
      throw new BadRequest("active_permission: ids must be distinct and at least 2");
    }
    a.owner = owner && { ...owner, id: 0 };
    a.actives = actives;
    chain.commit({});
    log(`admin/set_permissions ${base58(address)}`);
    return renderAccount(chain, a, true);
  }

  function adminState() {
    return {
      network: opts.network,
      head: { number: chain.head.number, blockID: chain.head.blockID, timestamp: chain.head.timestamp },
      pending: chain.pending.map((t) => t.txid),
      transactions: chain.txs.size,
      token: { symbol: net.token.symbol, address: net.token.address, balances: Object.fromEntries(
        [...chain.state.tokens].filter(([, v]) => v > 0n).map(([k, v]) => [base58(k), v])) },
      accounts: [...chain.state.accounts.values()].map((a) => renderAccount(chain, a, true)),
    };
  }

  return {
    "wallet/getnowblock": (b) => renderBlock(chain, chain.head, parseVisible(b), true),
    "walletsolidity/getnowblock": (b) => renderBlock(chain, chain.head, parseVisible(b), true),
    "wallet/getblock": getBlock,
    "walletsolidity/getblock": getBlock,
    "wallet/getblockbynum": (b) => getBlock({ ...b, id_or_num: String(parseInt64(b.num, "num", { optional: false })), detail: true }),
    "wallet/getaccount": getAccount,
    "walletsolidity/getaccount": getAccount,
    "wallet/getsignweight": signWeight,
    "wallet/triggerconstantcontract": triggerConstant,
    "walletsolidity/triggerconstantcontract": triggerConstant,
    "wallet/triggersmartcontract": triggerSmart,
    "wallet/broadcasttransaction": broadcast,
    "wallet/gettransactioninfobyid": txInfo,
    "walletsolidity/gettransactioninfobyid": txInfo,
    "wallet/gettransactionbyid": txById,
    "walletsolidity/gettransactionbyid": txById,
    "admin/fund": adminFund,
    "admin/create_multisig": adminCreateMultisig,
    "admin/set_permissions": adminSetPermissions,
    "admin/state": adminState,
  };
}

const MAX_BODY = 1 << 20;

function listener(api, { liar, verbose }) {
  return async (req, res) => {
    // The app's page calls TRON nodes straight from the webview, so answer CORS as public nodes do.
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "Content-Type, TRON-PRO-API-KEY",
        "Access-Control-Max-Age": "600" });
      return res.end();
    }
    const reply = (status, obj) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(toJson(obj));
    };
    const url = new URL(req.url, "https://localhost");
    const route = url.pathname.replace(/^\/+|\/+$/g, "");
    const handler = Object.hasOwn(api, route) ? api[route] : undefined;
    if (verbose) log(`${liar ? "liar" : "honest"} ${req.method} ${route}`);
    if (!handler) return reply(404, { Error: `no such path: /${route}` });
    if (req.method !== "POST" && req.method !== "GET") return reply(405, { Error: `method ${req.method} not allowed` });
    const raw = await readBody(req, MAX_BODY);
    if (raw === null) return reply(413, { Error: `request body larger than ${MAX_BODY} bytes` });
    let body = Object.fromEntries(url.searchParams); // GET takes its parameters from the query
    const text = raw.toString("utf8");
    if (req.method === "POST" && text.trim()) {
      try {
        body = JSON.parse(text);
      } catch (e) {
        return reply(200, { Error: `request body is not JSON: ${e.message}` });
      }
      if (!body || typeof body !== "object" || Array.isArray(body)) return reply(200, { Error: "request body is not a JSON object" });
    }
    try {
      reply(200, handler(body, { liar }));
    } catch (e) {
      if (e instanceof BadRequest) return reply(200, { Error: e.message });
      log(`error on /${route}: ${e?.stack ?? e}`);
      reply(200, { Error: `internal error: ${e?.message ?? e}` });
    }
  };
}

// ---------------------------------------------------------------- arguments and lifetime

const FLAGS = {
  "--network": (v, opts) => {
    opts.network = v;
    if (!Object.hasOwn(NETWORKS, opts.network)) throw new Error(`bad --network ${opts.network} (nile or mainnet)`);
  },
  "--state": (v, opts) => {
    opts.state = path.resolve(v);
  },
  "--fund": (v, opts) => {
    try {
      opts.fund.push(parseAnyAddress(v, "--fund"));
    } catch {
      throw new Error(`bad --fund address ${v}`);
    }
  },
};

async function main() {
  const { opts, tls } = peer.start(process.argv.slice(2), { defaults: { network: "nile", fund: [] }, flags: FLAGS });

  const net = { ...NETWORKS[opts.network] };
  net.tokenHex = TronWeb.address.toHex(net.token.address).toLowerCase();
  const chain = new Chain(net);
  const store = opts.state && openStateDir(opts.state, { name: "tron-chain", log, fatal: (msg) => { log(msg); process.exit(1); } });
  if (store?.exists()) {
    const t0 = Date.now();
    try {
      chain.restore(store.load(), store.file, opts.network);
    } catch (e) {
      if (!(e instanceof StateError)) throw e;
      throw new StateError(`${e.message} (the file is left as it is; move it away to start a fresh chain)`);
    }
    log(`continuing the chain in ${store.file} at block ${chain.head.number} (${chain.blocks.length} blocks, ` +
      `${chain.txs.size} transactions, ${chain.pending.length} pending, ${chain.state.accounts.size} accounts), read in ${Date.now() - t0} ms`);
    if (opts.fund.length) log("--fund ignored: the saved chain goes on as it was");
  } else {
    chain.produceBlock();
    const genesis = chain.head.timestamp;
    chain.state.accounts.set(net.tokenHex, { address: net.tokenHex, balance: 0n, createTime: genesis, isContract: true, owner: null, actives: [] });
    for (const a of opts.fund) {
      (chain.state.accounts.get(a) ?? chain.state.createAccount(a, genesis)).balance += FUND_TRX_SUN;
      chain.state.tokens.set(a, chain.state.token(a) + FUND_TOKEN_RAW);
    }
  }
  if (store) {
    // Compacted at every start: the journal only grows by what this run adds.
    store.rewrite(chain.records({ format: STATE_FORMAT, version: STATE_VERSION, network: opts.network }));
    chain.markSaved();
    chain.journal = (record) => store.append(record);
  }
  setInterval(() => chain.produceBlock(), BLOCK_INTERVAL_MS);

  const api = makeApi(chain, opts);
  const ports = await peer.serve(tls, (liar) => listener(api, { liar, verbose: opts.verbose }), opts.ports);
  peer.ready({ network: opts.network, ...ports, tokens: { [net.token.symbol]: net.token.address } }, opts.network, opts.readyFile);
}

peer.run(main);
