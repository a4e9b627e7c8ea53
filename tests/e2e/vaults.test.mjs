// The vault screens against the sandbox's funded vaults, through the page only: import, list,
// balances, Receive, rename and remove, with screenshots in English and Chinese at the minimum
// window size.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifactsDir, callApi, repoRoot } from './harness.mjs';
import { withSandboxPage } from './sandbox_page_suite.mjs';

const zh = JSON.parse(readFileSync(join(repoRoot, 'ui/src/i18n/zh.json'), 'utf8'));
const EXPECTED_SYMBOLS = { evm: ['ETH', 'USDC', 'USDT'], tron: ['TRX', 'USDT'], solana: ['SOL', 'USDC'] };
const name = (family) => `Sandbox ${family}`;

describe('vault screens', () => {
  let sandbox;
  let page;

  const shot = (file) => page.screenshot({ path: join(artifactsDir, file) });
  // The main area's list rows (the sidebar lists the vaults too).
  const content = () => page.locator('.pv-content');
  const listRow = (family) => content().getByRole('button', { name: new RegExp(`^${name(family)}`) });

  async function openVault(vaultName) {
    await page.getByTestId('nav-vault').filter({ hasText: vaultName }).click();
    await page.getByRole('heading', { level: 2, name: vaultName }).waitFor();
  }

  withSandboxPage('pv-e2e-vaults-', (opened) => ({ sandbox, page } = opened));

  it('starts empty, then imports the three ready vaults and shows their balances', async () => {
    await page.getByText('No vaults yet — create one or import an existing multisig to get started.').waitFor();
    for (const [family, v] of Object.entries(sandbox.vaults)) {
      await page.getByRole('button', { name: 'Import', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Import vault' });
      await dialog.getByLabel('Network').selectOption(v.network);
      await dialog.getByLabel('Multisig address').fill(v.address);
      if (family === 'evm') await shot('vaults_import_en.png');
      // Look up reads the chain and saves nothing; the second step shows what it found.
      await dialog.getByRole('button', { name: 'Look up' }).click();
      const found = dialog.getByTestId('import-found');
      await found.waitFor({ timeout: 60_000 });
      assert.match(await found.textContent(), /2 of 3 signers/);
      assert.equal((await callApi(sandbox, 'vaults.list')).result.length, Object.keys(sandbox.vaults).indexOf(family));
      await dialog.getByLabel('Name').fill(name(family));
      if (family === 'solana') await shot('vaults_import_found_en.png');
      await dialog.getByRole('button', { name: 'Import vault' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 60_000 });

      // The import opens the vault, on its queue; the balances are one tab away.
      await page.getByRole('heading', { level: 2, name: name(family) }).waitFor();
      await page.getByRole('tab', { name: 'Queue', selected: true }).waitFor();
      await page.getByRole('tab', { name: 'Assets' }).click();
      const rows = page.getByTestId('balance-row');
      await rows.first().waitFor({ timeout: 60_000 });
      const shown = {};
      for (const row of await rows.all()) {
        const symbol = await row.locator('.pv-amount-symbol').textContent().catch(() => null);
        if (symbol) shown[symbol] = await row.locator('.pv-amount-number').textContent();
      }
      for (const symbol of EXPECTED_SYMBOLS[family]) {
        assert.ok(shown[symbol], `${family}: no ${symbol} balance shown (${JSON.stringify(shown)})`);
        assert.ok(Number(shown[symbol].replace(/,/g, '')) > 0, `${family}: ${symbol} shows ${shown[symbol]}`);
      }
      if (family === 'evm') await shot('vaults_vault_en.png');
      await page.getByRole('button', { name: 'Back' }).click();
    }

    await page.getByText('3 multisig vaults').waitFor();
    for (const family of Object.keys(sandbox.vaults)) {
      assert.match(await listRow(family).textContent(), /2 of 3 signers/);
    }
    await shot('vaults_list_en.png');
  });

  it('refuses a second import of the same vault', async () => {
    await page.getByRole('button', { name: 'Import', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Import vault' });
    await dialog.getByLabel('Network').selectOption(sandbox.vaults.tron.network);
    await dialog.getByLabel('Multisig address').fill(sandbox.vaults.tron.address);
    await dialog.getByRole('button', { name: 'Look up' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'This vault is already imported.' }).waitFor({ timeout: 60_000 });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('receives a Squads vault at its vault account, not at the multisig', async () => {
    const { address: multisig, vault: deposit } = sandbox.vaults.solana;
    await openVault(name('solana'));
    await page.getByTestId('receiving-address').filter({ hasText: deposit }).waitFor();

    await page.getByRole('button', { name: 'Receive', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: `Receive — ${name('solana')}` });
    const qr = dialog.getByRole('img', { name: 'Vault address QR' });
    await qr.waitFor();
    assert.ok(await qr.evaluate((img) => img.complete && img.naturalWidth > 0), 'the QR image did not load');
    assert.equal((await qr.boundingBox()).width, 200);
    // The address button is named by its grouped text; its title carries the full address.
    await dialog.getByTitle(`${deposit} — click to copy`).waitFor();
    await shot('vaults_receive_en.png');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('tab', { name: 'Signers' }).click();
    const row = page.getByTestId('multisig-address-row');
    await row.getByTitle(`${multisig} — click to copy`).waitFor();
  });

  it('renames a vault, then removes it after confirming', async () => {
    await page.getByRole('button', { name: 'Rename' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rename' });
    await dialog.getByLabel('Name').fill('  Solana ops  ');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('heading', { level: 2, name: 'Solana ops' }).waitFor();

    await page.getByRole('tab', { name: 'Signers' }).click();
    await page.getByRole('button', { name: 'Remove vault' }).click();
    const confirm = page.getByRole('dialog', { name: 'Remove Solana ops from this app?' });
    await confirm.getByRole('button', { name: 'Remove vault' }).click();
    await page.getByText('2 multisig vaults').waitFor();
    assert.equal(await page.getByText('Solana ops').count(), 0);
    assert.equal(await listRow('evm').count(), 1);
    const stored = await callApi(sandbox, 'vaults.list');
    assert.deepEqual(stored.result.map((v) => v.name).sort(), [name('evm'), name('tron')]);
  });

  it('lays out the same screens in Chinese', async () => {
    assert.ok((await callApi(sandbox, 'settings.setLanguage', { lang: 'zh' })).ok);
    await page.reload();
    const unlock = page.getByRole('dialog', { name: 'Sandbox: unlock without system authentication' });
    if (await unlock.isVisible().catch(() => false)) await unlock.getByRole('button', { name: 'Unlock' }).click();
    await page.getByRole('heading', { level: 2, name: zh.vaults }).waitFor();
    await page.getByText(zh.vaultCount.replace('{n}', '2')).waitFor();
    await shot('vaults_list_zh.png');
    await listRow('evm').click();
    await page.getByRole('tab', { name: zh.assets }).click();
    await page.getByTestId('balance-row').first().waitFor({ timeout: 60_000 });
    await shot('vaults_vault_zh.png');
    await page.getByRole('button', { name: zh.receive, exact: true }).click();
    await page.getByRole('dialog', { name: `${zh.receive} — ${name('evm')}` }).getByRole('img').waitFor();
    await shot('vaults_receive_zh.png');
    await callApi(sandbox, 'settings.setLanguage', { lang: 'en' });
  });
});
