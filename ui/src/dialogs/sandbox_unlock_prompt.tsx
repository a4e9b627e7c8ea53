import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/error_text';
import { describeError, trace } from '../api/trace';
import { unlockFailedNotice } from '../lock/unlock_attempt';
import { useNotify } from '../shell/notice_context';
import { watchUnlockPrompts, type UnlockAnswer, type UnlockPrompts } from './sandbox_unlock';
import { SandboxUnlockDialog } from './sandbox_unlock_dialog';

// Shows the sandbox's authentication prompts as the core pushes them. Mounted only in the
// sandbox: a real profile never offers an unlock without the system.
export function SandboxUnlockPrompt() {
  const notify = useNotify();
  const [reason, setReason] = useState<string | null>(null);
  const prompts = useRef<UnlockPrompts | null>(null);

  useEffect(() => {
    const watch = watchUnlockPrompts(setReason);
    prompts.current = watch;
    return () => {
      watch.stop();
      prompts.current = null;
    };
  }, []);

  const answer = useCallback(
    (choice: UnlockAnswer) => {
      prompts.current?.answer(choice).catch((error: unknown) => {
        trace(`sandbox.answerUnlock failed: ${describeError(error)}`);
        notify(unlockFailedNotice(errorText(error)));
      });
    },
    [notify],
  );

  if (reason === null) return null;
  return <SandboxUnlockDialog reason={reason} onAnswer={answer} />;
}
