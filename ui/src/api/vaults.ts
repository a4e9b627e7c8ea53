import { useEffect, useState } from 'react';
import { call, on } from './client';
import { isChainFamily, type ChainFamily } from './networks';

export type Signer = { address: string; label?: string };

export type Vault = {
  id: string;
  chain: ChainFamily;
  networkId: string;
  address: string;
  name: string;
  threshold: number;
  signers: Signer[];
};

export type BalanceToken = {
  chain: string;
  networkId: string;
  address: string;
  name: string;
  symbol: string;
  decimals: number;
  custom?: boolean;
  unverified?: boolean;
};

export type BalanceLine = {
  token: BalanceToken;
  raw?: string;
  amount?: string;
  fiatUsd?: number;
  error?: string;
};

export type Balances = { lines: BalanceLine[]; totalUsd: number | null };

export type Receiving = { address: string; qr: string };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function parseVault(v: unknown): Vault | undefined {
  if (!isObject(v) || !isChainFamily(v.chain)) return undefined;
  const { id, networkId, address, name, threshold, signers } = v;
  if (typeof id !== 'string' || typeof networkId !== 'string' || typeof address !== 'string') return undefined;
  if (typeof threshold !== 'number' || !Array.isArray(signers)) return undefined;
  const parsed: Signer[] = [];
  for (const s of signers) {
    if (!isObject(s) || typeof s.address !== 'string') return undefined;
    parsed.push(typeof s.label === 'string' && s.label !== '' ? { address: s.address, label: s.label } : { address: s.address });
  }
  return { id, chain: v.chain, networkId, address, name: typeof name === 'string' ? name : '', threshold, signers: parsed };
}

// A list with one unreadable record is refused whole: showing the rest would make a vault
// silently vanish from the screen.
export function parseVaults(payload: unknown): Vault[] | undefined {
  if (!Array.isArray(payload)) return undefined;
  const vaults = payload.map(parseVault);
  return vaults.every((v): v is Vault => v !== undefined) ? vaults : undefined;
}

function parseBalanceLine(v: unknown): BalanceLine | undefined {
  if (!isObject(v) || !isObject(v.token)) return undefined;
  const { chain, networkId, address, name, symbol, decimals, custom, unverified } = v.token;
  if (typeof chain !== 'string' || typeof networkId !== 'string' || typeof address !== 'string') return undefined;
  if (typeof name !== 'string' || typeof symbol !== 'string' || typeof decimals !== 'number') return undefined;
  const token: BalanceToken = { chain, networkId, address, name, symbol, decimals };
  if (custom === true) token.custom = true;
  if (unverified === true) token.unverified = true;
  const line: BalanceLine = { token };
  if (typeof v.raw === 'string') line.raw = v.raw;
  if (typeof v.amount === 'string') line.amount = v.amount;
  if (typeof v.fiatUsd === 'number' && Number.isFinite(v.fiatUsd)) line.fiatUsd = v.fiatUsd;
  if (typeof v.error === 'string') line.error = v.error;
  return line;
}

// Refused whole like the vault list: a dropped line would read as a token the vault does not hold.
export function parseBalances(payload: unknown): Balances | undefined {
  if (!isObject(payload) || !Array.isArray(payload.lines)) return undefined;
  const lines = payload.lines.map(parseBalanceLine);
  if (!lines.every((l): l is BalanceLine => l !== undefined)) return undefined;
  const total = payload.totalUsd;
  if (total !== null && total !== undefined && !(typeof total === 'number' && Number.isFinite(total))) return undefined;
  return { lines, totalUsd: typeof total === 'number' ? total : null };
}

export const importVault = async (args: { chain: ChainFamily; networkId: string; address: string; name?: string }) => {
  const vault = parseVault(await call('vaults.import', args));
  if (!vault) throw new Error('malformed vault in the reply');
  return vault;
};
export const renameVault = (vaultId: string, name: string) => call<null>('vaults.rename', { vaultId, name });
export const removeVault = (vaultId: string) => call<null>('vaults.remove', { vaultId });
export const receivingOf = (vaultId: string) => call<Receiving>('vaults.receive', { vaultId });
export const balancesOf = async (vaultId: string): Promise<Balances> => {
  const balances = parseBalances(await call('vaults.balances', { vaultId }));
  if (!balances) throw new Error('malformed balances in the reply');
  return balances;
};
// The vault page shown last, kept by the core so the next start opens it again (null: the list).
export const lastShownVault = () => call<string | null>('vaults.lastShown', {});
export const showVault = (vaultId: string | null) => call<null>('vaults.show', { vaultId });
// The vault page goes behind another screen, or comes back: its sync runs only while it is seen.
export const setVaultPageVisible = (visible: boolean) => call<null>('vaults.pageVisible', { visible });

export type VaultsState = { status: 'pending' } | { status: 'known'; vaults: Vault[] } | { status: 'failed'; error: unknown };

const NOT_LOADED = 'Vaults are not loaded yet';
const RETRY_MS = 300;
const RETRIES = 50;

// The stored list and every change to it. Right after unlocking the core is still reading the
// document and says so; the list then comes with the first event, or with a later ask.
export function useVaults(): VaultsState {
  const [state, setState] = useState<VaultsState>({ status: 'pending' });
  useEffect(() => {
    let live = true;
    let sawEvent = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = on('state.vaults', (payload) => {
      const vaults = parseVaults(payload);
      if (!live || !vaults) return;
      sawEvent = true;
      setState({ status: 'known', vaults });
    });
    const ask = (attempt: number) => {
      call('vaults.list').then(
        (reply) => {
          const vaults = parseVaults(reply);
          if (live && !sawEvent && vaults) setState({ status: 'known', vaults });
        },
        (error: unknown) => {
          if (!live || sawEvent) return;
          if (error instanceof Error && error.message === NOT_LOADED && attempt < RETRIES) {
            timer = setTimeout(() => ask(attempt + 1), RETRY_MS);
          } else {
            setState({ status: 'failed', error });
          }
        },
      );
    };
    ask(0);
    return () => {
      live = false;
      clearTimeout(timer);
      off();
    };
  }, []);
  return state;
}
