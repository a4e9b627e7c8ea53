import type { ProposalView } from '../../api/proposals';
import { t } from '../../i18n/i18n';
import { HistoryRow } from './history_row';

export function HistoryTab({ history }: { history: readonly ProposalView[] }) {
  if (history.length === 0) return <p className="pv-list-empty pv-muted">{t('historyEmpty')}</p>;
  return (
    <ul className="pv-list" aria-label={t('history')} data-testid="history-list">
      {history.map((p) => (
        <HistoryRow key={p.id} proposal={p} />
      ))}
    </ul>
  );
}
