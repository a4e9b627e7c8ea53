import { useEffect, useId, useRef } from 'react';
import { t } from '../i18n/i18n';
import { ESCAPE_ANSWER, UNLOCK_CHOICES, type UnlockAnswer } from './sandbox_unlock';

type Props = { reason: string; onAnswer: (answer: UnlockAnswer) => void };

// Stands in for the system's authentication dialog, so it sits above the lock screen and keeps
// the keyboard to itself while open.
export function SandboxUnlockDialog({ reason, onAnswer }: Props) {
  const titleId = useId();
  const reasonId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const defaultRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const before = document.activeElement;
    defaultRef.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  // On the document, not the dialog: should the focus ever land outside it, Escape and Tab must
  // still belong to the dialog.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const dialog = dialogRef.current;
      if (!dialog) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onAnswer(ESCAPE_ANSWER);
        return;
      }
      if (e.key !== 'Tab') return;
      const buttons = [...dialog.querySelectorAll('button')];
      if (buttons.length === 0) return;
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      const inside = dialog.contains(document.activeElement);
      if (!inside || (e.shiftKey ? document.activeElement === first : document.activeElement === last)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [onAnswer]);

  return (
    <div
      className="pv-dialog-backdrop"
      onMouseDown={(e) => {
        // A click beside the dialog must not take the focus out of it.
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <div
        ref={dialogRef}
        className="pv-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={reasonId}
        data-testid="sandbox-unlock-dialog"
      >
        <h2 id={titleId} className="pv-dialog-title">
          {t('sandboxUnlockTitle')}
        </h2>
        <p id={reasonId} className="pv-dialog-quote">
          {reason}
        </p>
        <div className="pv-dialog-actions">
          {UNLOCK_CHOICES.map(({ answer, label }, i) => {
            const isDefault = i === UNLOCK_CHOICES.length - 1;
            return (
              <button
                key={answer}
                ref={isDefault ? defaultRef : undefined}
                type="button"
                className={`pv-button${isDefault ? ' pv-button-primary' : ''}`}
                data-answer={answer}
                onClick={() => onAnswer(answer)}
              >
                {t(label)}
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}
