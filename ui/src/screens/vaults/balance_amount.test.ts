import { describe, expect, it } from 'vitest';
import { splitSymbol } from './balance_amount';

describe('balance amounts', () => {
  it.each([
    ['1,250.5 USDC', 'USDC', { value: '1,250.5', symbol: 'USDC' }],
    ['0 SOL', 'SOL', { value: '0', symbol: 'SOL' }],
    // A symbol the core did not append stays with the number rather than being lost.
    ['12.5', 'USDT', { value: '12.5' }],
    ['12.5 XUSDT', 'USDT', { value: '12.5 XUSDT' }],
  ])('%s', (amount, symbol, expected) => {
    expect(splitSymbol(amount, symbol)).toEqual(expected);
  });
});
