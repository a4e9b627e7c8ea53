import { describe, expect, it } from 'vitest';
import { splitSymbol } from './balance_amount';

describe('balance amounts', () => {
  it.each([
    ['1,250.5 USDC', 'USDC', { value: '1,250.5', symbol: 'USDC' }],
    ['0 SOL', 'SOL', { value: '0', symbol: 'SOL' }],
    // The core's bare number gets the token's symbol, so no balance is shown without its unit.
    ['12.5', 'USDT', { value: '12.5', symbol: 'USDT' }],
    ['1,000,000', 'TRX', { value: '1,000,000', symbol: 'TRX' }],
    // Anything else is shown as it came rather than guessed at.
    ['12.5 XUSDT', 'USDT', { value: '12.5 XUSDT' }],
  ])('%s', (amount, symbol, expected) => {
    expect(splitSymbol(amount, symbol)).toEqual(expected);
  });
});
