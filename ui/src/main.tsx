import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { describeError, trace } from './api/trace';
import { App } from './App';
import './styles.css';

// The web view's console is invisible in the desktop build, so policy violations and stray
// errors go to the trace log.
document.addEventListener('securitypolicyviolation', (e) => {
  trace(`csp violation: ${e.violatedDirective} ${e.blockedURI}`);
});
window.addEventListener('error', (e) => {
  const where = e.filename ? ` (${e.filename}:${e.lineno})` : '';
  trace(`page error: ${e.error instanceof Error ? describeError(e.error) : e.message}${where}`);
});
window.addEventListener('unhandledrejection', (e) => {
  trace(`page error: ${describeError(e.reason)}`);
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
