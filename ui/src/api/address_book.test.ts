import { describe, expect, it } from 'vitest';
import { parseAddressBook } from './address_book';

describe('the address book reply', () => {
  it('keeps every entry in order, an unknown family included', () => {
    const entries = [
      { chain: 'tron', address: 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf', label: 'Market maker — settlement' },
      { chain: 'evm', address: '0x70997970C51812dc3A010C7d01b50e0d17dc79C8', label: '' },
      { chain: 'cosmos', address: 'cosmos1xyz', label: 'Later' },
    ];
    expect(parseAddressBook(entries)).toEqual(entries);
  });

  // Showing the rest would make an entry silently vanish from the screen.
  it.each([null, {}, [{ chain: 'evm', address: '0x1', label: 'ok' }, { chain: 'evm', label: 'no address' }]])(
    'refuses %j whole',
    (payload) => {
      expect(() => parseAddressBook(payload)).toThrow('malformed address book in the reply');
    },
  );
});
