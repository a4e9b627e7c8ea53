import { errorText } from '../api/error_text';
import { ApiError } from '../api/client';
import { t } from '../i18n/i18n';

const MAX = 160;
// The Squads adapter's refusal of an address that holds no multisig, usually the vault's
// deposit address; the user needs to be told which address to enter instead.
const NOT_SQUADS = 'Not a Squads v4 multisig account';

// What the import dialog shows for a failed look-up: the first line of the chain's text, kept
// short enough for one or two lines of the dialog.
export function importErrorText(error: unknown): string {
  if (error instanceof ApiError && error.key === undefined && error.message.startsWith(NOT_SQUADS)) {
    return t('notSquadsMultisig');
  }
  const line = errorText(error).split('\n')[0];
  return line.length > MAX ? `${line.slice(0, MAX)}…` : line;
}
