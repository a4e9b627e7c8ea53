import { useEffect, useState } from 'react';
import { call, on } from './client';
import { isChainFamily, type ChainFamily } from './networks';
import { followCoreState } from './core_state';
import { useCoreState, type CoreState } from './use_core_state';
import { parseVaults, type Vault } from './vaults';

export type ProposalKind = 'transfer' | 'changeSigners' | 'cancel';
export type ProposalState = 'pending' | 'executable' | 'executed' | 'rejected';
export type HistoryStatus = 'executed' | 'cancelled' | 'superseded' | 'rejected';

// One proposal as the vault screens show it; the core has already worked out the display state,
// the Safe queue facts and the history status.
export type ProposalView = {
  id: string;
  vaultId: string;
  chain: ChainFamily;
  kind: ProposalKind;
  amount?: string;
  symbol?: string;
  unverified?: boolean;
  recipient?: string;
  cancelNonce?: string;
  state: ProposalState;
  displayState: ProposalState;
  approvals: number;
  threshold: number;
  nonce?: string;
  conflict?: boolean;
  waitingFor?: string;
  discardable: boolean;
  shareable: boolean;
  historyStatus?: HistoryStatus;
  explorerUrl?: string;
  createdAt: number;
};

export type VaultProposals = { open: number; queue: ProposalView[]; history: ProposalView[] };
export type ProposalsSnapshot = { openTotal: number; vaults: Readonly<Record<string, VaultProposals>> };

export const NO_PROPOSALS: VaultProposals = { open: 0, queue: [], history: [] };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const KINDS: readonly string[] = ['transfer', 'changeSigners', 'cancel'];
const STATES: readonly string[] = ['pending', 'executable', 'executed', 'rejected'];
const HISTORY: readonly string[] = ['executed', 'cancelled', 'superseded', 'rejected'];

// Optional members: absent (or null) is fine, present with the wrong type is not.
const optional = <T>(v: unknown, is: (x: unknown) => x is T): boolean => v === undefined || v === null || is(v);
const isString = (x: unknown): x is string => typeof x === 'string';
const isBoolean = (x: unknown): x is boolean => typeof x === 'boolean';
const isCount = (x: unknown): x is number => typeof x === 'number' && Number.isInteger(x) && x >= 0;

function parseProposal(v: unknown): ProposalView | undefined {
  if (!isObject(v) || !isChainFamily(v.chain)) return undefined;
  const { id, vaultId, kind, state, displayState, approvals, threshold, discardable, shareable, createdAt } = v;
  if (!isString(id) || !isString(vaultId) || !isString(kind) || !KINDS.includes(kind)) return undefined;
  if (!isString(state) || !STATES.includes(state) || !isString(displayState) || !STATES.includes(displayState)) return undefined;
  if (!isCount(approvals) || !isCount(threshold) || !isBoolean(discardable) || !isBoolean(shareable)) return undefined;
  if (typeof createdAt !== 'number') return undefined;
  for (const key of ['amount', 'symbol', 'recipient', 'cancelNonce', 'nonce', 'waitingFor', 'explorerUrl']) {
    if (!optional(v[key], isString)) return undefined;
  }
  if (!optional(v.unverified, isBoolean) || !optional(v.conflict, isBoolean)) return undefined;
  if (!optional(v.historyStatus, (x): x is string => isString(x) && HISTORY.includes(x))) return undefined;
  // What a row cannot be drawn without.
  if (kind === 'transfer' && (!isString(v.amount) || !isString(v.recipient))) return undefined;
  if (kind === 'cancel' && !isString(v.cancelNonce)) return undefined;

  const view: ProposalView = {
    id,
    vaultId,
    chain: v.chain,
    kind: kind as ProposalKind,
    state: state as ProposalState,
    displayState: displayState as ProposalState,
    approvals,
    threshold,
    discardable,
    shareable,
    createdAt,
  };
  for (const key of ['amount', 'symbol', 'recipient', 'cancelNonce', 'nonce', 'waitingFor', 'explorerUrl'] as const) {
    if (isString(v[key])) view[key] = v[key] as string;
  }
  if (v.unverified === true) view.unverified = true;
  if (v.conflict === true) view.conflict = true;
  if (isString(v.historyStatus)) view.historyStatus = v.historyStatus as HistoryStatus;
  return view;
}

function parseList(v: unknown): ProposalView[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const list = v.map(parseProposal);
  return list.every((p): p is ProposalView => p !== undefined) ? list : undefined;
}

// A snapshot with one unreadable proposal is refused whole: a queue drawn without it would let
// a signer believe a nonce is free, or that nothing waits for them.
export function parseProposalsSnapshot(payload: unknown): ProposalsSnapshot | undefined {
  if (!isObject(payload) || !isCount(payload.openTotal) || !isObject(payload.vaults)) return undefined;
  const vaults: Record<string, VaultProposals> = {};
  for (const [vaultId, entry] of Object.entries(payload.vaults)) {
    if (!isObject(entry) || !isCount(entry.open)) return undefined;
    const queue = parseList(entry.queue);
    const history = parseList(entry.history);
    if (!queue || !history) return undefined;
    if ([...queue, ...history].some((p) => p.vaultId !== vaultId)) return undefined;
    vaults[vaultId] = { open: entry.open, queue, history };
  }
  return { openTotal: payload.openTotal, vaults };
}

export function proposalsOf(snapshot: ProposalsSnapshot | undefined, vaultId: string): VaultProposals {
  return (snapshot && Object.hasOwn(snapshot.vaults, vaultId) ? snapshot.vaults[vaultId] : undefined) ?? NO_PROPOSALS;
}

const NOT_LOADED = 'Vaults are not loaded yet';
const RETRY_MS = 300;
const RETRIES = 50;

// Every proposal of every vault, and each change to it. Right after unlocking the core is still
// reading the document and says so; the snapshot then comes with the first event or a later ask.
export function useProposals(): CoreState<ProposalsSnapshot> {
  const [state, setState] = useState<CoreState<ProposalsSnapshot>>({ status: 'pending' });
  useEffect(() => {
    let stop = () => {};
    let timer: ReturnType<typeof setTimeout> | undefined;
    const follow = (attempt: number) => {
      stop = followCoreState(
        'proposals.list',
        'state.proposals',
        parseProposalsSnapshot,
        (value) => setState({ status: 'known', value }),
        (error) => {
          if (error instanceof Error && error.message === NOT_LOADED && attempt < RETRIES) {
            timer = setTimeout(() => {
              stop();
              follow(attempt + 1);
            }, RETRY_MS);
          } else {
            setState({ status: 'failed', error });
          }
        },
      );
    };
    follow(0);
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, []);
  return state;
}

export type SyncState = { vaultId: string | null; syncing: boolean };

export function parseSyncState(payload: unknown): SyncState | undefined {
  if (!isObject(payload) || !isBoolean(payload.syncing)) return undefined;
  if (payload.vaultId !== null && !isString(payload.vaultId)) return undefined;
  return { vaultId: payload.vaultId, syncing: payload.syncing };
}

export function parseRefreshingSigners(payload: unknown): string | null | undefined {
  if (!isObject(payload)) return undefined;
  if (payload.vaultId === null || isString(payload.vaultId)) return payload.vaultId;
  return undefined;
}

// Both are told only as events; until the first one arrives nothing is running.
function useEventState<T>(topic: string, initial: T, parse: (payload: unknown) => T | undefined): T {
  const [value, setValue] = useState<T>(initial);
  useEffect(
    () =>
      on(topic, (payload) => {
        const parsed = parse(payload);
        if (parsed !== undefined) setValue(parsed);
      }),
    [topic, parse],
  );
  return value;
}

const IDLE: SyncState = { vaultId: null, syncing: false };

// Which vault's proposal sync pass is running, if any; asked once, so a page that opens while a
// pass runs shows it too.
export function useSyncState(): SyncState {
  const state = useCoreState('proposals.syncState', 'state.sync', parseSyncState);
  return state.status === 'known' ? state.value : IDLE;
}

// The vault whose signers are being read from chain before a signer change, if any.
export function useRefreshingSigners(): string | null {
  return useEventState<string | null>('state.refreshingSigners', null, parseRefreshingSigners);
}

export const discardProposal = (id: string) => call<null>('proposals.discard', { id });
export const syncProposals = (vaultId: string) => call<null>('proposals.sync', { vaultId });

export type ExportedProposal = { document: string; approvals: number; threshold: number };

export async function exportProposal(id: string): Promise<ExportedProposal> {
  const reply = await call('proposals.export', { id });
  if (!isObject(reply) || !isString(reply.document) || !isCount(reply.approvals) || !isCount(reply.threshold)) {
    throw new Error('malformed proposal document in the reply');
  }
  return { document: reply.document, approvals: reply.approvals, threshold: reply.threshold };
}

async function idOf(reply: Promise<unknown>): Promise<string> {
  const value = await reply;
  if (!isObject(value) || !isString(value.id)) throw new Error('malformed proposal id in the reply');
  return value.id;
}

export const importProposal = (vaultId: string, text: string) => idOf(call('proposals.import', { vaultId, text }));

export type SignerChangeOperation = 'add' | 'remove' | 'threshold';
export type SignerChange = {
  vaultId: string;
  operation: SignerChangeOperation;
  address?: string;
  remove?: string;
  newThreshold: number;
};

export const proposeSignerChange = (change: SignerChange) => idOf(call('proposals.signerChange', change));

export type SignerChangeStart = { open: true; vault: Vault } | { open: false };

// Reads the vault's signers from chain; the dialog opens only on what this returns.
export async function prepareSignerChange(vaultId: string): Promise<SignerChangeStart> {
  const reply = await call('vaults.prepareSignerChange', { vaultId });
  if (!isObject(reply) || !isBoolean(reply.open)) throw new Error('malformed signer change reply');
  if (!reply.open) return { open: false };
  const vault = parseVaults([reply.vault])?.[0];
  if (!vault || vault.id !== vaultId) throw new Error('malformed vault in the signer change reply');
  return { open: true, vault };
}
