import { call } from '../api/client';
import { errorText } from '../api/error_text';
import { t } from '../i18n/i18n';

export type Unlock = (reason: string) => Promise<unknown>;

const unlockInCore: Unlock = (reason) => call('lock.unlock', { reason });

export function unlockFailedNotice(detail: string): string {
  const head = t('unlockFailed');
  return detail ? `${head} — ${detail}` : head;
}

// One round of owner authentication. Resolves with the notice to show, or null once the core
// has unlocked (its lock event then takes the overlay down). The reason is read at the attempt
// so the system dialog speaks the language the page shows right now.
export async function attemptUnlock(unlock: Unlock = unlockInCore): Promise<string | null> {
  let answer: unknown;
  try {
    answer = await unlock(t('unlockReason'));
  } catch (error) {
    return unlockFailedNotice(errorText(error));
  }
  return answer === true ? null : unlockFailedNotice('');
}
