import { isTextKey, t } from '../i18n/i18n';
import { ApiError } from './client';

// What a failure says to the user: a dictionary error from the core in the current language,
// any other error by its own (untranslated) text.
export function errorText(error: unknown): string {
  if (error instanceof ApiError && error.key !== undefined && isTextKey(error.key)) {
    return t(error.key, error.params as Parameters<typeof t>[1]);
  }
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}
