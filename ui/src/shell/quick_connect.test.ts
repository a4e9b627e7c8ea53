import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { choiceId, deviceControlStatus, quickConnect, type DeviceChoice, type QuickConnectStep } from './quick_connect';

const nanoX: DeviceChoice = { kind: 'ble', id: 'F1:22:33:44:55:66', name: 'Nano X 7A1B' };
const nanoS: DeviceChoice = { kind: 'usb', id: '/dev/hidraw3', name: 'Nano S Plus' };

describe('quick connect', () => {
  it.each<[string, () => Promise<unknown>, QuickConnectStep]>([
    ['the last connection or the one device answered', async () => ({ connected: true, choices: [] }), { step: 'done', connected: true }],
    // The core has already said why (nothing found, or the one device failed).
    ['nothing connected and nothing to choose', async () => ({ connected: false, choices: [] }), { step: 'done', connected: false }],
    [
      'several devices',
      async () => ({ connected: false, choices: [nanoX, { ...nanoS, shownId: 'x', name: '' }] }),
      { step: 'choose', choices: [nanoX, { kind: 'usb', id: nanoS.id, name: 'Ledger' }] },
    ],
    ['a core without quick connect', () => Promise.reject(new ApiError('unknown operation: devices.quickConnect')), { step: 'devices' }],
    ['an unreadable reply', async () => ({ choices: [nanoX] }), { step: 'devices' }],
    // Dropping the unreadable one would leave the user a choice that hides a device.
    ['a choice it cannot read', async () => ({ connected: false, choices: [nanoX, { kind: 'hid', id: 'x' }] }), { step: 'devices' }],
  ])('%s', async (_, reply, expected) => {
    const ask = vi.fn(reply);
    expect(await quickConnect(ask)).toEqual(expected);
    expect(ask.mock.calls).toEqual([['devices.quickConnect']]);
  });

  it('leaves other failures to the caller, keyed for the dictionary', async () => {
    const locked = new ApiError('Ledger device: Locked device (0x5515)', 'deviceLockedErr');
    await expect(quickConnect(() => Promise.reject(locked))).rejects.toBe(locked);
  });

  it('shows a device in use as connected whatever the last attempt said', () => {
    const device = { kind: 'usb' as const, deviceId: 'a', deviceName: 'Nano S Plus', appVersion: '' };
    expect([deviceControlStatus(device, true), deviceControlStatus(null, true), deviceControlStatus(null, false)]).toEqual([
      'connected',
      'failed',
      'idle',
    ]);
  });

  it('cuts a long id to 40 characters for the chooser', () => {
    const id = 'IOService:/AppleACPIPlatformExpert/PCI0@0/AppleACPIPCI/XHC1@14';
    expect(choiceId(id)).toBe(id.slice(0, 40));
    expect(choiceId(nanoX.id)).toBe(nanoX.id);
  });
});
