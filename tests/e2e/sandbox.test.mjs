// The sandbox as `./run --sandbox` starts it, in browser mode: the unlock answered from the page's
// own dialog, the three simulated Ledgers, the ready vaults funded on the three local chains, a
// profile of its own, and nothing left running once the app ends.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  artifactsDir,
  callApi,
  isAlive,
  repoRoot,
  sessionEnv,
  startApp,
  startBrowser,
  startSandbox,
  unlockThroughApi,
  waitFor,
} from './harness.mjs';

const BANNER = 'Sandbox — test networks, simulated Ledgers, no real funds';
const settle = (ms) => new Promise((r) => setTimeout(r, ms));

async function api(app, op, args) {
  const reply = await callApi(app, op, args);
  assert.ok(reply.ok, `${op} failed: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

describe('sandbox', () => {
  let home;
  let sandbox;
  let browser;
  let page;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'pv-e2e-sandbox-'));
    sandbox = await startSandbox({ home });
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 980, height: 640 });
    await page.goto(sandbox.url);
  });

  after(async () => {
    await browser?.close();
    await sandbox?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('marks every screen and unlocks from its own dialog, not the system', async () => {
    const banner = page.getByRole('status', { name: BANNER });
    await banner.waitFor();
    const dialog = page.getByRole('dialog', { name: 'Sandbox: unlock without system authentication' });
    await dialog.waitFor();
    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, 'sandbox_unlock.png') });

    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await page.getByTestId('lock-screen').waitFor({ state: 'detached' });
    assert.ok(await banner.isVisible(), 'the banner left with the lock screen');
    assert.equal((await api(sandbox, 'lock.state')).locked, false);
    assert.deepEqual(await api(sandbox, 'app.profile'), { sandbox: true });
    await page.screenshot({ path: join(artifactsDir, 'sandbox_unlocked.png') });
  });

  it('has three simulated Ledgers and funded vaults on the three local chains', async () => {
    const devices = await api(sandbox, 'devices.list');
    const names = devices.ble.devices.map((d) => d.name).sort();
    assert.deepEqual(names, ['Sandbox Ledger A', 'Sandbox Ledger B', 'Sandbox Ledger C']);
    assert.equal(devices.usb.devices.length, 1, 'Ledger A is the one on USB');

    for (const [family, v] of Object.entries(sandbox.vaults)) {
      const [chain, networkId] = v.network.split(':');
      const vault = await api(sandbox, 'vaults.import', { chain, networkId, address: v.address, name: `Sandbox ${family}` });
      assert.equal(vault.threshold, 2, `${family} threshold`);
      const owners = sandbox.owners.map((o) => o[family === 'evm' ? 'evm' : family]);
      assert.deepEqual(vault.signers.map((s) => s.address).sort(), [...owners].sort(), `${family} owners`);

      // The coin and the network's built-in stablecoins; the local EVM has no JPYC contract.
      const lines = (await api(sandbox, 'vaults.balances', { vaultId: vault.id })).lines
        .filter((l) => l.token.address === 'native' || ['USDC', 'USDT'].includes(l.token.symbol));
      assert.deepEqual(lines.map((l) => l.token.symbol), { evm: ['ETH', 'USDC', 'USDT'], tron: ['TRX', 'USDT'], solana: ['SOL', 'USDC'] }[family]);
      for (const line of lines) {
        assert.equal(line.error, undefined, `${family} ${line.token.symbol}: ${line.error}`);
        assert.ok(BigInt(line.raw) > 0n, `${family} holds no ${line.token.symbol}`);
      }
    }
    assert.equal((await api(sandbox, 'vaults.list')).length, 3);

    // A Squads multisig receives at its vault account, derived here by the core and on the node
    // by the Squads SDK.
    const squads = (await api(sandbox, 'vaults.list')).find((v) => v.chain === 'solana');
    const receive = await api(sandbox, 'vaults.receive', { vaultId: squads.id });
    assert.equal(receive.address, sandbox.vaults.solana.vault);
    assert.match(receive.qr, /^data:image\/svg\+xml;base64,/);
  });

  it('keeps its profile apart from a normal run in the same home', async () => {
    // The normal profile, in the same home: its own language and no sandbox vault.
    const normal = await startApp({ home, env: { PV_TEST_AUTH: 'success', ...sessionEnv() } });
    try {
      await api(normal, 'settings.setLanguage', { lang: 'zh' });
      await api(normal, 'lock.unlock', { reason: 'unlock Pellam Vault' }).catch(() => {});
      await waitForUnlocked(normal);
      await waitForLoaded(normal);
      assert.deepEqual(await api(normal, 'vaults.list'), []);
      assert.deepEqual(await api(normal, 'app.profile'), { sandbox: false });
    } finally {
      await normal.stop();
    }
    assert.equal((await api(sandbox, 'vaults.list')).length, 3);
    assert.equal((await api(sandbox, 'settings.language')).stored, null);
    // The sandbox wrote nothing where the normal profile keeps its files, and the reverse.
    assert.ok(existsSync(join(home, '.local/share/local.pellam.vault/preferences.json')));
    assert.ok(!existsSync(join(home, '.local/share/local.pellam.vault/pellamvault.dat')));
    assert.ok(existsSync(join(sandbox.dir, 'data/local.pellam.vault/pellamvault.dat')));
  });

  it('refuses a second sandbox on the same folder while one runs', () => {
    const second = spawnSync(process.execPath, [join(repoRoot, 'tools/sandbox/sandbox.mjs'), '--browser', '--dir', sandbox.dir],
      { encoding: 'utf8', timeout: 30_000 });
    assert.equal(second.status, 3, second.stderr);
    assert.match(second.stderr, /already running/);
  });

  it('leaves no process behind once the app ends', async () => {
    const pids = Object.values(sandbox.pids);
    assert.ok(pids.length >= 5, JSON.stringify(sandbox.pids));
    process.kill(sandbox.pids.app, 'SIGTERM'); // what closing the window does to the app
    const outcome = await Promise.race([sandbox.exited, settle(60_000).then(() => null)]);
    assert.ok(outcome, `the launcher did not stop after the app ended:\n${sandbox.stderr()}`);
    await waitFor(() => pids.every((pid) => !isAlive(pid)), { what: 'every child to end', timeoutMs: 10_000 });
    assert.ok(!isAlive(sandbox.launcherPid));
    assert.ok(!existsSync(join(sandbox.dir, 'sandbox.pid')), 'the lock stayed behind');
  });
});

async function waitForUnlocked(app) {
  for (let i = 0; i < 100; i++) {
    const state = await callApi(app, 'lock.state');
    if (state.ok && state.result.locked === false) return;
    await settle(100);
  }
  throw new Error('the normal profile did not unlock');
}

async function waitForLoaded(app) {
  for (let i = 0; i < 100; i++) {
    const list = await callApi(app, 'vaults.list');
    if (list.ok) return;
    await settle(100);
  }
  throw new Error('the normal profile did not load its document');
}

describe('sandbox across runs', () => {
  let home;
  before(() => {
    home = mkdtempSync(join(tmpdir(), 'pv-e2e-sandbox-runs-'));
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  async function run(options, body) {
    const sandbox = await startSandbox({ home, ...options });
    try {
      await unlockFromDialog(sandbox);
      return await body(sandbox);
    } finally {
      const outcome = await sandbox.stop();
      assert.equal(outcome.hung, undefined, 'the sandbox did not stop on SIGTERM');
    }
  }

  it('keeps chains and profile between runs, and --reset starts both afresh', async () => {
    const first = await run({}, async (sb) => {
      const [chain, networkId] = sb.vaults.evm.network.split(':');
      const vault = await api(sb, 'vaults.import', { chain, networkId, address: sb.vaults.evm.address });
      await api(sb, 'vaults.show', { vaultId: vault.id });
      return { vaults: sb.vaults, vault, balances: await api(sb, 'vaults.balances', { vaultId: vault.id }) };
    });
    await run({}, async (sb) => {
      assert.deepEqual(sb.vaults, first.vaults, 'the ready vaults were made again');
      assert.deepEqual((await api(sb, 'vaults.list')).map((v) => v.id), [first.vault.id]);
      assert.equal(await api(sb, 'vaults.lastShown'), first.vault.id);
      assert.deepEqual(await api(sb, 'vaults.balances', { vaultId: first.vault.id }), first.balances);
    });
    await run({ reset: true }, async (sb) => {
      assert.deepEqual(await api(sb, 'vaults.list'), []);
      assert.equal(await api(sb, 'vaults.lastShown'), null);
      assert.notEqual(sb.vaults.evm.address, first.vaults.evm.address);
    });
  });
});

// The unlock as the page's dialog answers it, through the same operation.
async function unlockFromDialog(sandbox) {
  await unlockThroughApi(sandbox);
  await waitForLoaded(sandbox);
}
