#!/usr/bin/env node
// Local EVM test node for Pellam Vault's tests and sandbox mode.
//
// One OS process: hardhat's network runs in-process, the real Safe v1.4.1 contracts and test
// stablecoins are placed at their canonical addresses, and four HTTPS JSON-RPC endpoints are served
// on 127.0.0.1 (three honest, one that lies about Safe owners/threshold/nonce). With --state the chain
// is kept in a directory across runs (state.mjs). See README.md.
//
//   node evm-node.mjs --cert LEAF.pem --key LEAF_KEY.pem [--chain-id 11155111] [--fund 0xADDR]...
//                     [--state DIR] [--ports P1,P2,P3,P4] [--ready-file PATH] [--verbose]

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { createPeer, readBody } from "../common/peer.mjs";
import { cannotLoad, continueJournal, createJournal, isStateChanging, makeRecorder, openState, replay } from "./state.mjs";

const peer = createPeer("evm-node");
const { log } = peer;

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url); // resolves node_modules next to this file, whatever the cwd
const { AbiCoder, Interface, ZeroAddress, getAddress, getCreate2Address, isAddress, keccak256, parseEther, parseUnits,
  solidityPacked, toBeHex, toQuantity, zeroPadValue } = require("ethers");

const coder = AbiCoder.defaultAbiCoder();

// Safe v1.4.1 canonical deployments; code hashes as published by safe-global/safe-deployments.
const SAFE_ARTIFACTS = path.join(HERE, "node_modules/@safe-global/safe-contracts/build/artifacts/contracts");
const SAFE = [
  { name: "SafeL2", artifact: "SafeL2.sol/SafeL2.json", address: "0x29fcB43b46531BcA003ddC8FCB67FFE91900C762",
    codeHash: "0xb1f926978a0f44a2c0ec8fe822418ae969bd8c3f18d61e5103100339894f81ff" },
  { name: "SafeProxyFactory", artifact: "proxies/SafeProxyFactory.sol/SafeProxyFactory.json",
    address: "0x4e1DCf7AD4e460CfD30791CCC4F9c8a4f820ec67",
    codeHash: "0x50c3cdc4074750a7a974204a716c999edd37482f907608d960b2b025ee0b3317" },
  { name: "CompatibilityFallbackHandler", artifact: "handler/CompatibilityFallbackHandler.sol/CompatibilityFallbackHandler.json",
    address: "0xfd0732Dc9E303f09fCEf3a7388Ad10A83459Ec99",
    codeHash: "0x7c6007a5d711cea8dfd5d91f5940ec29c7f200fe511eb1fc1397b367af3c42f9" },
];
const SAFE_SINGLETON = SAFE[0].address;
const SAFE_FACTORY = SAFE[1].address;
const SAFE_FALLBACK_HANDLER = SAFE[2].address;
// What the app's own vault creation calls: the factory's createProxyWithNonce with the L2 singleton and
// a setup that sets only owners, threshold and the fallback handler.
const SAFE_IFACE = new Interface([
  "function setup(address[] _owners, uint256 _threshold, address to, bytes data, address fallbackHandler, " +
    "address paymentToken, uint256 payment, address paymentReceiver)",
  "function createProxyWithNonce(address _singleton, bytes initializer, uint256 saltNonce) returns (address proxy)",
  "function proxyCreationCode() pure returns (bytes)",
  "event ProxyCreation(address indexed proxy, address singleton)",
]);

// The app's built-in default stablecoins per chain id; other chain ids get no tokens.
const TOKENS = {
  11155111: [
    { symbol: "USDC", name: "USD Coin (testnet)", address: "0x1c7D4B196Cb0C7B01d743Fbc6116a902379C7238" },
    { symbol: "USDT", name: "Tether USD (testnet)", address: "0xaA8E23Fb1079EA71e0a56F48a2aA51851D8433D0" },
  ],
  1: [
    { symbol: "USDC", name: "USD Coin", address: "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48" },
    { symbol: "USDT", name: "Tether USD", address: "0xdAC17F958D2ee523a2206206994597C13D831ec7" },
  ],
};
const FUND_NATIVE = parseEther("100");
const FUND_TOKEN = 1_000_000n * 10n ** 6n;
const TOKEN_IFACE = new Interface([
  "function name() view returns (string)", "function symbol() view returns (string)",
  "function decimals() view returns (uint8)", "function mint(address to, uint256 amount)",
  "function balanceOf(address) view returns (uint256)",
]);

// ---------------------------------------------------------------- arguments

const FLAGS = {
  "--chain-id": (v, opts) => {
    opts.chainId = Number(v);
    if (!/^[0-9]+$/.test(v) || !Number.isSafeInteger(opts.chainId) || opts.chainId < 1) throw new Error(`bad --chain-id ${v}`);
  },
  "--fund": (v, opts) => {
    if (!isAddress(v)) throw new Error(`bad --fund address ${v}`);
    opts.fund.push(getAddress(v));
  },
  "--state": (v, opts) => {
    opts.state = path.resolve(v);
  },
};
const DEFAULT_CHAIN_ID = 11155111;

// ---------------------------------------------------------------- test token compile (cached)

const SOLC_VERSION = require("solc/package.json").version;
const CACHE_FILE = path.join(HERE, ".solc-cache.json");

// One tiny contract per token so that name()/symbol() are constants in the code (setCode runs no constructor).
const tokenContract = (chainId, t) => `${t.symbol}_${chainId}`;
function tokenSource() {
  let src = fs.readFileSync(path.join(HERE, "TestStablecoin.sol"), "utf8");
  for (const [chainId, list] of Object.entries(TOKENS)) {
    for (const t of list) {
      src += `\ncontract ${tokenContract(chainId, t)} is TestStablecoin {\n` +
        `    function name() external pure override returns (string memory) { return ${JSON.stringify(t.name)}; }\n` +
        `    function symbol() external pure override returns (string memory) { return ${JSON.stringify(t.symbol)}; }\n}\n`;
    }
  }
  return src;
}

function compiledTokens() {
  const input = {
    language: "Solidity",
    sources: { "TestStablecoin.sol": { content: tokenSource() } },
    settings: { evmVersion: "cancun", optimizer: { enabled: true, runs: 200 },
      outputSelection: { "*": { "*": ["evm.deployedBytecode.object"] } } },
  };
  const key = crypto.createHash("sha256").update(SOLC_VERSION + "\0" + JSON.stringify(input)).digest("hex");
  try {
    const cached = JSON.parse(fs.readFileSync(CACHE_FILE, "utf8"));
    if (cached.key === key) return cached.code;
  } catch { /* no usable cache: compile */ }

  const t0 = Date.now();
  const solc = require("solc"); // loading soljson is the slow part; only on a cache miss
  const out = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (out.errors ?? []).filter((e) => e.severity === "error");
  if (errors.length) throw new Error(`solc: ${errors.map((e) => e.formattedMessage).join("\n")}`);
  const code = {};
  for (const [name, c] of Object.entries(out.contracts["TestStablecoin.sol"])) {
    if (c.evm.deployedBytecode.object) code[name] = "0x" + c.evm.deployedBytecode.object;
  }
  log(`compiled test tokens with solc ${SOLC_VERSION} in ${Date.now() - t0} ms`);
  try { // write-then-rename so concurrent starts never read a half-written cache
    const tmp = `${CACHE_FILE}.${process.pid}`;
    fs.writeFileSync(tmp, JSON.stringify({ key, solc: SOLC_VERSION, code }));
    fs.renameSync(tmp, CACHE_FILE);
  } catch (e) {
    log(`warning: could not write ${CACHE_FILE}: ${e.message}`);
  }
  return code;
}

// ---------------------------------------------------------------- chain setup

// `rpc(method, ...params)` records what it changes when the state is kept.
async function setUpChain(rpc, opts) {
  async function place(label, address, code, codeHash) {
    await rpc("hardhat_setCode", address, code);
    const placed = keccak256(await rpc("eth_getCode", address, "latest"));
    if (placed !== codeHash) throw new Error(`${label} at ${address}: placed code hash ${placed}, expected ${codeHash}`);
  }

  for (const c of SAFE) {
    const { deployedBytecode } = JSON.parse(fs.readFileSync(path.join(SAFE_ARTIFACTS, c.artifact), "utf8"));
    const artifactHash = keccak256(deployedBytecode);
    if (artifactHash !== c.codeHash) {
      throw new Error(`${c.name} artifact code hash ${artifactHash} differs from the canonical ${c.codeHash}`);
    }
    await place(c.name, c.address, deployedBytecode, c.codeHash);
  }
  // The singleton's constructor sets threshold (slot 4) = 1 so nobody can set it up; setCode skips it.
  await rpc("hardhat_setStorageAt", SAFE_SINGLETON, "0x4", zeroPadValue("0x01", 32));

  const tokens = TOKENS[opts.chainId] ?? [];
  const code = tokens.length ? compiledTokens() : {};
  for (const t of tokens) {
    const c = code[tokenContract(opts.chainId, t)];
    await place(t.symbol, t.address, c, keccak256(c));
    // Read it back through the ABI: catches a token table / source mismatch at start, not in a test.
    const call = async (fn) => TOKEN_IFACE.decodeFunctionResult(fn,
      await rpc("eth_call", { to: t.address, data: TOKEN_IFACE.encodeFunctionData(fn) }, "latest"))[0];
    const [name, symbol, decimals] = [await call("name"), await call("symbol"), await call("decimals")];
    if (name !== t.name || symbol !== t.symbol || decimals !== 6n) {
      throw new Error(`${t.symbol} at ${t.address} answers ${name}/${symbol}/${decimals}`);
    }
  }

  const staging = await stagingAccount(rpc);
  for (const addr of opts.fund) {
    await rpc("hardhat_setBalance", addr, toBeHex(FUND_NATIVE));
    await mintTokens(rpc, { tokens, staging }, addr, FUND_TOKEN);
  }
  return tokens;
}

// Minting and Safe deployments come from hardhat's last default account, so account #0 keeps nonce 0
// for the tests.
async function stagingAccount(rpc) {
  const accounts = await rpc("eth_accounts");
  return getAddress(accounts[accounts.length - 1]);
}

// Real mint transactions, so token balances come with their Transfer events as on a real chain.
async function mintTokens(rpc, { tokens, staging }, addr, raw) {
  if (raw === 0n) return;
  for (const t of tokens) {
    const data = TOKEN_IFACE.encodeFunctionData("mint", [addr, raw]);
    const hash = await rpc("eth_sendTransaction", { from: staging, to: t.address, data });
    const receipt = await rpc("eth_getTransactionReceipt", hash);
    if (receipt?.status !== "0x1") throw new Error(`minting ${t.symbol} to ${addr} failed (tx ${hash})`);
  }
}

// ---------------------------------------------------------------- sandbox staging methods

// pv_* methods, for a launcher that stages a chain over plain JSON-RPC without a chain library. Each
// runs alone and is saved as one step, so a node killed half way keeps none of it.
const invalid = (message) => Object.assign(new Error(message), { code: -32602 });

function optionsParam(method, value, allowed) {
  if (value === undefined) return {};
  if (!value || typeof value !== "object" || Array.isArray(value)) throw invalid(`${method}: options must be an object`);
  const unknown = Object.keys(value).find((k) => !allowed.includes(k));
  if (unknown) throw invalid(`${method}: unknown option "${unknown}" (known: ${allowed.join(", ")})`);
  return value;
}

// A decimal amount in whole coins or tokens ("100", "0.5", or a plain number); raw units out.
function amountParam(method, name, value, decimals, fallback) {
  if (value === undefined) return fallback;
  const text = typeof value === "number" && Number.isFinite(value) ? String(value) : value;
  if (typeof text !== "string" || !/^[0-9]+(\.[0-9]+)?$/.test(text)) {
    throw invalid(`${method}: ${name} must be a non-negative decimal amount such as "100", not ${JSON.stringify(value)}`);
  }
  try {
    return parseUnits(text, decimals);
  } catch {
    throw invalid(`${method}: ${name} ${text} has more than ${decimals} decimals`);
  }
}

function addressParam(method, name, value) {
  if (typeof value !== "string" || !isAddress(value)) throw invalid(`${method}: ${name} is not an address: ${JSON.stringify(value)}`);
  return getAddress(value);
}

// Adds the amounts to what the address holds; answers its balances afterwards (raw, decimal strings).
async function fundAddress(rpc, ctx, addr, wei, tokenRaw) {
  if (wei > 0n) {
    const balance = BigInt(await rpc("eth_getBalance", addr, "latest"));
    await rpc("hardhat_setBalance", addr, toQuantity(balance + wei));
  }
  await mintTokens(rpc, ctx, addr, tokenRaw);
  const tokens = {};
  for (const t of ctx.tokens) {
    const data = TOKEN_IFACE.encodeFunctionData("balanceOf", [addr]);
    tokens[t.symbol] = String(TOKEN_IFACE.decodeFunctionResult("balanceOf", await rpc("eth_call", { to: t.address, data }, "latest"))[0]);
  }
  return { balance: String(BigInt(await rpc("eth_getBalance", addr, "latest"))), tokens };
}

const FUND_OPTIONS = ["eth", "tokens"];
const fundAmounts = (method, o) => [amountParam(method, "eth", o.eth, 18, FUND_NATIVE), amountParam(method, "tokens", o.tokens, 6, FUND_TOKEN)];

const STAGING = {
  // [address, {eth?, tokens?}] → {address, balance, tokens}
  async pv_fund(rpc, ctx, params) {
    if (params.length < 1 || params.length > 2) throw invalid("pv_fund takes [address, {eth?, tokens?}]");
    const addr = addressParam("pv_fund", "address", params[0]);
    const [wei, tokenRaw] = fundAmounts("pv_fund", optionsParam("pv_fund", params[1], FUND_OPTIONS));
    return { address: addr, ...(await fundAddress(rpc, ctx, addr, wei, tokenRaw)) };
  },

  // [{owners, threshold, eth?, tokens?}] → {address, transactionHash}
  async pv_createSafe(rpc, ctx, params) {
    const m = "pv_createSafe";
    if (params.length !== 1) throw invalid(`${m} takes [{owners, threshold, eth?, tokens?}]`);
    const spec = optionsParam(m, params[0], ["owners", "threshold", ...FUND_OPTIONS]);
    if (!Array.isArray(spec.owners) || spec.owners.length === 0) throw invalid(`${m}: owners must be a non-empty list of addresses`);
    const owners = spec.owners.map((o, i) => addressParam(m, `owners[${i}]`, o));
    const dup = owners.find((o, i) => owners.indexOf(o) !== i);
    if (dup) throw invalid(`${m}: ${dup} is listed twice among the owners`);
    // The Safe refuses these as owners (GS203); say so before spending a transaction on it.
    const reserved = owners.find((o) => BigInt(o) <= 1n);
    if (reserved) throw invalid(`${m}: ${reserved} cannot be a Safe owner`);
    const threshold = typeof spec.threshold === "string" && /^[0-9]+$/.test(spec.threshold) ? Number(spec.threshold) : spec.threshold;
    if (!Number.isInteger(threshold) || threshold < 1 || threshold > owners.length) {
      throw invalid(`${m}: threshold must be a whole number from 1 to ${owners.length}, not ${JSON.stringify(spec.threshold)}`);
    }
    const [wei, tokenRaw] = fundAmounts(m, spec);

    const initializer = SAFE_IFACE.encodeFunctionData("setup",
      [owners, threshold, ZeroAddress, "0x", SAFE_FALLBACK_HANDLER, ZeroAddress, 0, ZeroAddress]);
    const [proxyCode] = SAFE_IFACE.decodeFunctionResult("proxyCreationCode",
      await rpc("eth_call", { to: SAFE_FACTORY, data: SAFE_IFACE.encodeFunctionData("proxyCreationCode") }, "latest"));
    const codeHash = keccak256(solidityPacked(["bytes", "uint256"], [proxyCode, SAFE_SINGLETON]));
    // The app salts with the time in milliseconds; the same owners twice in one millisecond take the next.
    let salt = BigInt(Date.now()), address;
    for (;; salt++) {
      address = getCreate2Address(SAFE_FACTORY, keccak256(solidityPacked(["bytes32", "uint256"], [keccak256(initializer), salt])), codeHash);
      if ((await rpc("eth_getCode", address, "latest")) === "0x") break;
    }
    const data = SAFE_IFACE.encodeFunctionData("createProxyWithNonce", [SAFE_SINGLETON, initializer, salt]);
    const hash = await rpc("eth_sendTransaction", { from: ctx.staging, to: SAFE_FACTORY, data });
    const receipt = await rpc("eth_getTransactionReceipt", hash);
    if (!receipt) throw new Error(`${m}: the deployment (tx ${hash}) was not mined; is automine off?`);
    if (receipt.status !== "0x1") throw new Error(`${m}: the deployment reverted (tx ${hash})`);
    const created = receipt.logs.filter((l) => getAddress(l.address) === SAFE_FACTORY)
      .map((l) => SAFE_IFACE.parseLog(l)).find((e) => e?.name === "ProxyCreation");
    if (!created || getAddress(created.args.proxy) !== address) {
      throw new Error(`${m}: the deployment (tx ${hash}) created no Safe at ${address}`);
    }
    await fundAddress(rpc, ctx, address, wei, tokenRaw);
    return { address, transactionHash: hash };
  },
};

// ---------------------------------------------------------------- JSON-RPC

// Hardhat's error shapes, answered the way geth does so the app sees what a real node says.
function toRpcError(e) {
  const message = String(e?.message ?? e);
  if (/revert/i.test(message) && typeof e?.data === "string") {
    if (e.data === "0x") return { code: -32000, message: "execution reverted" };
    let reason = "";
    if (e.data.startsWith("0x08c379a0")) { // Error(string)
      try { reason = `: ${coder.decode(["string"], "0x" + e.data.slice(10))[0]}`; } catch { /* undecodable */ }
    }
    return { code: 3, message: `execution reverted${reason}`, data: e.data };
  }
  if (/doesn't have enough funds/i.test(message)) {
    return { code: -32000, message: `insufficient funds for gas * price + value: ${message}` };
  }
  if (/^nonce too low/i.test(message)) return { code: -32000, message: `nonce too low: ${message}` };
  if (e?.code === -32004) return { code: -32601, message, data: e.data }; // hardhat's "method not supported"
  const err = { code: Number.isInteger(e?.code) ? e.code : -32000, message };
  if (e?.data !== undefined && e?.data !== null && e.data !== "0x") err.data = e.data;
  return err;
}

// The liar: well-formed but wrong answers to the Safe's own state getters.
const DEAD = "0x000000000000000000000000000000000000dEaD";
const plusOne = (ret) => coder.encode(["uint256"], [coder.decode(["uint256"], ret)[0] + 1n]);
const LIES = {
  "0xa0e67e2b": (ret) => { // getOwners(): last owner replaced by 0x…dEaD
    const owners = [...coder.decode(["address[]"], ret)[0]];
    if (owners.length) owners[owners.length - 1] = DEAD;
    else owners.push(DEAD);
    return coder.encode(["address[]"], [owners]);
  },
  "0xe75235b8": plusOne, // getThreshold()
  "0xaffed0e0": plusOne, // nonce()
};
function lie(method, params, result) {
  if (method !== "eth_call" || typeof result !== "string") return result;
  const data = String(params?.[0]?.data ?? params?.[0]?.input ?? "").toLowerCase();
  const alter = LIES[data.slice(0, 10)];
  if (!alter) return result;
  try { return alter(result); } catch { return result; } // e.g. "0x" from an account that is no Safe
}

// Every request goes to the one chain: staging methods and state-changing requests through the recorder.
function makeChain(provider, recorder, ctx) {
  return (method, params) => {
    if (Object.hasOwn(STAGING, method)) {
      if (!Array.isArray(params)) throw invalid(`${method}: params must be a list`);
      return recorder.exclusive((rpc) => STAGING[method](rpc, ctx, params));
    }
    if (recorder.recording && Array.isArray(params) && isStateChanging(method)) {
      if (method === "evm_setIntervalMining" && params[0] !== 0 && params[0] !== false) {
        throw new Error("evm_setIntervalMining is not available with --state: blocks mined by a timer could not be saved");
      }
      return recorder.exclusive((rpc) => rpc(method, ...params));
    }
    return provider.request({ method, params });
  };
}

function makeHandler(request, { liar, verbose }) {
  async function one(req) {
    const id = req && typeof req === "object" && req.id !== undefined ? req.id : null;
    if (!req || typeof req !== "object" || Array.isArray(req) || typeof req.method !== "string") {
      return { jsonrpc: "2.0", id, error: { code: -32600, message: "invalid request" } };
    }
    const params = req.params ?? [];
    if (verbose) log(`${liar ? "liar" : "honest"} ${req.method}`);
    try {
      let result = await request(req.method, params);
      if (liar) result = lie(req.method, params, result);
      return { jsonrpc: "2.0", id, result: result === undefined ? null : result };
    } catch (e) {
      return { jsonrpc: "2.0", id, error: toRpcError(e) };
    }
  }
  return async (body) => {
    if (!Array.isArray(body)) return one(body);
    if (body.length === 0) return { jsonrpc: "2.0", id: null, error: { code: -32600, message: "empty batch" } };
    const out = []; // in order, one after another, as a node runs a batch
    for (const req of body) out.push(await one(req));
    return out;
  };
}

function listener(handle) {
  return async (req, res) => {
    const reply = (status, obj) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(obj === undefined ? undefined : JSON.stringify(obj));
    };
    if (req.method !== "POST") return reply(405);
    let body;
    try {
      body = JSON.parse((await readBody(req)).toString("utf8"));
    } catch {
      return reply(200, { jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } });
    }
    reply(200, await handle(body));
  };
}

// ---------------------------------------------------------------- lifetime

async function main() {
  const { opts, tls } = peer.start(process.argv.slice(2), { defaults: { fund: [] }, flags: FLAGS });

  const state = opts.state ? openState(opts.state) : null;
  const saved = state?.saved;
  if (saved) {
    if (opts.chainId !== undefined && opts.chainId !== saved.header.chainId) {
      throw cannotLoad(state.file, `it holds chain ${saved.header.chainId}, not --chain-id ${opts.chainId}`);
    }
    opts.chainId = saved.header.chainId;
    process.env.PV_EVM_INITIAL_DATE = new Date(saved.header.genesis * 1000).toISOString();
  }
  opts.chainId ??= DEFAULT_CHAIN_ID;

  // hardhat finds its config through HARDHAT_CONFIG, so the cwd does not matter.
  process.env.HARDHAT_CONFIG = path.join(HERE, "hardhat.config.cjs");
  process.env.PV_EVM_CHAIN_ID = String(opts.chainId);
  const { provider } = require("hardhat").network;
  const chainId = Number(await provider.request({ method: "eth_chainId" }));
  if (chainId !== opts.chainId) throw new Error(`hardhat runs chain ${chainId}, asked for ${opts.chainId}`);

  let recorder, tokens;
  if (saved) {
    const t0 = Date.now();
    const done = await replay(provider, state);
    log(`restored ${done.requests} requests in ${done.steps} steps from ${state.file} in ${Date.now() - t0} ms` +
      (saved.torn ? `; dropped an unfinished last line of ${saved.torn} bytes` : ""));
    if (opts.fund.length) log("--fund ignored: a saved state is restored as it was");
    const journal = continueJournal(state);
    recorder = makeRecorder(provider, (step) => journal.append(step));
    tokens = TOKENS[chainId] ?? [];
  } else if (state) {
    const genesis = await provider.request({ method: "eth_getBlockByNumber", params: ["0x0", false] });
    const steps = [];
    tokens = await makeRecorder(provider, (step) => steps.push(step)).exclusive((rpc) => setUpChain(rpc, opts));
    const journal = createJournal(state, { chainId, genesis: Number(genesis.timestamp), created: new Date().toISOString() }, steps);
    recorder = makeRecorder(provider, (step) => journal.append(step));
  } else {
    recorder = makeRecorder(provider, null);
    tokens = await recorder.exclusive((rpc) => setUpChain(rpc, opts));
  }

  const ctx = { tokens, staging: await stagingAccount((method, ...params) => provider.request({ method, params })) };
  const request = makeChain(provider, recorder, ctx);
  const ports = await peer.serve(tls, (liar) => listener(makeHandler(request, { liar, verbose: opts.verbose })), opts.ports);
  const ready = { chainId, ...ports, tokens: Object.fromEntries(tokens.map((t) => [t.symbol, t.address])) };
  if (state) ready.state = saved ? "restored" : "fresh";
  peer.ready(ready, `chain ${chainId}${state ? `, ${ready.state} state in ${state.dir}` : ""}`, opts.readyFile);
}

peer.run(main);
