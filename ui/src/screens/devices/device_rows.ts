import type { CurrentDevice, DeviceEntry, DeviceKind } from '../../api/devices';

export type DeviceRow = {
  kind: DeviceKind;
  device: DeviceEntry;
  current: boolean;
  // paired: in the known list (offers Forget); new: found by the last scan and not known.
  badge: 'paired' | 'new' | null;
};

const ID_LIMIT = 46;

export function shownId(id: string): string {
  return id.length > ID_LIMIT ? `${id.slice(0, ID_LIMIT)}…` : id;
}

const isCurrent = (current: CurrentDevice | null, kind: DeviceKind, id: string) =>
  current !== null && current.kind === kind && current.deviceId === id;

const fromCurrent = (current: CurrentDevice): DeviceEntry => ({
  id: current.deviceId,
  name: current.deviceName || 'Ledger',
});

// The device in use stays on screen even when the last listing missed it, so it can always be
// disconnected from here.
export function usbRows(listed: readonly DeviceEntry[], current: CurrentDevice | null): DeviceRow[] {
  const rows: DeviceRow[] = [];
  if (current?.kind === 'usb' && !listed.some((d) => d.id === current.deviceId)) {
    rows.push({ kind: 'usb', device: fromCurrent(current), current: true, badge: null });
  }
  for (const device of listed) {
    rows.push({ kind: 'usb', device, current: isCurrent(current, 'usb', device.id), badge: null });
  }
  return rows;
}

// A device both known and seen by the scan is listed once, as known: pairing it again would
// only raise the system's pairing dialog for nothing.
export function bluetoothRows(
  known: readonly DeviceEntry[],
  found: readonly DeviceEntry[],
  current: CurrentDevice | null,
): DeviceRow[] {
  const knownIds = new Set(known.map((d) => d.id));
  const seen = new Set<string>();
  const rows: DeviceRow[] = [];
  const add = (device: DeviceEntry, badge: DeviceRow['badge']) => {
    if (seen.has(device.id)) return;
    seen.add(device.id);
    rows.push({ kind: 'ble', device, current: isCurrent(current, 'ble', device.id), badge });
  };
  if (current?.kind === 'ble' && !knownIds.has(current.deviceId) && !found.some((d) => d.id === current.deviceId)) {
    add(fromCurrent(current), null);
  }
  for (const device of known) add(device, 'paired');
  for (const device of found) if (!knownIds.has(device.id)) add(device, 'new');
  return rows;
}
