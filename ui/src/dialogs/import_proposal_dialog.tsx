import { useId, useRef, useState, type ChangeEvent } from 'react';
import { errorText } from '../api/error_text';
import { importProposal } from '../api/proposals';
import { describeError, trace } from '../api/trace';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';

export const PROPOSAL_PLACEHOLDER = '{"pellamvault":1,…}';

export const canImport = (text: string, busy: boolean) => !busy && text.trim() !== '';

type Props = {
  vaultId: string;
  onClose: () => void;
  onImported: (proposalId: string) => void;
};

// A proposal a cosigner shared, pasted or opened from their file; the core verifies every field.
export function ImportProposalDialog({ vaultId, onClose, onImported }: Props) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const busyRef = useRef(false);
  const fileRef = useRef<HTMLInputElement>(null);
  const ids = { text: useId(), error: useId() };

  // A file is always handed to the core, so an empty one is refused with its message rather than
  // ignored; a blank text area cannot be sent at all.
  const run = (raw: string, fromFile = false) => {
    const trimmed = raw.trim();
    if ((!trimmed && !fromFile) || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    importProposal(vaultId, trimmed)
      .then(onImported, (err: unknown) => setError(errorText(err)))
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };

  const close = () => {
    if (!busyRef.current) onClose();
  };

  const openFile = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.currentTarget.files?.[0];
    // The same file chosen again must still fire a change.
    e.currentTarget.value = '';
    if (!file) return;
    file.text().then(
      (content) => {
        setText(content);
        run(content, true);
      },
      (err: unknown) => {
        trace(`proposal file read failed: ${describeError(err)}`);
        setError(errorText(err));
      },
    );
  };

  return (
    <DialogShell
      title={t('importProposal')}
      description={t('importProposalIntro')}
      onEscape={close}
      onOutsideClick={close}
      testId="import-proposal-dialog"
    >
      <form
        className="pv-form"
        aria-busy={busy}
        onSubmit={(e) => {
          e.preventDefault();
          run(text);
        }}
      >
        <textarea
          id={ids.text}
          className="pv-input pv-mono pv-json"
          rows={8}
          value={text}
          placeholder={PROPOSAL_PLACEHOLDER}
          aria-label={t('importProposal')}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? ids.error : undefined}
          spellCheck={false}
          autoComplete="off"
          disabled={busy}
          onChange={(e) => setText(e.target.value)}
        />
        <p id={ids.error} className="pv-danger pv-form-error" role="alert" data-testid="import-proposal-error">
          {error}
        </p>
        <input ref={fileRef} type="file" accept=".json,application/json" hidden tabIndex={-1} onChange={openFile} />
        <div className="pv-dialog-actions">
          <button type="button" className="pv-button pv-dialog-action-start" disabled={busy} onClick={() => fileRef.current?.click()}>
            {t('openFile')}
          </button>
          <button type="button" className="pv-button" disabled={busy} onClick={onClose}>
            {t('cancel')}
          </button>
          <button type="submit" className="pv-button pv-button-primary" disabled={!canImport(text, busy)}>
            {t('verifyImport')}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
