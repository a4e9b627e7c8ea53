import { Pill } from '../../components/pill';
import { t } from '../../i18n/i18n';
import { shownId, type DeviceRow } from './device_rows';

type Props = {
  row: DeviceRow;
  // This row's connection is running.
  connecting: boolean;
  // Some connection is running (this row's or another's).
  busy: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
  onForget: () => void;
};

export function DeviceRowView({ row, connecting, busy, onConnect, onDisconnect, onForget }: Props) {
  const { device, current, badge } = row;
  return (
    <li className="pv-list-item pv-device-row" data-testid="device-row" data-device-id={device.id}>
      <span className="pv-list-main">
        <span className="pv-list-title">
          <span className="pv-ellipsis">{device.name}</span>
          {current ? <Pill kind="inUse" /> : badge === 'paired' ? <Pill kind="paired" /> : badge === 'new' ? <Pill kind="new" /> : null}
        </span>
        <span className="pv-list-sub pv-mono pv-muted pv-device-id" title={device.id}>
          {shownId(device.id)}
        </span>
      </span>
      <span className="pv-device-actions">
        {current ? (
          <button type="button" className="pv-button pv-button-small" onClick={onDisconnect}>
            {t('disconnect')}
          </button>
        ) : (
          <>
            {badge === 'paired' && (
              <button type="button" className="pv-button pv-button-small" onClick={onForget} disabled={connecting}>
                {t('forget')}
              </button>
            )}
            <button
              type="button"
              className="pv-button pv-button-primary pv-button-small"
              onClick={onConnect}
              disabled={busy}
            >
              {connecting ? t('connecting') : badge === 'new' ? t('pairConnect') : t('connect')}
            </button>
          </>
        )}
      </span>
    </li>
  );
}
