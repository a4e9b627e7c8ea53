import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Vault } from '../api/vaults';
import { setLanguage } from '../i18n/i18n';
import { activeItem, shownVaultId, type ActiveItem, type Screen } from './nav_state';
import { SidebarNav } from './sidebar_nav';

afterEach(() => setLanguage('en'));

const vault = (id: string, name: string, networkId = '1'): Vault => ({
  id,
  chain: 'evm',
  networkId,
  address: id.split(':')[2],
  name,
  threshold: 2,
  signers: [{ address: '0x1' }, { address: '0x2' }],
});

const A = vault('evm:1:0xA', 'Treasury');
const B = vault('evm:11155111:0xB', 'Ops test', '11155111');

function render(screen: Screen, shown: string | null, openTotal = 0) {
  return renderToStaticMarkup(
    createElement(SidebarNav, {
      active: activeItem(screen, shown),
      vaults: [A, B],
      openTotal,
      onVaults: () => {},
      onVault: () => {},
      onBook: () => {},
      onDevices: () => {},
    }),
  );
}

// The visible text of every item marked as the current page.
const currentItems = (html: string) =>
  [...html.matchAll(/<button[^>]*aria-current="page"[^>]*>(.*?)<\/button>/g)].map(([, inner]) =>
    inner.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim(),
  );

describe('the active sidebar item', () => {
  it.each<[Screen, string | null, ActiveItem]>([
    ['vaults', null, { item: 'vaults' }],
    ['vaults', A.id, { item: 'vault', vaultId: A.id }],
    // Another screen wins over a vault that stays selected underneath.
    ['devices', A.id, { item: 'devices' }],
    ['book', null, { item: 'book' }],
    ['settings', B.id, { item: 'settings' }],
  ])('%s with %s shown', (screen, shown, expected) => {
    expect(activeItem(screen, shown)).toEqual(expected);
  });

  it.each<[Screen, string | null, string[]]>([
    ['vaults', null, ['Vaults']],
    ['vaults', B.id, ['Ops test TESTNET Sepolia · Safe']],
    ['book', A.id, ['Address book']],
    ['devices', null, ['Devices']],
    // The gear is not part of the list; nothing in it is current.
    ['settings', null, []],
  ])('highlights exactly one entry: %s with %s shown', (screen, shown, expected) => {
    expect(currentItems(render(screen, shown))).toEqual(expected);
  });

  it('counts the open proposals of all vaults on the Vaults item, only when there are any', () => {
    expect(render('vaults', null, 0)).not.toContain('pv-pill-pending');
    setLanguage('zh');
    const html = render('vaults', null, 7);
    expect(html).toMatch(/<span class="pv-pill pv-pill-pending" title="7 [^"]+">7<\/span>/);
  });
});

describe('the shown vault', () => {
  const ids = [A.id, B.id];
  it.each<[string | null, readonly string[] | undefined, string | null]>([
    [A.id, ids, A.id],
    [null, ids, null],
    // Removed from the list: back to the list.
    ['evm:1:0xGone', ids, null],
    // Before the list is known nothing is opened.
    [A.id, undefined, null],
  ])('chosen %s among %j → %s', (chosen, listed, expected) => {
    expect(shownVaultId(chosen, listed)).toBe(expected);
  });
});
