// The page served by `pellamvault --serve`, driven in headless Chromium. Owner authentication
// succeeds here, so the page gets past the lock screen at launch by itself.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  PAGE_POLICY,
  artifactsDir,
  builtVersion,
  rawRequest,
  recordApiCalls,
  startApp,
  startBrowser,
  waitFor,
} from './harness.mjs';

describe('browser mode', () => {
  const appVersion = builtVersion();
  let app;
  let browser;
  let page;
  let apiCalls;
  let pageResponse;

  before(async () => {
    app = await startApp({ env: { PV_TEST_AUTH: 'success' } });
    browser = await startBrowser();
    page = await browser.context.newPage();
    apiCalls = recordApiCalls(page);
    pageResponse = await page.goto(app.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  describe('the page', () => {
    it('is served with the page policy and the session cookie', async () => {
      assert.equal(pageResponse.status(), 200);
      const headers = await pageResponse.allHeaders();
      assert.equal(headers['content-security-policy'], PAGE_POLICY);
      const cookie = headers['set-cookie'] ?? '';
      assert.match(cookie, new RegExp(`^pv_token=${app.token};`));
      for (const attr of ['HttpOnly', 'SameSite=Strict', 'Path=/']) {
        assert.ok(cookie.split(/;\s*/).includes(attr), `cookie lacks ${attr}: ${cookie}`);
      }
    });

    it('unlocks at launch and shows the product name and the core\'s version', async () => {
      const shown = page.getByTestId('version');
      await shown.filter({ hasText: /\S/ }).waitFor({ timeout: 10_000 });
      assert.equal(await shown.textContent(), `v${appVersion}`);
      await page.getByTestId('lock-screen').waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'Pellam Vault');
      const mark = page.getByTestId('home').locator('svg');
      assert.ok(await mark.isVisible(), 'product mark not shown');
      const unlocks = apiCalls.filter((c) => c.op === 'lock.unlock');
      assert.deepEqual(unlocks.map((c) => c.args), [{ reason: 'unlock Pellam Vault' }]);

      mkdirSync(artifactsDir, { recursive: true });
      await page.screenshot({ path: join(artifactsDir, 'browser_mode_page.png') });
    });

    it('tells the core it is ready once, after learning the lock state and language', async () => {
      await waitFor(() => apiCalls.some((c) => c.op === 'app.ready'), { what: 'app.ready' });
      // Give a second, unwanted ready call (strict mode, a re-render) time to show up.
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(apiCalls.filter((c) => c.op === 'app.ready').length, 1);
      const readyAt = apiCalls.findIndex((c) => c.op === 'app.ready');
      for (const op of ['lock.state', 'settings.language']) {
        const at = apiCalls.findIndex((c) => c.op === op);
        assert.ok(at >= 0 && at < readyAt, `ready before asking ${op}`);
      }
    });
  });

  describe('the page API over HTTP', () => {
    function postFromPage(message) {
      return page.evaluate(async (body) => {
        const res = await fetch('/api', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
        });
        return { status: res.status, reply: await res.json() };
      }, message);
    }

    it('answers a known operation with its result', async () => {
      const { status, reply } = await postFromPage({ id: 1, op: 'app.version', args: {} });
      assert.equal(status, 200);
      assert.deepEqual(reply, { id: 1, ok: true, result: appVersion });
    });

    it('answers an unknown operation with an error message', async () => {
      const { reply } = await postFromPage({ id: 7, op: 'no.such.op', args: {} });
      assert.equal(reply.id, 7);
      assert.equal(reply.ok, false);
      assert.equal(typeof reply.error?.message, 'string');
      assert.ok(reply.error.message.length > 0);
    });
  });

  describe('the page policy', () => {
    it('blocks an inline script and the page reports the violation', async () => {
      const outcome = await page.evaluate(async () => {
        const violation = new Promise((done) =>
          document.addEventListener(
            'securitypolicyviolation',
            (e) => done({ directive: e.violatedDirective, blocked: e.blockedURI }),
            { once: true },
          ),
        );
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(script);
        const timeout = new Promise((done) => setTimeout(() => done(null), 3000));
        return { violation: await Promise.race([violation, timeout]), ran: window.__inlineRan === true };
      });
      assert.equal(outcome.ran, false, 'inline script ran');
      assert.ok(outcome.violation, 'no securitypolicyviolation event');
      assert.match(outcome.violation.directive, /^script-src/);

      await waitFor(
        () => apiCalls.some((c) => c.op === 'app.trace' && /^csp violation: script-src\S* inline$/.test(c.args?.msg)),
        { what: 'the csp violation trace' },
      );
    });

    it('forwards uncaught page errors to the trace', async () => {
      await page.evaluate(() => {
        setTimeout(() => {
          throw new Error('boom from test');
        });
        Promise.reject(new Error('rejected in test'));
      });
      for (const text of ['boom from test', 'rejected in test']) {
        await waitFor(
          () => apiCalls.some((c) => c.op === 'app.trace' && c.args?.msg?.startsWith('page error: ') && c.args.msg.includes(text)),
          { what: `a page error trace with "${text}"` },
        );
      }
    });
  });

  describe('access control', () => {
    const version = JSON.stringify({ id: 1, op: 'app.version', args: {} });
    const api = (headers) => ({ path: '/api', method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: version });

    it('serves a request that carries the session cookie', async () => {
      const res = await rawRequest(app.port, api({ cookie: `pv_token=${app.token}` }));
      assert.equal(res.status, 200);
      assert.deepEqual(JSON.parse(res.text), { id: 1, ok: true, result: appVersion });
    });

    const refused = [
      ['the page without a token', () => ({ path: '/' })],
      ['the page with a wrong token', () => ({ path: `/?token=${'0'.repeat(64)}` })],
      ['the API without a cookie', () => api({})],
      ['the API with a wrong cookie', () => api({ cookie: `pv_token=${'f'.repeat(64)}` })],
      ['the page with the token but a foreign Host', () => ({ path: `/?token=${app.token}`, headers: { host: `evil.example:${app.port}` } })],
      ['the API with the cookie but a foreign Host', () => api({ cookie: `pv_token=${app.token}`, host: `evil.example:${app.port}` })],
    ];
    for (const [what, build] of refused) {
      it(`refuses ${what}`, async () => {
        const res = await rawRequest(app.port, build());
        assert.equal(res.status, 403);
        assert.ok(!res.text.includes(appVersion), 'refusal leaked an answer');
        assert.equal(res.headers['set-cookie'], undefined);
      });
    }
  });

  it('ends on SIGTERM', async () => {
    await browser.close();
    browser = undefined;
    const ended = await app.stop();
    app = undefined;
    assert.ok(!ended.hung, 'the app ignored SIGTERM and had to be killed');
  });
});
