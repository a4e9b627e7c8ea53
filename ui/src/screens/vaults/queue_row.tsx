import type { ProposalView } from '../../api/proposals';
import { Pill } from '../../components/pill';
import { ProgressBar } from '../../components/progress_bar';
import { t } from '../../i18n/i18n';
import { ProposalSummary } from './proposal_summary';

export type QueueAction = { kind: 'waiting'; nonce: string } | { kind: 'execute' } | { kind: 'review' };

// A Safe proposal with enough approvals still cannot execute while an earlier nonce is open;
// one still short of approvals goes to review either way, where approving is still possible.
export function queueAction(p: ProposalView): QueueAction {
  if (p.displayState === 'executable' && p.waitingFor !== undefined) return { kind: 'waiting', nonce: p.waitingFor };
  if (p.displayState === 'executable') return { kind: 'execute' };
  return { kind: 'review' };
}

type Props = {
  proposal: ProposalView;
  onShare: () => void;
  onDiscard: () => void;
};

export function QueueRow({ proposal: p, onShare, onDiscard }: Props) {
  const action = queueAction(p);
  return (
    <li className="pv-list-item pv-proposal-row" data-testid="proposal-row" data-proposal-id={p.id}>
      <ProposalSummary proposal={p} />
      <span className="pv-proposal-end">
        {p.chain === 'evm' && p.nonce !== undefined && (
          <span data-testid="nonce-pill" data-conflict={p.conflict ? 'true' : undefined}>
            <Pill kind={p.conflict ? 'warning' : 'neutral'} title={p.conflict ? t('nonceConflict', { n: p.nonce }) : undefined}>
              #{p.nonce}
            </Pill>
          </span>
        )}
        <ProgressBar value={p.approvals} max={p.threshold} label={t('approvedOf', { n: p.approvals, t: p.threshold })} />
        <span className="pv-proposal-actions">
          {p.shareable && (
            <button type="button" className="pv-button pv-button-small" data-testid="share-button" onClick={onShare}>
              {t('share')}
            </button>
          )}
          {/* The review step comes with its own dialog; until then these stand where they will be. */}
          {action.kind === 'waiting' ? (
            <button type="button" className="pv-button pv-button-small" data-testid="proposal-action" data-action="waiting" disabled>
              {t('waitingFor', { n: action.nonce })}
            </button>
          ) : action.kind === 'execute' ? (
            <button type="button" className="pv-button pv-button-small pv-button-primary" data-testid="proposal-action" data-action="execute" disabled>
              {t('execute')}
            </button>
          ) : (
            <button type="button" className="pv-button pv-button-small" data-testid="proposal-action" data-action="review" disabled>
              {t('reviewApprove')}
            </button>
          )}
          {p.discardable && (
            <button
              type="button"
              className="pv-button pv-button-small pv-button-danger pv-discard"
              data-testid="discard-button"
              title={t('discard')}
              aria-label={t('discard')}
              onClick={onDiscard}
            >
              ×
            </button>
          )}
        </span>
      </span>
    </li>
  );
}
