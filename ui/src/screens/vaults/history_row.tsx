import { call } from '../../api/client';
import type { ProposalView } from '../../api/proposals';
import { describeError, trace } from '../../api/trace';
import { Pill } from '../../components/pill';
import { t, type TextKey } from '../../i18n/i18n';
import { ProposalSummary } from './proposal_summary';

export type HistoryPill = { kind: 'executed' | 'rejected'; text: TextKey; title?: TextKey };

// Everything closed without executing shares the rejected look; the word tells why.
export function historyPill(p: ProposalView): HistoryPill {
  switch (p.historyStatus ?? (p.state === 'executed' ? 'executed' : 'rejected')) {
    case 'executed':
      return { kind: 'executed', text: 'executed' };
    case 'cancelled':
      return { kind: 'rejected', text: 'cancelled' };
    case 'superseded':
      return { kind: 'rejected', text: 'superseded', title: 'supersededHint' };
    default:
      return { kind: 'rejected', text: 'rejected' };
  }
}

const openExplorer = (url: string) => {
  call('app.openUrl', { url }).catch((error: unknown) => trace(`app.openUrl failed: ${describeError(error)}`));
};

export function HistoryRow({ proposal }: { proposal: ProposalView }) {
  const pill = historyPill(proposal);
  const { explorerUrl } = proposal;
  return (
    <li className="pv-list-item pv-proposal-row" data-testid="history-row" data-proposal-id={proposal.id}>
      <ProposalSummary proposal={proposal} />
      <span className="pv-proposal-end">
        <span data-testid="status-pill" data-status={pill.text}>
          <Pill kind={pill.kind} title={pill.title ? t(pill.title) : undefined}>
            {t(pill.text)}
          </Pill>
        </span>
        {explorerUrl !== undefined && (
          <button type="button" className="pv-button pv-button-small" title={explorerUrl} onClick={() => openExplorer(explorerUrl)}>
            {t('explorer')}
          </button>
        )}
      </span>
    </li>
  );
}
