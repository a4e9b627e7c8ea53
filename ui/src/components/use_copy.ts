import { useCallback } from 'react';
import { describeError, trace } from '../api/trace';
import { t } from '../i18n/i18n';
import { useNotify } from '../shell/notice_context';
import { copyText } from './clipboard';

// Copy with the toast every copy button shows: "Copied", or an error that says nothing was copied.
export function useCopy(): (text: string) => void {
  const notify = useNotify();
  return useCallback(
    (text: string) => {
      copyText(text).then(
        () => notify(t('copied'), 'ok'),
        (error: unknown) => {
          trace(`copy failed: ${describeError(error)}`);
          notify(t('copyFailed'));
        },
      );
    },
    [notify],
  );
}
