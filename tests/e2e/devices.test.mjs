// The Devices screen against the sandbox's three simulated Ledgers, through the page only: the
// USB list, a Bluetooth scan, pairing and connecting, one connection at a time, Disconnect,
// Forget and a USB connection, with screenshots in English and Chinese at the minimum window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { artifactsDir, callApi, repoRoot, unlockFromSandboxDialog } from './harness.mjs';
import { withSandboxPage } from './sandbox_page_suite.mjs';

const zh = JSON.parse(readFileSync(join(repoRoot, 'ui/src/i18n/zh.json'), 'utf8'));
const LEDGERS = ['Sandbox Ledger A', 'Sandbox Ledger B', 'Sandbox Ledger C'];
const CONNECT_MS = 60_000;

describe('devices screen', () => {
  let sandbox;
  let page;

  const shot = (file) => page.screenshot({ path: join(artifactsDir, file) });
  const usbCard = () => page.getByTestId('usb-card');
  const btCard = () => page.getByTestId('bt-card');
  const btRow = (name) => btCard().getByTestId('device-row').filter({ hasText: name });
  const pill = (row, text) => row.locator('.pv-pill', { hasText: new RegExp(`^${text}$`) });
  const notice = (text) => page.getByTestId('notice').filter({ hasText: text });
  const known = async () => (await callApi(sandbox, 'devices.known')).result.map((d) => d.name).sort();

  async function scan(label = 'Scan') {
    await btCard().getByRole('button', { name: label }).click();
    for (const name of LEDGERS) await btRow(name).waitFor({ timeout: 30_000 });
  }

  withSandboxPage('pv-e2e-devices-', (opened) => ({ sandbox, page } = opened));

  it('opens from the sidebar and lists the USB Ledger', async () => {
    const vaultsItem = page.getByRole('button', { name: 'Vaults', exact: true });
    assert.equal(await vaultsItem.getAttribute('aria-current'), 'page');
    await page.getByRole('button', { name: 'Devices', exact: true }).click();
    await page.getByRole('heading', { level: 2, name: 'Devices' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Devices', exact: true }).getAttribute('aria-current'), 'page');
    assert.equal(await vaultsItem.getAttribute('aria-current'), null);
    await page.getByText('Ledger devices reachable from this computer.', { exact: false }).waitFor();

    const rows = usbCard().getByTestId('device-row');
    await rows.first().waitFor({ timeout: 15_000 });
    assert.equal(await rows.count(), 1);
    await usbCard().getByRole('button', { name: 'Refresh' }).waitFor();
    assert.equal(await usbCard().getByRole('button', { name: 'Connect' }).count(), 1);
    // Nothing is known before the first pairing, and nothing is scanned yet.
    assert.equal(await btCard().getByTestId('device-row').count(), 0);
  });

  it('scans the three Bluetooth Ledgers as new ones', async () => {
    await scan();
    for (const name of LEDGERS) {
      assert.equal(await pill(btRow(name), 'new').count(), 1, `${name} is not marked new`);
      await btRow(name).getByRole('button', { name: 'Pair & connect' }).waitFor();
    }
    await btCard().getByText('First connection triggers the system pairing dialog', { exact: false }).waitFor();
    await btCard().getByRole('button', { name: 'Scan' }).waitFor();
  });

  it('pairs and connects B, which is then known and listed once', async () => {
    const b = btRow('Sandbox Ledger B');
    await b.getByRole('button', { name: 'Pair & connect' }).click();
    await notice('Sandbox Ledger B — Ledger connected').waitFor({ timeout: CONNECT_MS });
    await pill(b, 'in use').waitFor();
    await b.getByRole('button', { name: 'Disconnect' }).waitFor();
    assert.equal(await b.count(), 1, 'B is listed twice');
    assert.deepEqual(await known(), ['Sandbox Ledger B']);
    await shot('devices_en.png');
  });

  it('runs one connection at a time: every other connect button waits', async () => {
    const a = btRow('Sandbox Ledger A');
    const c = btRow('Sandbox Ledger C');
    // A simulated connect ends in a fraction of a second, so look in the same task as the click,
    // once React has rendered it.
    const cButton = await c.getByRole('button', { name: 'Pair & connect' }).elementHandle();
    const aButton = await a.getByRole('button', { name: 'Pair & connect' }).elementHandle();
    const usbButton = await usbCard().getByRole('button', { name: 'Connect' }).elementHandle();
    const during = await page.evaluate(
      async ([cb, ab, ub]) => {
        cb.click();
        await new Promise((r) => setTimeout(r, 0));
        return { c: cb.textContent, cDisabled: cb.disabled, aDisabled: ab.disabled, usbDisabled: ub.disabled };
      },
      [cButton, aButton, usbButton],
    );
    assert.deepEqual(during, { c: 'Connecting…', cDisabled: true, aDisabled: true, usbDisabled: true });
    await notice('Sandbox Ledger C — Ledger connected').waitFor({ timeout: CONNECT_MS });
    await pill(c, 'in use').waitFor();
    assert.ok(await a.getByRole('button', { name: 'Pair & connect' }).isEnabled());
    // B is no longer in use but stays paired.
    await pill(btRow('Sandbox Ledger B'), 'paired').waitFor();
  });

  it('disconnects, and forgets B after confirming', async () => {
    const c = btRow('Sandbox Ledger C');
    await c.getByRole('button', { name: 'Disconnect' }).click();
    await pill(c, 'paired').waitFor();
    assert.equal(await page.locator('.pv-pill', { hasText: /^in use$/ }).count(), 0);
    assert.equal((await callApi(sandbox, 'devices.current')).result, null);

    const b = btRow('Sandbox Ledger B');
    await b.getByRole('button', { name: 'Forget' }).click();
    const confirm = page.getByRole('dialog', { name: 'Forget Sandbox Ledger B?' });
    await confirm.getByRole('button', { name: 'Forget' }).click();
    await confirm.waitFor({ state: 'detached' });
    // Still seen by the last scan, so listed again as a new device.
    await pill(b, 'new').waitFor();
    assert.equal(await pill(b, 'paired').count(), 0);
    assert.deepEqual(await known(), ['Sandbox Ledger C']);
  });

  it('connects the USB Ledger', async () => {
    const row = usbCard().getByTestId('device-row');
    const name = (await row.locator('.pv-list-title').textContent()).trim();
    await row.getByRole('button', { name: 'Connect' }).click();
    await notice(`${name} — Ledger connected`).waitFor({ timeout: CONNECT_MS });
    await pill(row, 'in use').waitFor();
    assert.equal((await callApi(sandbox, 'devices.current')).result.kind, 'usb');
    // Some polls later the device is still in use: the presence check keeps a listed device.
    await page.waitForTimeout(2500);
    assert.equal(await pill(row, 'in use').count(), 1);
    await shot('devices_usb_en.png');
  });

  it('lays out the screen in Chinese', async () => {
    assert.ok((await callApi(sandbox, 'settings.setLanguage', { lang: 'zh' })).ok);
    await page.reload();
    const dialog = page.getByRole('dialog', { name: 'Sandbox: unlock without system authentication' });
    const devicesItem = page.getByRole('button', { name: zh.devicesTab, exact: true });
    await devicesItem.or(dialog).first().waitFor();
    if (await dialog.isVisible()) await unlockFromSandboxDialog(page);
    await devicesItem.click();
    await page.getByRole('heading', { level: 2, name: zh.devicesTab }).waitFor();
    await pill(usbCard().getByTestId('device-row'), zh.inUse).waitFor({ timeout: 15_000 });
    await scan(zh.scan);
    await btCard().getByText(zh.pairingHint).waitFor();
    await shot('devices_zh.png');
    await callApi(sandbox, 'settings.setLanguage', { lang: 'en' });
  });
});
