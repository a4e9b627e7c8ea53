import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { call } from './api/client';
import { App } from './App';
import './styles.css';

// The web view's console is invisible in the desktop build, so policy violations and stray
// errors go to the trace log. A failing trace must never raise another page error.
function trace(msg: string): void {
  call('app.trace', { msg }).catch(() => {});
}

function describe(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return String(reason);
}

document.addEventListener('securitypolicyviolation', (e) => {
  trace(`csp violation: ${e.violatedDirective} ${e.blockedURI}`);
});
window.addEventListener('error', (e) => {
  const where = e.filename ? ` (${e.filename}:${e.lineno})` : '';
  trace(`page error: ${e.error instanceof Error ? describe(e.error) : e.message}${where}`);
});
window.addEventListener('unhandledrejection', (e) => {
  trace(`page error: ${describe(e.reason)}`);
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
