import { useEffect, useState } from 'react';
import { listAddressBook, type BookEntry } from '../../api/address_book';
import { errorText } from '../../api/error_text';
import { describeError, trace } from '../../api/trace';
import { t } from '../../i18n/i18n';
import { BookRow } from './book_row';

type Book = { status: 'pending' } | { status: 'known'; entries: BookEntry[] } | { status: 'failed'; error: unknown };

// The saved recipients, read when the screen opens; entries are added from the transfer flow.
export function AddressBookScreen() {
  const [book, setBook] = useState<Book>({ status: 'pending' });
  useEffect(() => {
    let live = true;
    listAddressBook().then(
      (entries) => live && setBook({ status: 'known', entries }),
      (error: unknown) => {
        trace(`addressBook.list failed: ${describeError(error)}`);
        if (live) setBook({ status: 'failed', error });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="pv-screen" aria-labelledby="pv-book-heading">
      <header className="pv-screen-header">
        <div className="pv-screen-title">
          <h2 id="pv-book-heading">{t('addressBook')}</h2>
        </div>
      </header>
      {/* Nothing until the list is known, so an empty card never flashes before the rows. */}
      {book.status !== 'pending' && (
        <div className="pv-card pv-list-card" data-testid="address-book">
          {book.status === 'failed' && <p className="pv-list-empty pv-danger">{errorText(book.error)}</p>}
          {book.status === 'known' && book.entries.length === 0 && (
            <p className="pv-list-empty pv-muted">{t('noneYet')}</p>
          )}
          {book.status === 'known' && book.entries.length > 0 && (
            <ul className="pv-list">
              {book.entries.map((entry) => (
                <BookRow key={`${entry.chain}:${entry.address}`} entry={entry} />
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
