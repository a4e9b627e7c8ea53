import { describe, expect, it } from 'vitest';
import { parseVaults } from './vaults';

const vault = {
  id: 'evm:1:0xabc',
  chain: 'evm',
  networkId: '1',
  address: '0xAbC',
  name: 'Treasury',
  threshold: 2,
  signers: [{ address: '0x1', label: 'Alice' }, { address: '0x2' }],
};

describe('the vault list from the core', () => {
  it('keeps every field and drops an empty label', () => {
    expect(parseVaults([{ ...vault, signers: [{ address: '0x1', label: '' }] }])).toEqual([
      { ...vault, signers: [{ address: '0x1' }] },
    ]);
  });

  it.each([
    ['an unknown family', { ...vault, chain: 'bitcoin' }],
    ['a signer without address', { ...vault, signers: [{ label: 'x' }] }],
    ['a missing threshold', { ...vault, threshold: undefined }],
  ])('refuses the whole list for %s', (_, bad) => {
    expect(parseVaults([vault, bad])).toBeUndefined();
  });
});
