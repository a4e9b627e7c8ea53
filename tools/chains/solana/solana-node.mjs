#!/usr/bin/env node
// Local Solana test node for Pellam Vault's tests and sandbox mode.
//
// One OS process: litesvm holds the ledger and runs the System, SPL Token and Associated Token
// Account programs, the Squads v4 multisig program is emulated (no build of it exists for litesvm),
// and four HTTPS JSON-RPC endpoints are served on 127.0.0.1 (three honest, one that lies about
// Squads multisig accounts and balances). See README.md.
//
//   node solana-node.mjs --cert LEAF.pem --key LEAF_KEY.pem [--cluster devnet] [--fund PUBKEY]...
//                        [--state DIR] [--ports P1,P2,P3,P4] [--ready-file PATH] [--verbose]

import "./v8-flags.mjs"; // first: before litesvm is loaded
import { createRequire } from "node:module";
import crypto from "node:crypto";
import path from "node:path";
import { createPeer, readBody } from "../common/peer.mjs";
import { Chain } from "./chain.mjs";
import { makeRpc, toJson } from "./rpc.mjs";
import { PROGRAM_ID, PROGRAM_CONFIG, programConfigAccount } from "./squads.mjs";
import { StateStore } from "./state.mjs";

const peer = createPeer("solana-node");
const { log } = peer;

const require = createRequire(import.meta.url);
const { Keypair, PublicKey } = require("@solana/web3.js");
const bs58 = require("bs58");

// The app checks the cluster's identity by its genesis hash, and knows USDC by these mints.
const CLUSTERS = {
  devnet: {
    genesisHash: "EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG",
    usdc: "4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU",
    startSlot: 395_000_000,
  },
  "mainnet-beta": {
    genesisHash: "5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d",
    usdc: "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v",
    startSlot: 365_000_000,
  },
};
const FUND_LAMPORTS = 100n * 1_000_000_000n;
const FUND_USDC = 1_000_000n * 1_000_000n;
const UPGRADEABLE_LOADER = new PublicKey("BPFLoaderUpgradeab1e11111111111111111111111");

// ---------------------------------------------------------------- arguments

const FLAGS = {
  "--cluster": (v, opts) => {
    if (!Object.hasOwn(CLUSTERS, v)) throw new Error(`bad --cluster ${v} (devnet or mainnet-beta)`);
    opts.cluster = v;
  },
  "--fund": (v, opts) => {
    let bytes;
    try { bytes = bs58.decode(v); } catch { bytes = null; }
    if (!bytes || bytes.length !== 32) throw new Error(`bad --fund public key ${v}`);
    opts.fund.push(new PublicKey(bytes));
  },
  "--state": (v, opts) => {
    if (!v) throw new Error("--state needs a directory");
    opts.state = path.resolve(v);
  },
};

// ---------------------------------------------------------------- ledger setup

const seedKey = (label) => Keypair.fromSeed(crypto.createHash("sha256").update(`pellam solana test node: ${label}`).digest()).publicKey;

// The program account as an upgradeable program looks on chain; litesvm cannot hold one it cannot run.
function placeProgram(chain) {
  const [programData] = PublicKey.findProgramAddressSync([PROGRAM_ID.toBuffer()], UPGRADEABLE_LOADER);
  const programBytes = Buffer.concat([Buffer.from([2, 0, 0, 0]), programData.toBuffer()]);
  chain.setVirtual(PROGRAM_ID, { lamports: chain.rentExempt(programBytes.length), data: programBytes, owner: UPGRADEABLE_LOADER, executable: true });
}

// Genesis of a fresh ledger: the Squads config, the USDC mint and the --fund keys.
function setUpLedger(chain, cluster, fund) {
  const config = programConfigAccount({ authority: seedKey("program config authority"), multisigCreationFee: 0n, treasury: seedKey("treasury") });
  chain.set(PROGRAM_CONFIG, { lamports: chain.rentExempt(config.length), data: config, owner: PROGRAM_ID, executable: false });

  const usdc = new PublicKey(CLUSTERS[cluster].usdc);
  chain.placeMint(usdc, 6);
  for (const key of fund) {
    chain.credit(key, FUND_LAMPORTS);
    chain.mintTo(key, usdc, FUND_USDC);
  }
}

// ---------------------------------------------------------------- HTTPS

function listener(handle, saved) {
  return async (req, res) => {
    const reply = (status, text, type = "application/json") => {
      res.writeHead(status, { "Content-Type": type });
      res.end(text);
    };
    if (req.method === "GET" && req.url === "/health") return reply(200, "ok", "text/plain");
    if (req.method !== "POST") return reply(405, "Used HTTP Method is not allowed. POST or OPTIONS is required", "text/plain");
    let body;
    try {
      body = JSON.parse((await readBody(req)).toString("utf8"));
    } catch {
      return reply(200, toJson({ jsonrpc: "2.0", error: { code: -32700, message: "Parse error" }, id: null }));
    }
    const answer = await handle(body);
    saved(); // on disk before the caller hears of the change
    reply(200, toJson(answer));
  };
}

// ---------------------------------------------------------------- lifetime

async function main() {
  const { opts, tls } = peer.start(process.argv.slice(2), { defaults: { cluster: "devnet", fund: [] }, flags: FLAGS });
  const { genesisHash, startSlot } = CLUSTERS[opts.cluster];

  const chain = new Chain({ cluster: opts.cluster, startSlot });
  const usdc = new PublicKey(CLUSTERS[opts.cluster].usdc);
  placeProgram(chain);
  const store = opts.state ? new StateStore(opts.state) : null;
  const restored = store ? store.load(chain) : false;
  if (restored) {
    if (opts.fund.length) log(`--fund ignored: continuing the saved chain in ${store.file}`);
  } else {
    setUpLedger(chain, opts.cluster, opts.fund);
  }
  let saved = () => {};
  if (store) {
    store.save(chain);
    saved = () => {
      try {
        store.save(chain);
      } catch (e) {
        log(`cannot save the chain state to ${store.file}: ${e.message}`); // still dirty: tried again on the next change
      }
    };
    process.on("exit", saved);
  }

  const ports = await peer.serve(tls, (liar) => {
    const rpc = makeRpc(chain, { genesisHash, liar, usdcMint: usdc, log: opts.verbose ? (m) => log(`${liar ? "liar" : "honest"} ${m}`) : (m) => (m.startsWith("internal") ? log(m) : null) });
    const handle = opts.verbose
      ? async (body) => { for (const r of [body].flat()) log(`${liar ? "liar" : "honest"} ${r?.method}`); return rpc(body); }
      : rpc;
    return listener(handle, saved);
  }, opts.ports);
  const state = store ? { state: restored ? "restored" : "fresh" } : {};
  peer.ready({ cluster: opts.cluster, genesisHash, ...ports, tokens: { USDC: usdc.toBase58() }, program: PROGRAM_ID.toBase58(), ...state },
    restored ? `${opts.cluster}, restored from ${store.file}` : opts.cluster, opts.readyFile);
}

peer.run(main);
