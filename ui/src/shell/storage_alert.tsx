import { useCoreState } from '../api/use_core_state';
import { t } from '../i18n/i18n';

// Only a text means anything: once storage is unreadable it stays so for the run (the core never
// writes over the blob), so a later null, or a reply that raced an event, must not hide the alert.
function parseUnreadable(payload: unknown): string | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { unreadable } = payload as Record<string, unknown>;
  return typeof unreadable === 'string' ? unreadable : undefined;
}

export function StorageAlert() {
  const state = useCoreState('storage.state', 'state.storage', parseUnreadable);
  if (state.status !== 'known') return null;
  return (
    <div className="pv-alert pv-alert-danger" role="alert" data-testid="storage-alert">
      {t('storageUnreadable', { err: state.value })}
    </div>
  );
}
