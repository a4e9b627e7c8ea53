// One sandbox page for a whole describe block: a sandbox in a throwaway home and an unlocked
// Chromium page on it at the minimum window size, opened before the block's first test and
// stopped after its last. `opened` gets { sandbox, browser, page } before the tests run.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { artifactsDir, openSandboxPage } from './harness.mjs';

export function withSandboxPage(prefix, opened) {
  let home;
  let sandbox;
  let browser;
  before(async () => {
    home = mkdtempSync(join(tmpdir(), prefix));
    mkdirSync(artifactsDir, { recursive: true });
    const session = await openSandboxPage({ home });
    ({ sandbox, browser } = session);
    await opened(session);
  });
  after(async () => {
    await browser?.close();
    await sandbox?.stop();
    rmSync(home, { recursive: true, force: true });
  });
}
