#!/usr/bin/env node
// Fills a sandbox folder with 50 Safes and 10 queued proposals each, through the sandbox's
// browser mode and the page API, as a user importing vaults and cosigners' proposal files would.
// The document is saved encrypted in the folder; a later `./run --sandbox --dir DIR` opens it.
//
//   node bench/shell_memory/seed.mjs DIR [VAULTS] [PROPOSALS_PER_VAULT]
//
// Needs the session bus and keyring of the run (scripts/headless): the sandbox keeps its
// credential there, and the desktop run that follows must find the same one.
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The sandbox, the page API and the documents as the browser tests use them (ethers comes with
// their packages).
const { callApi, startSandbox, unlockThroughApi } = await import(path.join(repo, 'tests/e2e/harness.mjs'));
const { safeEthTransferDocument, sandboxSigners: signers } = await import(
  path.join(repo, 'tests/e2e/safe_documents.mjs')
);

const [dir, vaultCount = '50', perVault = '10'] = process.argv.slice(2);
if (!dir) throw new Error('usage: seed.mjs DIR [VAULTS] [PROPOSALS_PER_VAULT]');
const VAULTS = Number(vaultCount);
const PER_VAULT = Number(perVault);
const CHAIN_ID = 11155111n;
const say = (msg) => process.stderr.write(`seed: ${msg}\n`);

async function api(app, op, args) {
  const reply = await callApi(app, op, args);
  if (!reply.ok) throw new Error(`${op} failed: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

function evmRpc(port, ca) {
  return (method, params) =>
    new Promise((done, fail) => {
      const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
      const req = https.request(
        { host: '127.0.0.1', port, path: '/', method: 'POST', ca, headers: { 'content-type': 'application/json' } },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (c) => (text += c));
          res.on('end', () => {
            const answer = JSON.parse(text);
            if (answer.error) fail(new Error(`${method}: ${answer.error.message}`));
            else done(answer.result);
          });
        },
      );
      req.on('error', fail);
      req.end(body);
    });
}

// A cosigner's proposal file: a native transfer at the given nonce, signed by the first owner.
function proposalDocument(vault, nonce, now) {
  const recipient = `0x${(0xbe0000 + nonce).toString(16).padStart(40, '0')}`;
  const wei = 1_000_000_000_000_000n * BigInt(nonce + 1);
  return safeEthTransferDocument({ vault, recipient, wei, nonce, createdAt: now }).text;
}

async function main() {
  const since = Date.now();
  // Its own home for the app's files; the sandbox's folder and the session keyring are the run's.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pv-seed-home-'));
  const app = await startSandbox({ home, dir, reset: true });
  try {
    const owners = app.owners.map((o) => o.evm);
    signers.forEach((s, i) => {
      if (s.address.toLowerCase() !== owners[i].toLowerCase()) throw new Error(`Ledger ${i}'s first account is ${owners[i]}, not ${s.address}`);
    });
    say(`sandbox serving after ${((Date.now() - since) / 1000).toFixed(1)} s`);
    await unlockThroughApi(app);

    const ports = JSON.parse(fs.readFileSync(path.join(dir, 'ports.json'), 'utf8'));
    const rpc = evmRpc(ports.evm[0], fs.readFileSync(path.join(dir, 'ca/ca.pem')));
    const vaults = [];
    for (let i = 0; i < VAULTS; i++) {
      const { address } = await rpc('pv_createSafe', [{ owners, threshold: 2 }]);
      const vault = await api(app, 'vaults.import',
        { chain: 'evm', networkId: String(CHAIN_ID), address, name: `Treasury ${String(i + 1).padStart(2, '0')}` });
      vaults.push(vault);
    }
    say(`created and imported ${vaults.length} Safes after ${((Date.now() - since) / 1000).toFixed(1)} s`);

    const now = Date.now();
    for (const vault of vaults)
      for (let nonce = 0; nonce < PER_VAULT; nonce++)
        await api(app, 'proposals.import', { vaultId: vault.id, text: proposalDocument(vault, nonce, now) });
    const list = await api(app, 'proposals.list');
    say(`imported proposals: ${list.openTotal} open across ${Object.keys(list.vaults).length} vaults, ` +
      `${((Date.now() - since) / 1000).toFixed(1)} s in all`);
    if (list.openTotal !== VAULTS * PER_VAULT)
      throw new Error(`expected ${VAULTS * PER_VAULT} open proposals, the core lists ${list.openTotal}`);
    // The vault list, not a vault page, is what the next start opens.
    await api(app, 'vaults.show', { vaultId: null });
  } finally {
    // The app saves its last change on SIGTERM before the launcher stops the chains.
    const how = await app.stop();
    if (how.code !== 0 && how.code !== 130) say(`the sandbox stopped with ${JSON.stringify(how)}`);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  say(`failed: ${e.message}`);
  process.exit(1);
});
