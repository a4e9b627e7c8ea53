import type { Notice } from './notice_board';

type Props = { notices: readonly Notice[]; onDismiss: (id: number) => void };

// Rendered after everything else and stacked above the lock screen: a failed unlock has to be
// readable while the overlay covers the window.
export function NoticeList({ notices, onDismiss }: Props) {
  return (
    <div className="pv-notices" role="status" aria-live="polite">
      {notices.map((n) => (
        <button
          key={n.id}
          type="button"
          className={`pv-notice pv-notice-${n.kind}`}
          data-testid="notice"
          data-kind={n.kind}
          onClick={() => onDismiss(n.id)}
        >
          {n.message}
        </button>
      ))}
    </div>
  );
}
