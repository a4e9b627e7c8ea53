import { useCallback, useEffect, useRef, useState } from 'react';
import {
  connectDevice,
  disconnectDevice,
  forgetDevice,
  knownDevices,
  scanBluetooth,
  useCurrentDevice,
  type DeviceEntry,
  type DeviceKind,
} from '../../api/devices';
import { errorText } from '../../api/error_text';
import { describeError, trace } from '../../api/trace';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';
import { DeviceRowView } from './device_row';
import { bluetoothRows, usbRows, type DeviceRow } from './device_rows';
import { useUsbDevices } from './use_usb_devices';

// USB is unreachable from a page on an iPhone or iPad; there the card would only ever be empty.
const usbAvailable = () => !/iPhone|iPad|iPod/.test(globalThis.navigator?.userAgent ?? '');

export function DevicesScreen() {
  const notify = useNotify();
  const currentState = useCurrentDevice();
  const current = currentState.status === 'known' ? currentState.value : currentState.status === 'failed' ? null : undefined;
  const [connecting, setConnecting] = useState<{ kind: DeviceKind; id: string } | null>(null);
  const usb = useUsbDevices(current, connecting !== null);
  const [known, setKnown] = useState<DeviceEntry[]>([]);
  const [found, setFound] = useState<DeviceEntry[]>([]);
  const [scanned, setScanned] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [forgetting, setForgetting] = useState<DeviceEntry | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Newer reads win: a slow answer from before a Forget must not bring the device back.
  const knownRequest = useRef(0);
  const readKnown = useCallback(() => {
    const request = ++knownRequest.current;
    knownDevices().then(
      (list) => live.current && request === knownRequest.current && setKnown(list),
      (error: unknown) => live.current && request === knownRequest.current && notify(errorText(error)),
    );
  }, [notify]);
  // On opening, and when the device in use changes (a first Bluetooth connection pairs it).
  useEffect(() => {
    if (current !== undefined) readKnown();
  }, [current, readKnown]);

  const scan = () => {
    setScanning(true);
    scanBluetooth().then(
      (list) => {
        if (!live.current) return;
        setFound(list);
        setScanned(true);
      },
      (error: unknown) => live.current && notify(errorText(error)),
    ).finally(() => live.current && setScanning(false));
  };

  const connect = (row: DeviceRow) => {
    if (connecting) return;
    setConnecting({ kind: row.kind, id: row.device.id });
    // The core shows the outcome itself (connected, or why not).
    connectDevice(row.kind, row.device)
      .catch((error: unknown) => {
        trace(`devices.connect failed: ${describeError(error)}`);
        if (live.current) notify(errorText(error));
      })
      .finally(() => {
        if (!live.current) return;
        setConnecting(null);
        readKnown();
      });
  };

  const disconnect = () => {
    disconnectDevice().catch((error: unknown) => live.current && notify(errorText(error)));
  };

  const forget = (device: DeviceEntry) => {
    forgetDevice(device.id).then(readKnown, (error: unknown) => {
      if (!live.current) return;
      notify(errorText(error));
      readKnown();
    });
  };

  const rowProps = (row: DeviceRow) => ({
    row,
    connecting: connecting?.kind === row.kind && connecting.id === row.device.id,
    busy: connecting !== null,
    onConnect: () => connect(row),
    onDisconnect: disconnect,
    onForget: () => setForgetting(row.device),
  });

  const currentKnown = current === undefined ? null : current;
  const usbList = usbRows(usb.devices, currentKnown);
  const btList = bluetoothRows(known, found, currentKnown);
  const anyNew = btList.some((r) => r.badge === 'new');

  return (
    <section className="pv-screen" aria-labelledby="pv-devices-heading">
      <header className="pv-screen-header">
        <div className="pv-screen-title">
          <h2 id="pv-devices-heading">{t('devicesTab')}</h2>
          <p className="pv-muted">{t('devicesHint')}</p>
        </div>
      </header>

      {usbAvailable() && (
        <section className="pv-card pv-list-card" aria-labelledby="pv-devices-usb" data-testid="usb-card">
          <header className="pv-card-header">
            <h3 id="pv-devices-usb">USB</h3>
            <button type="button" className="pv-button pv-button-small" onClick={usb.refresh} disabled={usb.listing}>
              {usb.listing ? t('scanningDevices') : t('refresh')}
            </button>
          </header>
          {usbList.length > 0 ? (
            <ul className="pv-list">
              {usbList.map((row) => (
                <DeviceRowView key={`usb:${row.device.id}`} {...rowProps(row)} />
              ))}
            </ul>
          ) : (
            <p className="pv-list-empty pv-muted">{usb.listing ? '\u00a0' : t('noDevicesFound')}</p>
          )}
        </section>
      )}

      <section className="pv-card pv-list-card" aria-labelledby="pv-devices-bt" data-testid="bt-card">
        <header className="pv-card-header">
          <h3 id="pv-devices-bt">{t('bt')}</h3>
          <button type="button" className="pv-button pv-button-small" onClick={scan} disabled={scanning}>
            {scanning ? t('scanningDevices') : t('scan')}
          </button>
        </header>
        {btList.length > 0 && (
          <ul className="pv-list">
            {btList.map((row) => (
              <DeviceRowView key={`ble:${row.device.id}`} {...rowProps(row)} />
            ))}
          </ul>
        )}
        {btList.length === 0 && scanned && !scanning && <p className="pv-list-empty pv-muted">{t('noDevicesFound')}</p>}
        {anyNew && (
          <p className="pv-device-hint pv-warning" role="note">
            {t('pairingHint')}
          </p>
        )}
      </section>

      {forgetting && (
        <ConfirmDialog
          key={forgetting.id}
          message={t('confirmForget', { name: forgetting.name })}
          confirmLabel={t('forget')}
          onClose={() => setForgetting(null)}
          onConfirm={() => forget(forgetting)}
        />
      )}
    </section>
  );
}
