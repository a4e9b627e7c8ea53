import { useEffect, useRef, useState } from 'react';
import { connectDevice, useCurrentDevice } from '../api/devices';
import { errorText } from '../api/error_text';
import { describeError, trace } from '../api/trace';
import { t } from '../i18n/i18n';
import { DevicePicker } from './device_picker';
import { useNotify } from './notice_context';
import { deviceControlStatus, quickConnect, type DeviceChoice } from './quick_connect';

type Props = { onOpenDevices: () => void };

// The sidebar's Ledger button: with no device in use it connects the quickest way the core knows;
// with one it opens the Devices screen, where it can be changed or disconnected.
export function DeviceControl({ onOpenDevices }: Props) {
  const notify = useNotify();
  const state = useCurrentDevice();
  const current = state.status === 'known' ? state.value : null;
  const [connecting, setConnecting] = useState(false);
  const [failed, setFailed] = useState(false);
  const [choices, setChoices] = useState<DeviceChoice[] | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    if (current) setFailed(false);
  }, [current]);

  const fail = (op: string, error: unknown) => {
    trace(`${op} failed: ${describeError(error)}`);
    if (!live.current) return;
    notify(errorText(error));
    setFailed(true);
  };

  const start = () => {
    if (current) {
      onOpenDevices();
      return;
    }
    if (connecting) return;
    setConnecting(true);
    setFailed(false);
    quickConnect()
      .then(
        (step) => {
          if (!live.current) return;
          if (step.step === 'devices') onOpenDevices();
          else if (step.step === 'choose') setChoices(step.choices);
          else setFailed(!step.connected);
        },
        (error: unknown) => fail('devices.quickConnect', error),
      )
      .finally(() => live.current && setConnecting(false));
  };

  // The core shows the outcome of the connection as a notice.
  const choose = (choice: DeviceChoice) => {
    setChoices(null);
    setConnecting(true);
    connectDevice(choice.kind, { id: choice.id, name: choice.name })
      .then(
        (connected) => live.current && setFailed(connected !== true),
        (error: unknown) => fail('devices.connect', error),
      )
      .finally(() => live.current && setConnecting(false));
  };

  const status = deviceControlStatus(current, failed);
  const name = current ? current.deviceName || 'Ledger' : '';
  const label = current ? name : connecting ? t('scanningDevices') : t('connectLedger');
  return (
    <>
      <button
        type="button"
        className="pv-device-control"
        data-testid="device-control"
        data-status={status}
        aria-busy={connecting || undefined}
        disabled={connecting}
        title={current?.appVersion ? `${name} · ${current.appVersion}` : label}
        onClick={start}
      >
        <span className={`pv-status-dot pv-status-${status}`} aria-hidden="true" />
        <span className="pv-ellipsis">{label}</span>
      </button>
      {choices && <DevicePicker choices={choices} onChoose={choose} onClose={() => setChoices(null)} />}
    </>
  );
}
