import { describe, expect, it } from 'vitest';
import { coreNotice } from './core_notice';

describe('core notices', () => {
  it.each([
    [{ kind: 'ok', key: 'ledgerConnected', params: {}, prefix: 'Sandbox Ledger B — ', text: 'Ledger connected' }, 'Sandbox Ledger B — Ledger connected', 'ok'],
    [{ kind: 'error', key: 'appNotInstalled', params: { app: 'Tron' }, prefix: '', text: '' }, 'The Tron app is not installed on this Ledger — install it from Ledger Wallet (My Ledger), then retry', 'error'],
    // A key this page does not know falls back to the core's own words.
    [{ kind: 'error', key: 'noSuchKey', prefix: '', text: 'hid open failed' }, 'hid open failed', 'error'],
    [{ kind: 'info', prefix: '', text: 'Bluetooth link restored' }, 'Bluetooth link restored', 'ok'],
  ])('%j', (payload, message, kind) => {
    expect(coreNotice(payload)).toEqual({ message, kind });
  });

  it.each([null, 'text', { kind: 'error', prefix: '', text: '' }])('ignores %j', (payload) => {
    expect(coreNotice(payload)).toBeUndefined();
  });
});
