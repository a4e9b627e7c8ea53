// Starts the app in browser mode and a headless Chromium for the browser tests. Everything
// runs in throwaway folders so a test run never touches the real home folder.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { request } from 'node:http';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const artifactsDir = join(repoRoot, 'test-artifacts', 'e2e');

export const PAGE_POLICY =
  "default-src 'self'; connect-src 'self' https:; script-src 'self'; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";

const CHROMIUM = process.env.PV_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function isolatedEnv(home) {
  const dirs = {
    HOME: home,
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  return { PATH: process.env.PATH ?? '/usr/bin:/bin', NO_AT_BRIDGE: '1', ...dirs };
}

function appBinary() {
  const bin = process.env.PV_BIN ?? join(repoRoot, 'build/host/pellamvault');
  if (!existsSync(bin)) {
    throw new Error(`no app binary at ${bin}: build the host first or set PV_BIN`);
  }
  return bin;
}

// The version the binary under test was built as (`pellamvault --version`).
export function builtVersion() {
  return execFileSync(appBinary(), ['--version'], { encoding: 'utf8' }).trim();
}

// Runs `pellamvault --serve --port 0` and waits for the one line that says where it listens.
// `env` adds to the isolated environment, e.g. PV_TEST_AUTH to pick how owner authentication
// answers: "success", "cancel", "fail", or "@<file>" to read one of those words at each attempt.
// `home` shares a home folder with another run (kept when the app stops).
export async function startApp({ timeoutMs = 20_000, env = {}, home } = {}) {
  const bin = appBinary();
  const ownHome = !home;
  home ??= mkdtempSync(join(tmpdir(), 'pv-e2e-home-'));
  const child = spawn(bin, ['--serve', '--port', '0'], {
    env: { ...isolatedEnv(home), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

  const announced = new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/)\?token=([0-9a-f]{64})$/.exec(line.trim());
      if (m) done({ url: line.trim().slice('serving '.length), origin: m[1], port: Number(m[2]), token: m[3] });
    });
    exited.then(({ code, signal }) =>
      fail(new Error(`app exited (${code ?? signal}) before serving:\n${stderr}`)),
    );
    setTimeout(() => fail(new Error(`app did not announce its address in ${timeoutMs} ms:\n${stderr}`)), timeoutMs).unref();
  });

  let where;
  try {
    where = await announced;
  } catch (e) {
    child.kill('SIGKILL');
    if (ownHome) rmSync(home, { recursive: true, force: true });
    throw e;
  }

  return {
    ...where,
    home,
    stderr: () => stderr,
    // Resolves with how the process ended; a process that ignores SIGTERM is killed after the
    // grace period and reported as such.
    async stop(graceMs = 5_000) {
      const outcome = await stopChild(child, exited, graceMs);
      if (ownHome) rmSync(home, { recursive: true, force: true });
      return outcome;
    },
  };
}

// `locale` sets the browser's language (navigator.language), e.g. "zh-HK".
export async function startBrowser({ locale } = {}) {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: apt-get install chromium`);
  const profile = mkdtempSync(join(tmpdir(), 'pv-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ...(locale ? { locale } : {}),
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// node:http rather than fetch: fetch would not let us send a foreign Host header.
export function rawRequest(port, { path = '/', method = 'GET', headers = {}, body } = {}) {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

// One page API call from outside the page, as the session's own client; resolves with the reply.
export async function callApi(app, op, args = {}) {
  const res = await rawRequest(app.port, {
    path: '/api',
    method: 'POST',
    headers: { 'content-type': 'application/json', cookie: `pv_token=${app.token}` },
    body: JSON.stringify({ id: 1, op, args }),
  });
  return JSON.parse(res.text);
}

// Records every page API request the page sends, so tests can see what the page asked for.
export function recordApiCalls(page) {
  const calls = [];
  page.on('request', (req) => {
    if (req.method() !== 'POST' || new URL(req.url()).pathname !== '/api') return;
    try {
      calls.push(JSON.parse(req.postData() ?? ''));
    } catch {
      calls.push({ unparsable: req.postData() });
    }
  });
  return calls;
}

export async function waitFor(predicate, { timeoutMs = 10_000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The sandbox in browser mode (tools/sandbox/sandbox.mjs --browser), as `./run --sandbox` starts it:
// the three local chains, the relay and the app with three simulated Ledgers, in the sandbox's own
// folder under `home` (a throwaway home unless given). The session bus and keyring of the test run
// are passed on, as the sandbox keeps its own credential entry there. Resolves with the launcher's
// ready line (url, token, vaults, owners, pids of everything it started).
export async function startSandbox({ home, dir, reset = false, timeoutMs = 240_000 } = {}) {
  const bin = appBinary();
  const ownHome = !home;
  home ??= mkdtempSync(join(tmpdir(), 'pv-e2e-home-'));
  const env = { ...isolatedEnv(home), ...sessionEnv() };
  const args = [join(repoRoot, 'tools/sandbox/sandbox.mjs'), '--browser', '--port', '0', '--app', bin];
  if (dir) args.push('--dir', dir);
  if (reset) args.push('--reset');
  const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const ready = await new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      try {
        const parsed = JSON.parse(line);
        if (parsed.url) done(parsed);
      } catch {}
    });
    exited.then(({ code, signal }) => fail(new Error(`sandbox exited (${code ?? signal}) before serving:\n${stderr}`)));
    setTimeout(() => fail(new Error(`sandbox did not start in ${timeoutMs} ms:\n${stderr}`)), timeoutMs).unref();
  }).catch((e) => {
    child.kill('SIGTERM');
    throw e;
  });
  return {
    ...ready,
    home,
    launcherPid: child.pid,
    exited,
    stderr: () => stderr,
    async stop(graceMs = 30_000) {
      const outcome = await stopChild(child, exited, graceMs);
      if (ownHome) rmSync(home, { recursive: true, force: true });
      return outcome;
    },
  };
}

// SIGTERM, then SIGKILL after the grace period; resolves with how the process ended.
async function stopChild(child, exited, graceMs) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  let timer;
  const outcome = await Promise.race([
    exited,
    new Promise((done) => {
      timer = setTimeout(() => done(null), graceMs);
    }),
  ]);
  clearTimeout(timer);
  if (outcome === null) {
    child.kill('SIGKILL');
    await exited;
  }
  return outcome ?? { code: null, signal: 'SIGKILL', hung: true };
}

// A sandbox and a Chromium page on it at the minimum window size, unlocked from the sandbox's
// own dialog.
export async function openSandboxPage({ home } = {}) {
  const sandbox = await startSandbox({ home });
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 980, height: 640 });
  await page.goto(sandbox.url);
  await unlockFromSandboxDialog(page);
  return { sandbox, browser, page };
}

export async function unlockFromSandboxDialog(page) {
  const dialog = page.getByRole('dialog', { name: 'Sandbox: unlock without system authentication' });
  await dialog.getByRole('button', { name: 'Unlock' }).click();
  await page.getByTestId('lock-screen').waitFor({ state: 'detached' });
}

// The unlock as the sandbox's page dialog answers it, through the same operations.
export async function unlockThroughApi(sandbox) {
  const unlocking = callApi(sandbox, 'lock.unlock', { reason: 'unlock Pellam Vault' });
  for (let i = 0; ; i++) {
    const answer = await callApi(sandbox, 'sandbox.answerUnlock', { answer: 'success' });
    if (answer.ok) break;
    if (i > 100) throw new Error(`no unlock prompt: ${JSON.stringify(answer.error)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const reply = await unlocking;
  if (!reply.ok) throw new Error(`unlock failed: ${JSON.stringify(reply.error)}`);
}

// The test run's session bus and keyring, for a process that needs the credential store.
export function sessionEnv() {
  const out = {};
  for (const name of ['DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'GNOME_KEYRING_CONTROL'])
    if (process.env[name]) out[name] = process.env[name];
  return out;
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
