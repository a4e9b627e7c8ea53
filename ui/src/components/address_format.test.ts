import { describe, expect, it } from 'vitest';
import { addressRuns, shortAddress } from './address_format';

const EVM = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
const TRON = 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t';

describe('address groups and edges', () => {
  // Each case: the runs as [text, edge] pairs.
  it.each([
    ['nothing', '', []],
    ['a short text', 'abc', [['abc', true]]],
    ['exactly 20 characters, whole', 'abcdefghijklmnopqrst', [['abcd efgh ijkl mnop qrst', true]]],
    [
      '21 characters, 8 + middle + 8',
      'abcdefghijklmnopqrstu',
      [['abcd efgh', true], [' ijkl m', false], ['nop qrst u', true]],
    ],
    [
      'an EVM address',
      EVM,
      [['0x5a Aeb6', true], [' 053F 3E94 C9b9 A09f 3366 9435 E7', false], ['Ef 1BeA ed', true]],
    ],
    [
      'a TRON address, tail inside a group',
      TRON,
      [['TR7N Hqje', true], [' KQxG TCi8 q8ZY 4pL8 ot', false], ['Sz gjLj 6t', true]],
    ],
    ['code points, not code units', '🔐abcd', [['🔐abc d', true]]],
  ] as const)('%s', (_, text, runs) => {
    const got = addressRuns(text);
    expect(got.map((r) => [r.text, r.edge])).toEqual(runs);
    expect(got.map((r) => r.text).join('').replaceAll(' ', '')).toBe(text);
  });
});

describe('short address', () => {
  it.each([
    ['', ''],
    ['abcdefghijklmnop', 'abcdefghijklmnop'],
    ['abcdefghijklmnopq', 'abcdefgh…lmnopq'],
    [EVM, '0x5aAeb6…1BeAed'],
    [TRON, 'TR7NHqje…gjLj6t'],
  ])('%s → %s', (text, short) => {
    expect(shortAddress(text)).toBe(short);
  });
});
