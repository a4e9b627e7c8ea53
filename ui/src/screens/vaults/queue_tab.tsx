import { useRef, useState } from 'react';
import { errorText } from '../../api/error_text';
import { discardProposal, syncProposals, useSyncState, type ProposalView, type VaultProposals } from '../../api/proposals';
import { describeError, trace } from '../../api/trace';
import type { Vault } from '../../api/vaults';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { ImportProposalDialog } from '../../dialogs/import_proposal_dialog';
import { ShareDialog } from '../../dialogs/share_dialog';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';
import { QueueRow } from './queue_row';

type Open = { kind: 'share' | 'discard'; proposal: ProposalView } | { kind: 'import' } | null;

type Props = { vault: Vault; proposals: VaultProposals };

export function QueueTab({ vault, proposals }: Props) {
  const notify = useNotify();
  const sync = useSyncState();
  const [open, setOpen] = useState<Open>(null);
  // The pass the button started counts too, so a quick second press never starts another.
  const [asked, setAsked] = useState(false);
  const askedRef = useRef(false);
  const syncing = asked || (sync.syncing && sync.vaultId === vault.id);
  const close = () => setOpen(null);
  const { queue } = proposals;
  const discarding = open?.kind === 'discard' ? open.proposal : null;

  const syncNow = () => {
    if (askedRef.current || syncing) return;
    askedRef.current = true;
    setAsked(true);
    syncProposals(vault.id)
      .catch((error: unknown) => {
        trace(`proposals.sync failed ${vault.id}: ${describeError(error)}`);
        notify(errorText(error));
      })
      .finally(() => {
        askedRef.current = false;
        setAsked(false);
      });
  };

  const discard = (proposal: ProposalView) =>
    void discardProposal(proposal.id).catch((error: unknown) => {
      trace(`proposals.discard failed ${proposal.id}: ${describeError(error)}`);
      notify(errorText(error));
    });

  return (
    <>
      <ul className="pv-list" aria-label={t('queue')} data-testid="queue-list">
        {queue.length === 0 ? (
          <li className="pv-list-empty pv-muted">{t('noPending')}</li>
        ) : (
          queue.map((p) => (
            <QueueRow
              key={p.id}
              proposal={p}
              onShare={() => setOpen({ kind: 'share', proposal: p })}
              onDiscard={() => setOpen({ kind: 'discard', proposal: p })}
            />
          ))
        )}
        {queue.length > 0 && (
          <li className="pv-list-item pv-hint-row" data-testid="sync-row">
            <span className="pv-list-main pv-muted">{t('syncHint')}</span>
            <button type="button" className="pv-button pv-button-small" disabled={syncing} onClick={syncNow}>
              {syncing ? t('syncing') : t('syncNow')}
            </button>
          </li>
        )}
        {vault.chain === 'tron' && (
          <li className="pv-list-item pv-hint-row" data-testid="tron-offchain-row">
            <span className="pv-list-main pv-muted">{t('tronOffchainHint')}</span>
            <button type="button" className="pv-button pv-button-small" onClick={() => setOpen({ kind: 'import' })}>
              {t('importProposal')}
            </button>
          </li>
        )}
      </ul>
      {open?.kind === 'share' && <ShareDialog key={open.proposal.id} proposal={open.proposal} onClose={close} />}
      {open?.kind === 'import' && <ImportProposalDialog vaultId={vault.id} onClose={close} onImported={close} />}
      {discarding && (
        <ConfirmDialog
          key={discarding.id}
          message={t('confirmDiscard')}
          confirmLabel={t('discard')}
          onClose={close}
          onConfirm={() => discard(discarding)}
        />
      )}
    </>
  );
}
