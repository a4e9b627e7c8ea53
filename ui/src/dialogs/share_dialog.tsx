import { useEffect, useRef, useState } from 'react';
import { errorText } from '../api/error_text';
import { exportProposal, type ExportedProposal, type ProposalView } from '../api/proposals';
import { describeError, trace } from '../api/trace';
import { copyText } from '../components/clipboard';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';

const COPIED_MS = 2000;

type Props = { proposal: ProposalView; onClose: () => void };

type Doc = { status: 'reading' } | { status: 'known'; value: ExportedProposal } | { status: 'failed'; error: unknown };

// The proposal as one JSON document for the next signer, to copy or select by hand.
export function ShareDialog({ proposal, onClose }: Props) {
  const [doc, setDoc] = useState<Doc>({ status: 'reading' });
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState('');
  const doneRef = useRef<HTMLButtonElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    exportProposal(proposal.id).then(
      (value) => live && setDoc({ status: 'known', value }),
      (error: unknown) => {
        trace(`proposals.export failed ${proposal.id}: ${describeError(error)}`);
        if (live) setDoc({ status: 'failed', error });
      },
    );
    return () => {
      live = false;
      clearTimeout(timer.current);
    };
  }, [proposal.id]);

  const text = doc.status === 'known' ? doc.value.document : '';
  // The document's own counts once it is read: they are the ones that travel with it.
  const approvals = doc.status === 'known' ? doc.value.approvals : proposal.approvals;
  const threshold = doc.status === 'known' ? doc.value.threshold : proposal.threshold;

  const copy = () => {
    copyText(text).then(
      () => {
        setCopyError('');
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      (error: unknown) => {
        trace(`copy failed: ${describeError(error)}`);
        setCopied(false);
        setCopyError(t('copyFailed'));
      },
    );
  };

  return (
    <DialogShell
      title={t('shareWithCosigners')}
      description={t('sharedProgress', { n: approvals, t: threshold })}
      onEscape={onClose}
      onOutsideClick={onClose}
      initialFocus={doneRef}
      testId="share-dialog"
    >
      <div className="pv-form">
        <textarea
          className="pv-input pv-mono pv-json"
          rows={8}
          readOnly
          value={text}
          aria-label={t('shareWithCosigners')}
          aria-busy={doc.status === 'reading'}
          spellCheck={false}
          onFocus={(e) => e.currentTarget.select()}
        />
        {doc.status === 'failed' && (
          <p className="pv-danger" role="alert">
            {errorText(doc.error)}
          </p>
        )}
        <p className="pv-danger pv-form-error" role="alert">
          {copyError}
        </p>
        <div className="pv-dialog-actions">
          <button type="button" className="pv-button" disabled={text === ''} onClick={copy}>
            {copied ? t('copied') : t('copyJson')}
          </button>
          <button ref={doneRef} type="button" className="pv-button pv-button-primary" onClick={onClose}>
            {t('done')}
          </button>
        </div>
      </div>
    </DialogShell>
  );
}
