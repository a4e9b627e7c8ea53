import { useRef } from 'react';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';
import { ESCAPE_ANSWER, UNLOCK_CHOICES, type UnlockAnswer } from './sandbox_unlock';

type Props = { reason: string; onAnswer: (answer: UnlockAnswer) => void };

// Stands in for the system's authentication dialog, so it sits above the lock screen. A click
// beside it answers nothing: the core waits for a deliberate choice.
export function SandboxUnlockDialog({ reason, onAnswer }: Props) {
  const defaultRef = useRef<HTMLButtonElement>(null);
  return (
    <DialogShell
      title={t('sandboxUnlockTitle')}
      description={reason}
      descriptionClassName="pv-dialog-quote"
      onEscape={() => onAnswer(ESCAPE_ANSWER)}
      initialFocus={defaultRef}
      layer="system"
      testId="sandbox-unlock-dialog"
    >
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
    </DialogShell>
  );
}
