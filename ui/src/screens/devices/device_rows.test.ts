import { describe, expect, it } from 'vitest';
import type { CurrentDevice } from '../../api/devices';
import { bluetoothRows, shownId, usbRows } from './device_rows';

const dev = (id: string, name = `Ledger ${id}`) => ({ id, name });
const cur = (kind: 'usb' | 'ble', deviceId: string, deviceName = `Ledger ${deviceId}`): CurrentDevice => ({
  kind,
  deviceId,
  deviceName,
  appVersion: 'BOLOS 1.0',
});
const summary = (rows: ReturnType<typeof bluetoothRows>) =>
  rows.map((r) => `${r.device.id}:${r.badge ?? '-'}${r.current ? ':current' : ''}`);

describe('device ids', () => {
  it.each([
    ['a'.repeat(46), 'a'.repeat(46)],
    ['a'.repeat(47), `${'a'.repeat(46)}…`],
    ['', ''],
  ])('cuts %s', (id, shown) => expect(shownId(id)).toBe(shown));
});

describe('USB rows', () => {
  it('puts a current device the listing missed first, and marks a listed one in place', () => {
    expect(summary(usbRows([dev('x'), dev('y')], cur('usb', 'z')))).toEqual(['z:-:current', 'x:-', 'y:-']);
    expect(summary(usbRows([dev('x'), dev('y')], cur('usb', 'y')))).toEqual(['x:-', 'y:-:current']);
  });

  it('ignores a Bluetooth device in use', () => {
    expect(summary(usbRows([], cur('ble', 'x')))).toEqual([]);
    expect(summary(usbRows([dev('x')], cur('ble', 'x')))).toEqual(['x:-']);
  });
});

describe('Bluetooth rows', () => {
  const cases: [string, string[], string[], CurrentDevice | null, string[]][] = [
    ['known first, then the new ones', ['k'], ['n1', 'n2'], null, ['k:paired', 'n1:new', 'n2:new']],
    ['a known device seen by the scan appears once, as known', ['b'], ['a', 'b', 'c'], null, ['b:paired', 'a:new', 'c:new']],
    ['the current device unknown and unseen comes first', ['k'], ['n'], cur('ble', 'x'), ['x:-:current', 'k:paired', 'n:new']],
    ['a current known device keeps its place', ['k1', 'k2'], ['k2'], cur('ble', 'k2'), ['k1:paired', 'k2:paired:current']],
    ['a current device found but not known is listed as new', [], ['n'], cur('ble', 'n'), ['n:new:current']],
    ['a USB device in use is not a Bluetooth row', [], [], cur('usb', 'x'), []],
    ['a device listed twice by the scan shows once', [], ['n', 'n'], null, ['n:new']],
  ];
  it.each(cases)('%s', (_, known, found, current, expected) => {
    expect(summary(bluetoothRows(known.map((id) => dev(id)), found.map((id) => dev(id)), current))).toEqual(expected);
  });

  it('names the current device by its stored name, or "Ledger" when it has none', () => {
    expect(bluetoothRows([], [], cur('ble', 'x', 'Nano X'))[0].device.name).toBe('Nano X');
    expect(bluetoothRows([], [], cur('ble', 'x', ''))[0].device.name).toBe('Ledger');
  });
});
