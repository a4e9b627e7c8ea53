import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import type { Vault } from '../api/vaults';
import { setLanguage } from '../i18n/i18n';
import { canCreate, limitThreshold, SignerChangeDialog, thresholdLimit } from './signer_change_dialog';

afterEach(() => setLanguage('en'));

const vault = (signers: number, threshold: number, chain: Vault['chain'] = 'evm'): Vault => ({
  id: `${chain}:1:0xVault`,
  chain,
  networkId: '1',
  address: '0xVault',
  name: 'Treasury',
  threshold,
  signers: Array.from({ length: signers }, (_, i) => ({ address: `0xSigner${i + 1}`, ...(i === 0 ? { label: 'Alice' } : {}) })),
});

const render = (v: Vault) => renderToStaticMarkup(<SignerChangeDialog vault={v} onClose={() => {}} />);

// The threshold select is the last select; its options in order, with the selected one marked.
const thresholdOptions = (html: string) => {
  const selects = [...html.matchAll(/<select[^>]*>(.*?)<\/select>/g)];
  const last = selects[selects.length - 1]?.[1] ?? '';
  return [...last.matchAll(/<option value="(\d+)"( selected="")?>([^<]*)<\/option>/g)].map(([, , sel, text]) => (sel ? `[${text}]` : text));
};

describe('the new threshold', () => {
  it.each([
    ['add', 3, 4],
    ['remove', 3, 2],
    ['remove', 1, 0],
    ['threshold', 3, 3],
  ] as const)('%s on %i signers allows up to %i', (op, signers, limit) => {
    expect(thresholdLimit(op, signers)).toBe(limit);
  });

  it.each([
    // 3 of 3, removing one: the kept choice comes down to the new signer count.
    [3, 2, 2],
    [2, 4, 2],
    [0, 3, 1],
  ])('a choice of %i within %i is %i', (chosen, limit, shown) => {
    expect(limitThreshold(chosen, limit)).toBe(shown);
  });

  it('offers 1 … N as "k of N", the current threshold chosen, in each language', () => {
    expect(thresholdOptions(render(vault(2, 2)))).toEqual(['1 of 3', '[2 of 3]', '3 of 3']);
    setLanguage('zh');
    expect(thresholdOptions(render(vault(2, 2)))).toEqual(['1 / 3', '[2 / 3]', '3 / 3']);
  });
});

describe('creating the proposal', () => {
  const base = { operation: 'add', address: '0xNew', newThreshold: 2, current: 2, limit: 3, busy: false } as const;

  it.each([
    ['add with an address', base, true],
    ['add with a blank address', { ...base, address: '  ' }, false],
    ['while busy', { ...base, busy: true }, false],
    ['threshold only, unchanged', { ...base, operation: 'threshold', newThreshold: 2, limit: 2 }, false],
    ['threshold only, changed', { ...base, operation: 'threshold', newThreshold: 1, limit: 2 }, true],
    ['remove, threshold kept', { ...base, operation: 'remove', address: '', newThreshold: 2, limit: 2 }, true],
  ] as const)('%s: %s', (_, form, allowed) => {
    expect(canCreate(form)).toBe(allowed);
  });

  it('does not offer removing the only signer', () => {
    expect(render(vault(1, 1))).toContain('<option value="remove" disabled="">Remove signer</option>');
    expect(render(vault(2, 1))).toContain('<option value="remove">Remove signer</option>');
  });

  it('warns about the owner permission on TRON only, and starts with Create off', () => {
    expect(render(vault(2, 2, 'tron'))).toContain('data-testid="tron-owner-warning"');
    const html = render(vault(2, 2));
    expect(html).not.toContain('tron-owner-warning');
    expect(html).toMatch(/<button type="submit"[^>]*disabled=""[^>]*>Create proposal<\/button>/);
    expect(html).toContain('New threshold (currently 2 of 2)');
  });
});
