import { ApiError, call } from '../api/client';
import type { CurrentDevice, DeviceKind } from '../api/devices';
import { trace } from '../api/trace';

// One Ledger the core found when the last connection was not there and several devices were.
export type DeviceChoice = { kind: DeviceKind; id: string; name: string };

// What the sidebar does after a quick connect: nothing more (the core has shown the outcome as a
// notice: connected, "No Ledger devices found", or why the one device found failed), ask the user
// to pick one of several devices, or open the Devices screen where a core without quick connect
// still lets the user connect by hand.
export type QuickConnectStep =
  | { step: 'done'; connected: boolean }
  | { step: 'choose'; choices: DeviceChoice[] }
  | { step: 'devices' };

// A core without quick connect answers this; the Devices screen then does the job by hand.
const isUnknownOperation = (error: unknown): boolean =>
  error instanceof ApiError && error.key === undefined && error.message.startsWith('unknown operation');

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function parseChoice(v: unknown): DeviceChoice | undefined {
  if (!isObject(v) || (v.kind !== 'usb' && v.kind !== 'ble') || typeof v.id !== 'string') return undefined;
  const name = typeof v.name === 'string' && v.name !== '' ? v.name : 'Ledger';
  return { kind: v.kind, id: v.id, name };
}

// The core tries the stored last connection, then lists USB and Bluetooth; only a choice between
// several devices comes back here. Other failures are the caller's to show.
export async function quickConnect(ask: (op: string) => Promise<unknown> = call): Promise<QuickConnectStep> {
  let reply: unknown;
  try {
    reply = await ask('devices.quickConnect');
  } catch (error) {
    if (isUnknownOperation(error)) return { step: 'devices' };
    throw error;
  }
  if (!isObject(reply) || typeof reply.connected !== 'boolean') {
    trace(`devices.quickConnect: unreadable reply ${JSON.stringify(reply)?.slice(0, 200)}`);
    return { step: 'devices' };
  }
  if (reply.connected) return { step: 'done', connected: true };
  const listed = Array.isArray(reply.choices) ? reply.choices : [];
  const choices = listed.map(parseChoice).filter((c): c is DeviceChoice => c !== undefined);
  // A list we could only partly read must not hide a device: the Devices screen shows them all.
  if (choices.length !== listed.length) {
    trace(`devices.quickConnect: unreadable choice among ${listed.length}`);
    return { step: 'devices' };
  }
  return choices.length > 0 ? { step: 'choose', choices } : { step: 'done', connected: false };
}

export type ControlStatus = 'connected' | 'failed' | 'idle';

// The sidebar's device control: a device in use wins over whatever the last attempt said.
export function deviceControlStatus(current: CurrentDevice | null, lastAttemptFailed: boolean): ControlStatus {
  if (current) return 'connected';
  return lastAttemptFailed ? 'failed' : 'idle';
}

const CHOICE_ID_LIMIT = 40;

export const choiceId = (id: string): string => Array.from(id).slice(0, CHOICE_ID_LIMIT).join('');
