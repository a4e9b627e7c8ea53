import { useEffect, useRef, useState } from 'react';
import { t } from '../i18n/i18n';
import { DialogShell } from './dialog_shell';

type Props = {
  message: string;
  confirmLabel: string;
  onConfirm: () => void;
  onClose: () => void;
};

export type Confirmation = { confirm(): void; dismiss(): void };

// One answer per dialog: a double click on "Remove vault" must not run the removal twice, and
// Escape pressed right after confirming must not count as a second answer. Closing comes first,
// so an action that fails, or opens the next dialog, never leaves this one standing.
export function confirmation(onConfirm: () => void, onClose: () => void): Confirmation {
  let answered = false;
  const answer = (run: boolean) => {
    if (answered) return;
    answered = true;
    onClose();
    if (run) onConfirm();
  };
  return { confirm: () => answer(true), dismiss: () => answer(false) };
}

// The shell's "are you sure" for destructive steps. "Cancel" is the primary button and has the
// focus, so Enter on a dialog opened by accident does nothing harmful. Mount one per request
// (keyed), since it answers once.
export function ConfirmDialog({ message, confirmLabel, onConfirm, onClose }: Props) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const latest = useRef({ onConfirm, onClose });
  useEffect(() => {
    latest.current = { onConfirm, onClose };
  });
  const [answer] = useState(() =>
    confirmation(
      () => latest.current.onConfirm(),
      () => latest.current.onClose(),
    ),
  );

  return (
    <DialogShell
      title={message}
      onEscape={answer.dismiss}
      onOutsideClick={answer.dismiss}
      initialFocus={cancelRef}
      testId="confirm-dialog"
    >
      <div className="pv-dialog-actions">
        <button type="button" className="pv-button pv-button-danger" onClick={answer.confirm}>
          {confirmLabel}
        </button>
        <button
          ref={cancelRef}
          type="button"
          className="pv-button pv-button-primary"
          onClick={answer.dismiss}
        >
          {t('cancel')}
        </button>
      </div>
    </DialogShell>
  );
}
