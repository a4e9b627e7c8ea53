import { useCallback, useEffect, useRef, useState } from 'react';
import { disconnectDevice, listUsb, type CurrentDevice, type DeviceEntry } from '../../api/devices';
import { errorText } from '../../api/error_text';
import { describeError, trace } from '../../api/trace';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';

const POLL_MS = 1000;

export type UsbDevices = {
  devices: DeviceEntry[];
  // A listing the user asked for (or the first one) is running.
  listing: boolean;
  refresh: () => void;
};

// The USB list while the screen is shown: read on opening, on Refresh, when the device in use
// changes, and every second after the previous read ended, so reads never pile up. A USB device
// in use that stops being listed has been unplugged: it is dropped, unless a connection started
// here is running (the device re-enumerates while it switches apps).
export function useUsbDevices(current: CurrentDevice | null | undefined, connecting: boolean): UsbDevices {
  const notify = useNotify();
  const [devices, setDevices] = useState<DeviceEntry[]>([]);
  const [listing, setListing] = useState(true);
  const latest = useRef({ current, connecting, notify });
  latest.current = { current, connecting, notify };
  const running = useRef(false);
  const again = useRef(false);
  const failedLast = useRef(false);
  const live = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const read = useCallback(async (asked: boolean) => {
    if (running.current) {
      // The read under way may predate what the user just did; one more follows it.
      if (asked) {
        again.current = true;
        setListing(true);
      }
      return;
    }
    running.current = true;
    clearTimeout(timer.current);
    if (asked) setListing(true);
    const before = latest.current.current;
    try {
      const listed = await listUsb();
      if (!live.current) return;
      failedLast.current = false;
      setDevices((old) => (sameIds(old, listed) ? old : listed));
      const now = latest.current;
      if (before?.kind === 'usb' && now.current === before && listed.length === 0 && !now.connecting) {
        disconnectDevice().catch((e: unknown) => trace(`devices.disconnect failed: ${describeError(e)}`));
        now.notify(t('connectionLost'));
      }
    } catch (error) {
      if (!live.current) return;
      // The poll repeats a failure every second; say it once, until a read works again.
      if (asked || !failedLast.current) latest.current.notify(errorText(error));
      failedLast.current = true;
    } finally {
      running.current = false;
      if (live.current) {
        const more = again.current;
        again.current = false;
        if (more) void read(true);
        else {
          setListing(false);
          timer.current = setTimeout(() => void read(false), POLL_MS);
        }
      }
    }
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  // Opening, and each change of the device in use (its first value included).
  useEffect(() => {
    if (current !== undefined) void read(true);
  }, [current, read]);

  return { devices, listing, refresh: useCallback(() => void read(true), [read]) };
}

function sameIds(a: readonly DeviceEntry[], b: readonly DeviceEntry[]): boolean {
  return a.length === b.length && a.every((d, i) => d.id === b[i].id && d.name === b[i].name);
}
