import { call } from './client';
import { useCoreState, type CoreState } from './use_core_state';

export type DeviceKind = 'usb' | 'ble';
export type DeviceEntry = { id: string; name: string };
export type KnownDevice = DeviceEntry & { pairedAt?: number };
export type CurrentDevice = { kind: DeviceKind; deviceId: string; deviceName: string; appVersion: string };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function parseEntry(v: unknown): DeviceEntry | undefined {
  if (!isObject(v) || typeof v.id !== 'string') return undefined;
  // The known list stores "Ledger" for a device that never told its name; do the same here.
  const name = typeof v.name === 'string' && v.name !== '' ? v.name : 'Ledger';
  return { id: v.id, name };
}

function parseList(payload: unknown): DeviceEntry[] {
  if (!Array.isArray(payload)) throw new Error('malformed device list in the reply');
  return payload.map(parseEntry).filter((d): d is DeviceEntry => d !== undefined);
}

// null is a real answer (no device in use); undefined is a payload we cannot read.
export function parseCurrentDevice(payload: unknown): CurrentDevice | null | undefined {
  if (payload === null) return null;
  if (!isObject(payload) || (payload.kind !== 'usb' && payload.kind !== 'ble')) return undefined;
  if (typeof payload.deviceId !== 'string') return undefined;
  return {
    kind: payload.kind,
    deviceId: payload.deviceId,
    deviceName: typeof payload.deviceName === 'string' ? payload.deviceName : '',
    appVersion: typeof payload.appVersion === 'string' ? payload.appVersion : '',
  };
}

export const listUsb = async () => parseList(await call('devices.usb'));
export const scanBluetooth = async () => parseList(await call('devices.scan'));
export const knownDevices = async (): Promise<KnownDevice[]> => {
  const reply = await call('devices.known');
  if (!Array.isArray(reply)) throw new Error('malformed device list in the reply');
  return reply.flatMap((v) => {
    const entry = parseEntry(v);
    if (!entry) return [];
    return [isObject(v) && typeof v.pairedAt === 'number' ? { ...entry, pairedAt: v.pairedAt } : entry];
  });
};
// Shows its own outcome as a notice; answers whether it connected.
export const connectDevice = (kind: DeviceKind, device: DeviceEntry) =>
  call<boolean>('devices.connect', { kind, id: device.id, name: device.name });
export const disconnectDevice = () => call<null>('devices.disconnect');
export const forgetDevice = (id: string) => call<null>('devices.forget', { id });

// The device every signing uses, and each change to it.
export function useCurrentDevice(): CoreState<CurrentDevice | null> {
  return useCoreState('devices.current', 'state.device', parseCurrentDevice);
}
