import { useCallback, useEffect, useRef, useState } from 'react';
import { ProductMark } from '../components/ProductMark';
import { t } from '../i18n/i18n';
import { useNotify } from '../shell/notice_context';
import { attemptUnlock } from './unlock_attempt';

type Props = { autoPrompt: boolean };

// Opaque and above everything but the notices. At launch it asks for authentication by itself;
// after an idle lock it waits for the user, who may have walked away and should not come back
// to a system dialog.
export function LockScreen({ autoPrompt }: Props) {
  const notify = useNotify();
  const [running, setRunning] = useState(false);
  // Refs, not state: a second press or strict mode's second effect run lands before React has
  // re-rendered with running = true, and each would open another system dialog.
  const runningRef = useRef(false);
  const promptedRef = useRef(false);
  const mountedRef = useRef(true);

  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);

  const attempt = useCallback(async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    try {
      const notice = await attemptUnlock();
      if (notice !== null) notify(notice);
    } finally {
      runningRef.current = false;
      if (mountedRef.current) setRunning(false);
    }
  }, [notify]);

  useEffect(() => {
    if (!autoPrompt || promptedRef.current) return;
    promptedRef.current = true;
    void attempt();
  }, [autoPrompt, attempt]);

  return (
    <div
      className="pv-lock"
      role="dialog"
      aria-modal="true"
      aria-labelledby="pv-lock-title"
      data-testid="lock-screen"
    >
      <div className="pv-lock-panel">
        <ProductMark size={64} />
        <h1 className="pv-product-name">Pellam Vault</h1>
        <h2 id="pv-lock-title" className="pv-lock-title">
          {t('lockedTitle')}
        </h2>
        {!autoPrompt && <p className="pv-muted pv-lock-hint">{t('lockedIdle')}</p>}
        <button
          type="button"
          className="pv-button pv-button-primary"
          disabled={running}
          onClick={() => void attempt()}
        >
          {t('unlock')}
        </button>
      </div>
    </div>
  );
}
