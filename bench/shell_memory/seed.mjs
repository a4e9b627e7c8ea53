#!/usr/bin/env node
// Fills a sandbox folder with 50 Safes and 10 queued proposals each, through the sandbox's
// browser mode and the page API, as a user importing vaults and cosigners' proposal files would.
// The document is saved encrypted in the folder; a later `./run --sandbox --dir DIR` opens it.
//
//   node bench/shell_memory/seed.mjs DIR [VAULTS] [PROPOSALS_PER_VAULT]
//
// Needs the session bus and keyring of the run (scripts/headless): the sandbox keeps its
// credential there, and the desktop run that follows must find the same one.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import { request } from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The documents are made as the browser tests make them (ethers comes with their packages).
const { safeEthTransferDocument, sandboxSigners: signers } = await import(
  path.join(repo, 'tests/e2e/safe_documents.mjs')
);

const [dir, vaultCount = '50', perVault = '10'] = process.argv.slice(2);
if (!dir) throw new Error('usage: seed.mjs DIR [VAULTS] [PROPOSALS_PER_VAULT]');
const VAULTS = Number(vaultCount);
const PER_VAULT = Number(perVault);
const CHAIN_ID = 11155111n;
const say = (msg) => process.stderr.write(`seed: ${msg}\n`);

function startSandbox() {
  const args = [path.join(repo, 'tools/sandbox/sandbox.mjs'), '--browser', '--port', '0', '--dir', dir, '--reset'];
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => (stderr += c));
  const exited = new Promise((done) => child.once('exit', (code, signal) => done(code ?? signal)));
  const ready = new Promise((done, fail) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      try {
        const parsed = JSON.parse(line);
        if (parsed.url) done(parsed);
      } catch {}
    });
    exited.then((how) => fail(new Error(`the sandbox ended (${how}) before serving:\n${stderr}`)));
    setTimeout(() => fail(new Error(`the sandbox did not serve in 240 s:\n${stderr}`)), 240_000).unref();
  });
  return { child, exited, ready };
}

function callApi(app, op, args = {}) {
  return new Promise((done, fail) => {
    const body = JSON.stringify({ id: 1, op, args });
    const req = request(
      { host: '127.0.0.1', port: app.port, path: '/api', method: 'POST',
        headers: { 'content-type': 'application/json', cookie: `pv_token=${app.token}` } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => {
          try {
            done(JSON.parse(text));
          } catch {
            fail(new Error(`${op} answered ${res.statusCode}: ${text.slice(0, 200)}`));
          }
        });
      },
    );
    req.on('error', fail);
    req.end(body);
  });
}

async function api(app, op, args) {
  const reply = await callApi(app, op, args);
  if (!reply.ok) throw new Error(`${op} failed: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

// The unlock as the sandbox's own dialog answers it.
async function unlock(app) {
  const unlocking = callApi(app, 'lock.unlock', { reason: 'unlock Pellam Vault' });
  for (let i = 0; ; i++) {
    const answer = await callApi(app, 'sandbox.answerUnlock', { answer: 'success' });
    if (answer.ok) break;
    if (i > 100) throw new Error(`no unlock prompt: ${JSON.stringify(answer.error)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const reply = await unlocking;
  if (!reply.ok) throw new Error(`unlock failed: ${JSON.stringify(reply.error)}`);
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
  const sandbox = startSandbox();
  try {
    const app = await sandbox.ready;
    const owners = app.owners.map((o) => o.evm);
    signers.forEach((s, i) => {
      if (s.address.toLowerCase() !== owners[i].toLowerCase()) throw new Error(`Ledger ${i}'s first account is ${owners[i]}, not ${s.address}`);
    });
    say(`sandbox serving after ${((Date.now() - since) / 1000).toFixed(1)} s`);
    await unlock(app);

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
    sandbox.child.kill('SIGTERM');
    const how = await sandbox.exited;
    if (how !== 0 && how !== 130) say(`the sandbox stopped with ${how}`);
  }
}

main().catch((e) => {
  say(`failed: ${e.message}`);
  process.exit(1);
});
