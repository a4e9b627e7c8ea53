import { describe, expect, it } from 'vitest';
import { parseProposalsSnapshot, parseRefreshingSigners, parseSyncState, proposalsOf } from './proposals';

const VAULT = 'tron:nile:TXyz';

// As the core writes a TRON transfer waiting for a second signature.
const transfer = {
  id: 'a1'.repeat(32),
  vaultId: VAULT,
  chain: 'tron',
  kind: 'transfer',
  amount: '1,250.5',
  symbol: 'USDT',
  unverified: false,
  recipient: 'TRecipient000000000000000000000000',
  state: 'pending',
  displayState: 'pending',
  approvals: 1,
  threshold: 2,
  discardable: true,
  shareable: true,
  createdAt: 1_700_000_000_000,
};

const snapshot = (queue: unknown[], history: unknown[] = []) => ({
  openTotal: queue.length,
  vaults: { [VAULT]: { open: queue.length, queue, history } },
});

describe('the proposals snapshot from the core', () => {
  it('keeps what the rows show and drops false flags', () => {
    const executed = { ...transfer, id: 'b2'.repeat(32), state: 'executed', displayState: 'executed', historyStatus: 'executed', explorerUrl: 'https://nile.tronscan.org/#/transaction/ff', shareable: false, discardable: false };
    const parsed = parseProposalsSnapshot(snapshot([transfer], [executed]));
    const { unverified: _, ...shown } = transfer;
    expect(parsed?.openTotal).toBe(1);
    expect(parsed?.vaults[VAULT].queue).toEqual([shown]);
    expect(parsed?.vaults[VAULT].history[0]).toMatchObject({ historyStatus: 'executed', explorerUrl: executed.explorerUrl });
  });

  it.each([
    ['an unknown kind', { ...transfer, kind: 'swap' }],
    ['an unknown display state', { ...transfer, displayState: 'queued' }],
    ['approvals as text', { ...transfer, approvals: '1' }],
    ['a transfer without amount', { ...transfer, amount: undefined }],
    ['a cancel without its nonce', { ...transfer, kind: 'cancel' }],
    ['a nonce as a number', { ...transfer, chain: 'evm', nonce: 5 }],
    ['an unknown history status', { ...transfer, historyStatus: 'lost' }],
    ['a proposal filed under another vault', { ...transfer, vaultId: 'tron:nile:TOther' }],
  ])('refuses the whole snapshot for %s', (_, bad) => {
    expect(parseProposalsSnapshot(snapshot([transfer, bad]))).toBeUndefined();
  });

  it('answers an empty queue for a vault the snapshot does not mention', () => {
    const parsed = parseProposalsSnapshot(snapshot([transfer]));
    expect(proposalsOf(parsed, 'evm:1:0xabc')).toEqual({ open: 0, queue: [], history: [] });
    expect(proposalsOf(parsed, 'toString')).toEqual({ open: 0, queue: [], history: [] });
  });
});

describe('running work told by events', () => {
  it.each([
    [{ vaultId: VAULT, syncing: true }, { vaultId: VAULT, syncing: true }],
    [{ vaultId: null, syncing: false }, { vaultId: null, syncing: false }],
    [{ vaultId: VAULT, syncing: 'yes' }, undefined],
    [{ vaultId: 7, syncing: true }, undefined],
  ])('sync %j', (payload, expected) => {
    expect(parseSyncState(payload)).toEqual(expected);
  });

  it.each([
    [{ vaultId: VAULT }, VAULT],
    [{ vaultId: null }, null],
    [{}, undefined],
    [null, undefined],
  ])('refreshing signers %j', (payload, expected) => {
    expect(parseRefreshingSigners(payload)).toEqual(expected);
  });
});
