import type { ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { NoticeProvider } from '../shell/notice_provider';
import { AddressDisplay } from './address_display';
import { ShortAddress } from './short_address';

afterEach(() => setLanguage('en'));

const EVM = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const render = (node: ReactNode) => renderToStaticMarkup(<NoticeProvider>{node}</NoticeProvider>);
const openingTag = (html: string, tag: string) => new RegExp(`<${tag} [^>]*>`).exec(html)?.[0] ?? '';

describe('address with fingerprint', () => {
  it('is a button titled with the full text and the copy hint, in the tone asked for', () => {
    const html = render(<AddressDisplay address={EVM} tone="vault" />);
    const button = openingTag(html, 'button');
    expect(button).toContain('type="button"');
    expect(button).toContain('class="pv-address pv-tone-vault"');
    expect(button).toContain(`title="${EVM} — click to copy"`);
    expect(html).toContain('<svg class="pv-fingerprint"');
    const text = [...html.matchAll(/<span class="pv-address-(edge|middle)">([^<]*)<\/span>/g)];
    expect(text.map(([, part, run]) => [part, run])).toEqual([
      ['edge', '0x5a Aeb6'],
      ['middle', ' 053F 3E94 C9b9 A09f 3366 9435 E7'],
      ['edge', 'Ef 1BeA ed'],
    ]);
  });

  it('defaults to the recipient tone, drops the fingerprint on request and speaks the language', () => {
    setLanguage('zh');
    const html = render(<AddressDisplay address="TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t" fingerprint={false} />);
    expect(openingTag(html, 'button')).toContain('class="pv-address pv-tone-recipient"');
    expect(openingTag(html, 'button')).toContain('— 点击复制"');
    expect(html).not.toContain('<svg');
  });

  it('shortens for lists and keeps the full text on hover', () => {
    expect(renderToStaticMarkup(<ShortAddress address={EVM} />)).toBe(
      `<span class="pv-short-address" title="${EVM}">0x5aAeb6…1BeAed</span>`,
    );
  });
});
