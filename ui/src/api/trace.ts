import { call } from './client';

// The web view's console is invisible in the desktop build, so the page's own diagnostics go to
// the trace log. A failing trace must never raise another page error.
export function trace(msg: string): void {
  call('app.trace', { msg }).catch(() => {});
}

export function describeError(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return String(reason);
}
