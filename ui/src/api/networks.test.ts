import { describe, expect, it } from 'vitest';
import { isTestnet, networkGroups, vaultSubtitle } from './networks';

describe('network choices', () => {
  it('offers mainnets then testnets, EVM before TRON before Solana within each', () => {
    const { mainnets, testnets } = networkGroups();
    expect(mainnets.map((n) => `${n.chain}:${n.networkId}`)).toEqual([
      'evm:1', 'evm:56', 'evm:137', 'evm:42161', 'tron:mainnet', 'solana:mainnet-beta',
    ]);
    expect(testnets.map((n) => `${n.chain}:${n.networkId}`)).toEqual(['evm:11155111', 'tron:nile', 'solana:devnet']);
  });

  it.each([
    ['evm', '1', 'Ethereum · Safe', false],
    ['evm', '11155111', 'Sepolia · Safe', true],
    ['tron', 'nile', 'TRON Nile · Native multisig', true],
    ['solana', 'devnet', 'Solana Devnet · Squads', true],
    ['evm', '31337', 'evm:31337 · Safe', false],
  ])('%s:%s reads "%s"', (chain, id, subtitle, testnet) => {
    expect(vaultSubtitle(chain, id)).toBe(subtitle);
    expect(isTestnet(chain, id)).toBe(testnet);
  });
});
