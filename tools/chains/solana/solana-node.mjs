#!/usr/bin/env node
// Local Solana test node for Pellam Vault's tests and sandbox mode.
//
// One OS process: litesvm holds the ledger and runs the System, SPL Token and Associated Token
// Account programs, the Squads v4 multisig program is emulated (no build of it exists for litesvm),
// and four HTTPS JSON-RPC endpoints are served on 127.0.0.1 (three honest, one that lies about
// Squads multisig accounts and balances). See README.md.
//
//   node solana-node.mjs --cert LEAF.pem --key LEAF_KEY.pem [--cluster devnet] [--fund PUBKEY]...
//                        [--ready-file PATH] [--verbose]

import "./v8-flags.mjs"; // first: before litesvm is loaded
import { createRequire } from "node:module";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { Chain } from "./chain.mjs";
import { makeRpc, toJson } from "./rpc.mjs";
import { PROGRAM_ID, PROGRAM_CONFIG, programConfigAccount } from "./squads.mjs";

const require = createRequire(import.meta.url);
const { Keypair, PublicKey } = require("@solana/web3.js");
const bs58 = require("bs58");

const log = (msg) => process.stderr.write(`solana-node: ${msg}\n`);

// stdout carries exactly one line (the ready line); anything a library prints goes to stderr instead.
const writeStdout = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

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

function parseArgs(argv) {
  const opts = { cluster: "devnet", fund: [], verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${flag} needs a value`);
      return argv[++i];
    };
    switch (flag) {
      case "--cert": opts.cert = path.resolve(value()); break;
      case "--key": opts.key = path.resolve(value()); break;
      case "--ready-file": opts.readyFile = path.resolve(value()); break;
      case "--verbose": opts.verbose = true; break;
      case "--cluster": {
        const v = value();
        if (!Object.hasOwn(CLUSTERS, v)) throw new Error(`bad --cluster ${v} (devnet or mainnet-beta)`);
        opts.cluster = v;
        break;
      }
      case "--fund": {
        const v = value();
        let bytes;
        try { bytes = bs58.decode(v); } catch { bytes = null; }
        if (!bytes || bytes.length !== 32) throw new Error(`bad --fund public key ${v}`);
        opts.fund.push(new PublicKey(bytes));
        break;
      }
      default: throw new Error(`unknown argument ${flag}`);
    }
  }
  if (!opts.cert || !opts.key) throw new Error("--cert and --key are required");
  return opts;
}

// ---------------------------------------------------------------- ledger setup

const seedKey = (label) => Keypair.fromSeed(crypto.createHash("sha256").update(`pellam solana test node: ${label}`).digest()).publicKey;

function setUpLedger(chain, cluster, fund) {
  // The program account as an upgradeable program looks on chain; litesvm cannot hold one it cannot run.
  const [programData] = PublicKey.findProgramAddressSync([PROGRAM_ID.toBuffer()], UPGRADEABLE_LOADER);
  const programBytes = Buffer.concat([Buffer.from([2, 0, 0, 0]), programData.toBuffer()]);
  chain.setVirtual(PROGRAM_ID, { lamports: chain.rentExempt(programBytes.length), data: programBytes, owner: UPGRADEABLE_LOADER, executable: true });

  const config = programConfigAccount({ authority: seedKey("program config authority"), multisigCreationFee: 0n, treasury: seedKey("treasury") });
  chain.set(PROGRAM_CONFIG, { lamports: chain.rentExempt(config.length), data: config, owner: PROGRAM_ID, executable: false });

  const usdc = new PublicKey(CLUSTERS[cluster].usdc);
  chain.placeMint(usdc, 6);
  for (const key of fund) {
    chain.credit(key, FUND_LAMPORTS);
    chain.mintTo(key, usdc, FUND_USDC);
  }
  return usdc;
}

// ---------------------------------------------------------------- HTTPS

function serve(tls, handle) {
  const server = https.createServer(tls, (req, res) => {
    const reply = (status, text, type = "application/json") => {
      res.writeHead(status, { "Content-Type": type });
      res.end(text);
    };
    if (req.method === "GET" && req.url === "/health") return reply(200, "ok", "text/plain");
    if (req.method !== "POST") return reply(405, "Used HTTP Method is not allowed. POST or OPTIONS is required", "text/plain");
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      } catch {
        return reply(200, toJson({ jsonrpc: "2.0", error: { code: -32700, message: "Parse error" }, id: null }));
      }
      reply(200, toJson(await handle(body)));
    });
  });
  server.on("tlsClientError", () => {}); // a client that rejects our cert is the client's business
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// ---------------------------------------------------------------- lifetime

function exitWhenParentGoes() {
  process.on("SIGTERM", () => process.exit(0));
  process.on("SIGINT", () => process.exit(0));
  // Stdin EOF means the parent is gone (or closed its end): stop rather than leak a node.
  // Only a pipe or socket says that; /dev/null or a closed stdin would end us at once.
  let st;
  try { st = fs.fstatSync(0); } catch { return; }
  if (!st.isFIFO() && !st.isSocket()) return;
  process.stdin.on("end", () => process.exit(0));
  process.stdin.on("error", () => process.exit(0));
  process.stdin.resume();
}

async function main() {
  const t0 = Date.now();
  const opts = parseArgs(process.argv.slice(2));
  exitWhenParentGoes();
  const tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
  const { genesisHash, startSlot } = CLUSTERS[opts.cluster];

  const chain = new Chain({ cluster: opts.cluster, startSlot });
  const usdc = setUpLedger(chain, opts.cluster, opts.fund);

  const servers = [];
  for (let i = 0; i < 4; i++) {
    const liar = i === 3;
    const rpc = makeRpc(chain, { genesisHash, liar, usdcMint: usdc, log: opts.verbose ? (m) => log(`${liar ? "liar" : "honest"} ${m}`) : (m) => (m.startsWith("internal") ? log(m) : null) });
    const handle = opts.verbose
      ? async (body) => { for (const r of [body].flat()) log(`${liar ? "liar" : "honest"} ${r?.method}`); return rpc(body); }
      : rpc;
    servers.push(await serve(tls, handle));
  }
  const ports = servers.map((s) => s.address().port);

  const ready = JSON.stringify({
    cluster: opts.cluster, genesisHash, honest: ports.slice(0, 3), liar: ports[3],
    tokens: { USDC: usdc.toBase58() }, program: PROGRAM_ID.toBase58(),
  });
  if (opts.readyFile) { // write-then-rename: a poller never sees half a line
    fs.writeFileSync(`${opts.readyFile}.tmp`, ready + "\n");
    fs.renameSync(`${opts.readyFile}.tmp`, opts.readyFile);
  }
  writeStdout(ready + "\n");
  log(`ready in ${Date.now() - t0} ms: ${opts.cluster}, honest ${ports.slice(0, 3).join(",")}, liar ${ports[3]}`);
}

main().catch((e) => {
  log(`startup failed: ${process.argv.includes("--verbose") ? e?.stack : e?.message ?? e}`);
  process.exit(1);
});
