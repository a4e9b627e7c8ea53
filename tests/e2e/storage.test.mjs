// A saved document that can no longer be read: the page says so above everything, shows no vaults,
// lets the user work in memory for the run, and never writes over the unreadable file.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifactsDir, callApi, startBrowser, startSandbox, unlockFromSandboxDialog } from './harness.mjs';

function findBlob(folder) {
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) {
      const found = findBlob(path);
      if (found) return found;
    } else if (entry === 'pellamvault.dat') {
      return path;
    }
  }
  return null;
}
const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
const settle = () => new Promise((r) => setTimeout(r, 1000)); // past the save's debounce

describe('unreadable saved data', () => {
  let home;
  let dir;
  let sandbox;
  let browser;

  before(async () => {
    home = mkdtempSync(join(tmpdir(), 'pv-e2e-storage-'));
    dir = join(home, 'sandbox');
    mkdirSync(artifactsDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await sandbox?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('shows the alert, keeps new vaults in memory only, and leaves the file as it was', async () => {
    // A first run saves one vault.
    sandbox = await startSandbox({ home, dir });
    browser = await startBrowser();
    let page = await browser.context.newPage();
    await page.setViewportSize({ width: 980, height: 640 });
    await page.goto(sandbox.url);
    await unlockFromSandboxDialog(page);
    const { evm, tron } = sandbox.vaults;
    const imported = await callApi(sandbox, 'vaults.import', { chain: 'evm', networkId: evm.network.split(':')[1], address: evm.address });
    assert.ok(imported.ok, JSON.stringify(imported.error));
    await settle();
    await page.close();
    await sandbox.stop();
    sandbox = null;

    // The file is damaged between runs.
    const blob = findBlob(join(dir, 'data'));
    assert.ok(blob, 'no saved document in the sandbox folder');
    const bytes = readFileSync(blob);
    bytes[bytes.length - 1] ^= 0xff;
    writeFileSync(blob, bytes);
    const damaged = digest(blob);

    await browser.close();
    sandbox = await startSandbox({ home, dir });
    browser = await startBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 980, height: 640 });
    await page.goto(sandbox.url);
    await unlockFromSandboxDialog(page);
    const alert = page.getByRole('alert').filter({ hasText: 'Your saved vaults and address book could not be read' });
    await alert.waitFor({ timeout: 30_000 });
    assert.match(await alert.textContent(), /Nothing has been deleted and nothing will be written over them/);
    await page.getByText('No vaults yet — create one or import an existing multisig to get started.').waitFor();
    await page.screenshot({ path: join(artifactsDir, 'storage_unreadable_en.png') });

    // Work goes on in memory.
    const added = await callApi(sandbox, 'vaults.import', { chain: 'tron', networkId: tron.network.split(':')[1], address: tron.address, name: 'In memory' });
    assert.ok(added.ok, JSON.stringify(added.error));
    await page.getByTestId('nav-vault').filter({ hasText: 'In memory' }).waitFor();
    await settle();
    await page.close();
    await sandbox.stop();
    sandbox = null;
    assert.equal(digest(blob), damaged, 'the unreadable file was written over');
  });
});
