import { isTextKey, t, type TextParams } from '../i18n/i18n';
import type { NoticeKind } from './notice_board';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

// A notice the core raised (a device connected, a connection lost): its words come from our
// dictionary when it names a key we know, else its own text; the prefix (a device name) is the
// core's. The board knows only errors and confirmations, so "info" reads as a confirmation.
export function coreNotice(payload: unknown): { message: string; kind: NoticeKind } | undefined {
  if (!isObject(payload)) return undefined;
  const prefix = typeof payload.prefix === 'string' ? payload.prefix : '';
  const text = typeof payload.text === 'string' ? payload.text : '';
  const key = typeof payload.key === 'string' && isTextKey(payload.key) ? payload.key : undefined;
  const params = isObject(payload.params) ? (payload.params as TextParams) : undefined;
  const body = key ? t(key, params) : text;
  if (prefix + body === '') return undefined;
  return { message: prefix + body, kind: payload.kind === 'error' ? 'error' : 'ok' };
}
