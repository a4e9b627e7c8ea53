import type { BookEntry } from '../../api/address_book';
import { AddressDisplay } from '../../components/address_display';
import { Pill } from '../../components/pill';

// Chain families are proper names and read the same in every language.
const FAMILY_NAME: ReadonlyMap<string, string> = new Map([
  ['evm', 'EVM'],
  ['tron', 'TRON'],
  ['solana', 'Solana'],
]);

export function BookRow({ entry }: { entry: BookEntry }) {
  return (
    <li className="pv-list-item pv-book-row" data-testid="book-row">
      <span className="pv-list-main">
        <span className="pv-list-title">
          <span className="pv-ellipsis" title={entry.label}>
            {entry.label}
          </span>
          <Pill kind="neutral">{FAMILY_NAME.get(entry.chain) ?? entry.chain}</Pill>
        </span>
        <AddressDisplay address={entry.address} tone="recipient" className="pv-book-address" />
      </span>
    </li>
  );
}
