import { describe, expect, it } from 'vitest';
import type { BalanceLine } from '../../api/vaults';
import { totalUsdText } from './use_balances';

const line = (fiatUsd?: number): BalanceLine => ({
  token: { chain: 'evm', networkId: '1', address: 'native', name: 'Ether', symbol: 'ETH', decimals: 18 },
  amount: '1 ETH',
  ...(fiatUsd === undefined ? {} : { fiatUsd }),
});

describe('the vault total in dollars', () => {
  it.each([
    ['nothing priced', [line(), line()], null, null],
    // A total of zero dollars is still a total once something has a price.
    ['priced at zero', [line(0)], 0, '$0'],
    ['the core total, whole dollars', [line(1234.5), line()], 1234567.5, '$1,234,568'],
    ['no core total: the priced lines', [line(10.4), line(), line(20.4)], null, '$31'],
  ] as const)('%s', (_, lines, totalUsd, shown) => {
    expect(totalUsdText({ lines: [...lines], totalUsd })).toBe(shown);
  });
});
