#!/usr/bin/env node
// Local EVM test node for Pellam Vault's tests and sandbox mode.
//
// One OS process: hardhat's network runs in-process, the real Safe v1.4.1 contracts and test
// stablecoins are placed at their canonical addresses, and four HTTPS JSON-RPC endpoints are served
// on 127.0.0.1 (three honest, one that lies about Safe owners/threshold/nonce). See README.md.
//
//   node evm-node.mjs --cert LEAF.pem --key LEAF_KEY.pem [--chain-id 11155111] [--fund 0xADDR]...
//                     [--ready-file PATH] [--verbose]

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { createPeer, readBody } from "../common/peer.mjs";

const peer = createPeer("evm-node");
const { log } = peer;

const HERE = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url); // resolves node_modules next to this file, whatever the cwd
const { AbiCoder, Interface, getAddress, isAddress, keccak256, parseEther, toBeHex, zeroPadValue } = require("ethers");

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
};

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

async function setUpChain(provider, opts) {
  const rpc = (method, ...params) => provider.request({ method, params });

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

  // Mint from hardhat's last default account so account #0 keeps nonce 0 for the tests.
  const accounts = await rpc("eth_accounts");
  const minter = accounts[accounts.length - 1];
  for (const addr of opts.fund) {
    await rpc("hardhat_setBalance", addr, toBeHex(FUND_NATIVE));
    for (const t of tokens) {
      const data = TOKEN_IFACE.encodeFunctionData("mint", [addr, FUND_TOKEN]);
      const hash = await rpc("eth_sendTransaction", { from: minter, to: t.address, data });
      const receipt = await rpc("eth_getTransactionReceipt", hash);
      if (receipt?.status !== "0x1") throw new Error(`minting ${t.symbol} to ${addr} failed`);
    }
  }
  return tokens;
}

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

function makeHandler(provider, { liar, verbose }) {
  async function one(req) {
    const id = req && typeof req === "object" && req.id !== undefined ? req.id : null;
    if (!req || typeof req !== "object" || Array.isArray(req) || typeof req.method !== "string") {
      return { jsonrpc: "2.0", id, error: { code: -32600, message: "invalid request" } };
    }
    const params = req.params ?? [];
    if (verbose) log(`${liar ? "liar" : "honest"} ${req.method}`);
    try {
      let result = await provider.request({ method: req.method, params });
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
  const { opts, tls } = peer.start(process.argv.slice(2), { defaults: { chainId: 11155111, fund: [] }, flags: FLAGS });

  // hardhat finds its config through HARDHAT_CONFIG, so the cwd does not matter.
  process.env.HARDHAT_CONFIG = path.join(HERE, "hardhat.config.cjs");
  process.env.PV_EVM_CHAIN_ID = String(opts.chainId);
  const { provider } = require("hardhat").network;
  const chainId = Number(await provider.request({ method: "eth_chainId" }));
  if (chainId !== opts.chainId) throw new Error(`hardhat runs chain ${chainId}, asked for ${opts.chainId}`);

  const tokens = await setUpChain(provider, opts);

  const ports = await peer.serve(tls, (liar) => listener(makeHandler(provider, { liar, verbose: opts.verbose })), opts.ports);
  peer.ready({ chainId, ...ports, tokens: Object.fromEntries(tokens.map((t) => [t.symbol, t.address])) },
    `chain ${chainId}`, opts.readyFile);
}

peer.run(main);
