import { call } from '../api/client';

let readySent = false;

// The desktop smoke test takes its screenshot on this: the first screen is painted and the bridge
// works. Once per page load, however often strict mode or a re-render asks.
export function signalReady(): void {
  if (readySent) return;
  readySent = true;
  call('app.ready').catch(() => {});
}
