// The lock screen against the core's test authenticator, which reads its answer from a file at
// each attempt, so one run can first cancel, then fail, then succeed.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  artifactsDir,
  callApi,
  recordApiCalls,
  startApp,
  startBrowser,
  waitFor,
} from './harness.mjs';

const settle = (ms) => new Promise((r) => setTimeout(r, ms));

describe('lock screen', () => {
  let app;
  let browser;
  let page;
  let apiCalls;
  let authDir;
  const authAnswers = (word) => writeFileSync(join(authDir, 'auth'), word);
  const count = (op) => apiCalls.filter((c) => c.op === op).length;
  const lockScreen = () => page.getByTestId('lock-screen');
  const unlockButton = () => lockScreen().getByRole('button', { name: 'Unlock' });
  const notice = (text) => page.getByTestId('notice').filter({ hasText: text });

  before(async () => {
    authDir = mkdtempSync(join(tmpdir(), 'pv-e2e-auth-'));
    authAnswers('cancel');
    app = await startApp({ env: { PV_TEST_AUTH: `@${join(authDir, 'auth')}` } });
    browser = await startBrowser();
    page = await browser.context.newPage();
    apiCalls = recordApiCalls(page);
    await page.goto(app.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    rmSync(authDir, { recursive: true, force: true });
  });

  it('covers the whole window at launch and asks for authentication by itself', async () => {
    await lockScreen().waitFor();
    const heading = (level) => lockScreen().getByRole('heading', { level }).textContent();
    assert.equal(await heading(1), 'Pellam Vault');
    assert.equal(await heading(2), 'Locked');
    assert.ok(await lockScreen().locator('svg').isVisible(), 'product mark not shown');
    // The idle hint belongs to a lock after inactivity only.
    assert.equal(await page.getByText('Locked after inactivity').count(), 0);

    const box = await lockScreen().boundingBox();
    assert.deepEqual(box, { x: 0, y: 0, ...page.viewportSize() });
    const underneath = await page.evaluate(() => {
      const home = document.querySelector('[data-testid="home"]');
      const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      return { inert: home?.closest('main')?.inert, covered: !home?.contains(top) };
    });
    assert.deepEqual(underneath, { inert: true, covered: true });

    await waitFor(() => count('lock.unlock') > 0, { what: 'the launch attempt' });
    await settle(500);
    const unlocks = apiCalls.filter((c) => c.op === 'lock.unlock');
    assert.deepEqual(unlocks.map((c) => c.args), [{ reason: 'unlock Pellam Vault' }]);
  });

  it('stays locked after a cancelled dialog and says why', async () => {
    await notice('Authentication failed — UserCanceled').waitFor();
    assert.equal(await notice('Authentication failed').getAttribute('data-kind'), 'error');
    assert.ok(await lockScreen().isVisible());
    assert.ok(await unlockButton().isEnabled(), 'Unlock stays disabled after the attempt');

    mkdirSync(artifactsDir, { recursive: true });
    await page.screenshot({ path: join(artifactsDir, 'lock_screen.png') });
  });

  it('drops a notice when it is clicked', async () => {
    await notice('UserCanceled').click();
    await notice('UserCanceled').waitFor({ state: 'detached', timeout: 2000 });
  });

  it('names a failed authentication and lets the user try again', async () => {
    authAnswers('fail');
    await unlockButton().click();
    await notice('Authentication failed — Authentication').waitFor();
    assert.ok(await lockScreen().isVisible());
    assert.equal(count('lock.unlock'), 2);
  });

  it('reports input on the launch lock screen to the idle timer', async () => {
    // Every click above moved the pointer over the page first.
    await waitFor(() => count('lock.activity') > 0, { what: 'an activity report while locked' });
    const state = await callApi(app, 'lock.state');
    assert.deepEqual(state.result, { locked: true, lockedAtLaunch: true });
  });

  it('takes the lock screen down once authentication succeeds', async () => {
    authAnswers('success');
    await unlockButton().click();
    await lockScreen().waitFor({ state: 'detached' });
    await page.getByTestId('version').filter({ hasText: /\S/ }).waitFor();
    const inert = await page.evaluate(() => document.querySelector('main')?.inert);
    assert.equal(inert, false);
    const state = await callApi(app, 'lock.state');
    assert.deepEqual(state.result, { locked: false, lockedAtLaunch: true });
  });

  it('reports input to the core at most once a second once unlocked', async () => {
    await settle(1100); // past the report of the click on Unlock
    const before = count('lock.activity');
    await page.mouse.move(10, 10);
    await page.mouse.move(300, 200, { steps: 25 });
    await page.keyboard.press('Shift');
    await waitFor(() => count('lock.activity') > before, { what: 'an activity report' });
    await settle(300);
    assert.equal(count('lock.activity') - before, 1);

    await settle(1000);
    await page.mouse.move(20, 20);
    await waitFor(() => count('lock.activity') === before + 2, { what: 'a report a second later' });
  });
});

describe('language at launch', () => {
  const cases = [
    {
      name: 'the stored choice wins over the browser language',
      locale: 'en-US',
      stored: 'zh',
      expect: {
        title: '已锁定',
        reason: '解锁 Pellam Vault',
        notice: '身份验证失败 — UserCanceled',
        lang: 'zh-Hans',
      },
    },
    {
      name: 'without a stored choice, a Hong Kong browser gets Traditional Chinese',
      locale: 'zh-HK',
      stored: null,
      expect: {
        title: '已鎖定',
        reason: '解鎖 Pellam Vault',
        notice: '身分驗證失敗 — UserCanceled',
        lang: 'zh-Hant',
      },
    },
  ];
  for (const { name, locale, stored, expect } of cases) {
    it(name, async () => {
      const app = await startApp({ env: { PV_TEST_AUTH: 'cancel' } });
      let browser;
      try {
        if (stored) {
          const reply = await callApi(app, 'settings.setLanguage', { lang: stored });
          assert.equal(reply.ok, true);
        }
        browser = await startBrowser({ locale });
        const page = await browser.context.newPage();
        const apiCalls = recordApiCalls(page);
        await page.goto(app.url);
        const lock = page.getByTestId('lock-screen');
        await lock.waitFor();
        assert.equal(await lock.getByRole('heading', { level: 2 }).textContent(), expect.title);
        await page.getByTestId('notice').filter({ hasText: expect.notice }).waitFor();
        const unlock = apiCalls.find((c) => c.op === 'lock.unlock');
        assert.deepEqual(unlock?.args, { reason: expect.reason });
        assert.equal(await page.evaluate(() => document.documentElement.lang), expect.lang);
        // Detection must not write the detected language back as if the user had chosen it.
        assert.deepEqual((await callApi(app, 'settings.language')).result, { stored });
      } finally {
        await browser?.close();
        await app.stop();
      }
    });
  }
});
