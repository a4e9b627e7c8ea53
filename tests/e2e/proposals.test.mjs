// The vault page's proposals against the sandbox: a Safe queue with two proposals at one nonce,
// a TRON signer change proposed from the Signers tab, shared, refused back unsigned, discarded; the
// sidebar's quick connect; screenshots in English and Chinese at the minimum window size.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { artifactsDir, callApi, repoRoot, unlockFromSandboxDialog } from './harness.mjs';
import { safeEthTransferDocument } from './safe_documents.mjs';
import { withSandboxPage } from './sandbox_page_suite.mjs';

const en = JSON.parse(readFileSync(join(repoRoot, 'ui/src/i18n/en.json'), 'utf8'));
const zh = JSON.parse(readFileSync(join(repoRoot, 'ui/src/i18n/zh.json'), 'utf8'));

describe('proposals on the vault page', () => {
  let sandbox;
  let page;
  const vaults = {};
  const docs = {};

  const shot = (file) => page.screenshot({ path: join(artifactsDir, file) });
  const api = async (op, args) => {
    const reply = await callApi(sandbox, op, args);
    assert.ok(reply.ok, `${op}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  const openVault = (vault) => page.getByTestId('nav-vault').filter({ hasText: vault.name }).click();
  const rows = () => page.getByTestId('proposal-row');

  withSandboxPage('pv-e2e-proposals-', (opened) => ({ sandbox, page } = opened));

  before(async () => {
    for (const family of ['evm', 'tron']) {
      const v = sandbox.vaults[family];
      vaults[family] = await api('vaults.import', { chain: family, networkId: v.network.split(':')[1] ?? v.network, address: v.address, name: `Desk ${family}` });
    }
    // Two cosigners proposed at the same nonce; a third proposal follows at the next one.
    const safe = vaults.evm;
    docs.first = safeEthTransferDocument({ vault: safe, recipient: '0x00000000000000000000000000000000000000a1', wei: 10n ** 15n, nonce: 0 });
    docs.rival = safeEthTransferDocument({ vault: safe, recipient: '0x00000000000000000000000000000000000000a2', wei: 2n * 10n ** 15n, nonce: 0 });
    docs.next = safeEthTransferDocument({ vault: safe, recipient: '0x00000000000000000000000000000000000000a3', wei: 3n * 10n ** 15n, nonce: 1 });
    for (const doc of [docs.next, docs.first, docs.rival]) await api('proposals.import', { vaultId: safe.id, text: doc.text });
  });

  it('orders a Safe queue by nonce and marks the proposals that share one', async () => {
    await openVault(vaults.evm);
    await page.getByRole('tab', { name: 'Queue (3)', selected: true }).waitFor();
    await rows().nth(2).waitFor();
    const ids = await rows().evaluateAll((els) => els.map((el) => el.dataset.proposalId));
    assert.deepEqual(ids.slice(0, 2).sort(), [docs.first.id, docs.rival.id].sort());
    assert.equal(ids[2], docs.next.id);

    const pills = page.getByTestId('nonce-pill');
    assert.deepEqual(await pills.allTextContents(), ['#0', '#0', '#1']);
    assert.deepEqual(await pills.evaluateAll((els) => els.map((el) => el.dataset.conflict === 'true')), [true, true, false]);
    assert.equal(await pills.first().locator('[title]').getAttribute('title'), en.nonceConflict.replace('{n}', '0'));
    assert.match(await rows().first().textContent(), /Send 0\.00[12] ETH/);
    assert.match(await rows().first().textContent(), /1 of 2 approved/);
    // The sidebar counts every vault's open proposals.
    assert.match(await page.locator('.pv-sidebar').textContent(), /3/);

    // Sync now runs a pass and comes back; the queue stays as it was.
    const sync = page.getByTestId('sync-row').getByRole('button');
    await sync.click();
    await page.getByTestId('sync-row').getByRole('button', { name: 'Sync now' }).waitFor({ timeout: 60_000 });
    assert.equal(await rows().count(), 3);
    await shot('proposals_queue_en.png');

    await page.getByRole('tab', { name: 'History' }).click();
    await page.getByText(en.historyEmpty).waitFor();
    await shot('proposals_history_en.png');
  });

  it('proposes a TRON signer change, shares it, refuses it back unsigned, and discards it', async () => {
    await openVault(vaults.tron);
    await page.getByText(en.noPending).waitFor();
    await page.getByTestId('tron-offchain-row').waitFor();

    await page.getByRole('tab', { name: 'Signers' }).click();
    await page.getByTestId('signer-change-row').getByRole('button', { name: 'Propose change' }).click();
    const dialog = page.getByTestId('signer-change-dialog');
    await dialog.waitFor({ timeout: 60_000 });
    await dialog.getByTestId('tron-owner-warning').waitFor();
    await dialog.getByLabel('Operation').selectOption('threshold');
    const create = dialog.getByRole('button', { name: 'Create proposal' });
    assert.ok(await create.isDisabled(), 'a threshold-only change that keeps the threshold is offered');
    await dialog.getByRole('combobox').nth(1).selectOption({ label: '3 of 3' });
    await shot('proposals_signer_change_en.png');
    await create.click();
    await dialog.waitFor({ state: 'detached', timeout: 60_000 });

    await page.getByRole('tab', { name: 'Queue (1)' }).click();
    await rows().first().getByText('Change signers').waitFor();
    await rows().first().getByTestId('share-button').click();
    const share = page.getByTestId('share-dialog');
    await share.getByText('0 of 2 signatures collected', { exact: false }).waitFor();
    const document = await share.getByRole('textbox').inputValue();
    assert.match(document, /^\{"pellamvault":1,"proposal":\{/);
    await shot('proposals_share_en.png');
    await share.getByRole('button', { name: 'Done' }).click();
    await share.waitFor({ state: 'detached' });

    await page.getByTestId('tron-offchain-row').getByRole('button', { name: 'Import proposal' }).click();
    const importer = page.getByTestId('import-proposal-dialog');
    const verify = importer.getByRole('button', { name: 'Verify & import' });
    assert.ok(await verify.isDisabled());
    await importer.getByRole('textbox').fill('{"pellamvault":2,"proposal":{}}');
    await verify.click();
    await importer.getByTestId('import-proposal-error').filter({ hasText: 'Unsupported proposal file version' }).waitFor();
    await shot('proposals_import_error_en.png');
    // A document nobody has signed yet proves nothing about who sent it: refused, nothing lost.
    await importer.getByRole('textbox').fill(document);
    await verify.click();
    await importer.getByTestId('import-proposal-error').filter({ hasText: 'no signature from a signer' }).waitFor({ timeout: 60_000 });
    await page.keyboard.press('Escape');
    await importer.waitFor({ state: 'detached' });
    assert.equal(await rows().count(), 1);

    // Discarding is local and asks first.
    await rows().first().getByTestId('discard-button').click();
    const confirm = page.getByRole('dialog', { name: en.confirmDiscard });
    await confirm.getByRole('button', { name: 'Discard' }).click();
    await page.getByText(en.noPending).waitFor();
  });

  it('connects a Ledger from the sidebar, offering a choice when several are there', async () => {
    const control = page.getByTestId('device-control');
    await control.click();
    const picker = page.getByTestId('device-picker');
    await picker.waitFor({ timeout: 60_000 });
    await shot('proposals_device_picker_en.png');
    await picker.getByRole('button', { name: /Sandbox Ledger A/ }).first().click();
    await control.filter({ hasText: 'Sandbox Ledger A' }).waitFor({ timeout: 60_000 });
    assert.equal(await control.getAttribute('data-status'), 'connected');
  });

  // The other screens the sidebar reaches, for the screenshots in both languages.
  async function shootOtherScreens(lang, t) {
    await page.getByRole('button', { name: t.settings, exact: true }).click();
    await page.getByTestId('settings-general').waitFor();
    await shot(`shell_settings_${lang}.png`);
    await page.getByRole('button', { name: t.addressBook }).click();
    await page.getByTestId('address-book').waitFor();
    await shot(`shell_address_book_${lang}.png`);
  }

  it('reaches the settings and the address book from the sidebar', () => shootOtherScreens('en', en));

  it('lays out the queue and the dialogs in Chinese', async () => {
    await api('settings.setLanguage', { lang: 'zh' });
    await page.reload();
    const unlock = page.getByRole('dialog', { name: 'Sandbox: unlock without system authentication' });
    if (await unlock.isVisible().catch(() => false)) await unlockFromSandboxDialog(page);
    await openVault(vaults.evm);
    await rows().nth(2).waitFor({ timeout: 60_000 });
    await shot('proposals_queue_zh.png');
    await openVault(vaults.tron);
    await page.getByTestId('tron-offchain-row').getByRole('button', { name: zh.importProposal }).click();
    await page.getByTestId('import-proposal-dialog').waitFor();
    await shot('proposals_import_zh.png');
    await page.keyboard.press('Escape');
    await page.getByRole('tab', { name: zh.signers }).click();
    await page.getByTestId('signer-change-row').getByRole('button').click();
    await page.getByTestId('signer-change-dialog').waitFor({ timeout: 60_000 });
    await shot('proposals_signer_change_zh.png');
    await page.keyboard.press('Escape');
    await shootOtherScreens('zh', zh);
    await api('settings.setLanguage', { lang: 'en' });
  });
});
