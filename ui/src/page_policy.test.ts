import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';

// The window serves the build under "script-src 'self'" with no exceptions: a bundler change
// that inlines a loader or a preload polyfill into index.html would leave a blank window.
describe('production build', () => {
  const outDir = mkdtempSync(join(tmpdir(), 'pv-ui-build-'));
  let html = '';

  beforeAll(async () => {
    await build({
      root: join(import.meta.dirname, '..'),
      logLevel: 'silent',
      build: { outDir, emptyOutDir: true },
    });
    html = readFileSync(join(outDir, 'index.html'), 'utf8');
  }, 60_000);

  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it('loads every script from a file of its own origin', () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attrs, body] of scripts) {
      expect(body.trim()).toBe('');
      expect(attrs).toMatch(/\bsrc="\/assets\/[^"]+\.js"/);
    }
    expect(html).not.toMatch(/\son[a-z]+=/i);
    expect(html).not.toMatch(/(?:src|href)="(?:https?:)?\/\//);
  });

  it('ships the files index.html refers to', () => {
    const assets = readdirSync(join(outDir, 'assets'));
    for (const [, ref] of html.matchAll(/(?:src|href)="\/assets\/([^"]+)"/g)) {
      expect(assets).toContain(ref);
    }
    expect(assets.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((f) => f.endsWith('.css'))).toHaveLength(1);
  });
});
