import { Fragment, type ReactNode } from 'react';
import type { ProposalView } from '../../api/proposals';
import { Pill } from '../../components/pill';
import { ShortAddress } from '../../components/short_address';
import { t } from '../../i18n/i18n';

// Puts elements where a dictionary text has its placeholders, so the amount can be set apart
// from the words around it in every language's word order.
export function fillNodes(template: string, nodes: Readonly<Record<string, ReactNode>>): ReactNode[] {
  return template.split(/\{([A-Za-z]+)\}/).map((part, i) => {
    if (i % 2 === 0) return part === '' ? null : <Fragment key={i}>{part}</Fragment>;
    return <Fragment key={i}>{Object.hasOwn(nodes, part) ? nodes[part] : `{${part}}`}</Fragment>;
  });
}

// What a proposal does, as the queue and the history show it.
export function ProposalSummary({ proposal }: { proposal: ProposalView }) {
  if (proposal.kind === 'transfer') {
    const amount = <span className="pv-proposal-amount pv-num">{proposal.amount}</span>;
    const symbol = <span className="pv-proposal-symbol">{proposal.symbol ?? ''}</span>;
    return (
      <span className="pv-list-main">
        <span className="pv-list-title pv-proposal-title">
          <span className="pv-proposal-text">{fillNodes(t('sendAmount'), { amount, symbol })}</span>
          {proposal.unverified && (
            <span data-testid="unverified-pill">
              <Pill kind="warning" title={t('unverifiedTokenWarn')}>
                ?
              </Pill>
            </span>
          )}
        </span>
        <span className="pv-list-sub pv-muted">
          {t('toAddr')} <ShortAddress address={proposal.recipient ?? ''} className="pv-mono pv-proposal-recipient" />
        </span>
      </span>
    );
  }
  return (
    <span className="pv-list-main">
      <span className="pv-list-title pv-proposal-title">
        <span className="pv-proposal-text">
          {proposal.kind === 'cancel' ? t('cancelProposalOp', { n: proposal.cancelNonce ?? '' }) : t('changeSigners')}
        </span>
      </span>
    </span>
  );
}
