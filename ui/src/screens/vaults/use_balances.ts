import { useEffect, useState } from 'react';
import { describeError, trace } from '../../api/trace';
import { balancesOf, type Balances } from '../../api/vaults';

export type BalancesState = { status: 'reading' } | { status: 'known'; value: Balances } | { status: 'failed'; error: unknown };

// Reads again whenever `reads` changes. The rows already shown stay while a new read runs, so
// nothing jumps; a read overtaken by a newer one, or by leaving the page, is dropped.
export function useBalances(vaultId: string, reads: number): BalancesState {
  const [state, setState] = useState<BalancesState>({ status: 'reading' });
  useEffect(() => {
    let live = true;
    balancesOf(vaultId).then(
      // Each failed line is already in the trace log: the core writes it where the read failed.
      (value) => live && setState({ status: 'known', value }),
      (error: unknown) => {
        trace(`vaults.balances failed ${vaultId}: ${describeError(error)}`);
        if (live) setState({ status: 'failed', error });
      },
    );
    return () => {
      live = false;
    };
  }, [vaultId, reads]);
  return state;
}

const wholeDollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', maximumFractionDigits: 0 });
const dollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

// Shown only when some balance has a price; the core's total, else the sum of what is priced.
export function totalUsdText(balances: Balances): string | null {
  const priced = balances.lines.filter((l) => l.fiatUsd !== undefined);
  if (priced.length === 0) return null;
  const total = balances.totalUsd ?? priced.reduce((sum, l) => sum + (l.fiatUsd ?? 0), 0);
  return wholeDollars.format(total);
}

export const usdText = (value: number) => dollars.format(value);
