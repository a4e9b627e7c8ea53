import { call } from './client';

export type BookEntry = { chain: string; address: string; label: string };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

// Like the vault list, a list with one unreadable entry is refused whole rather than shown with an
// entry silently missing. A family this page does not know is still shown, by its own word.
export function parseAddressBook(payload: unknown): BookEntry[] {
  if (!Array.isArray(payload)) throw new Error('malformed address book in the reply');
  return payload.map((v) => {
    if (!isObject(v) || typeof v.chain !== 'string' || typeof v.address !== 'string') {
      throw new Error('malformed address book in the reply');
    }
    return { chain: v.chain, address: v.address, label: typeof v.label === 'string' ? v.label : '' };
  });
}

export const listAddressBook = async () => parseAddressBook(await call('addressBook.list'));
