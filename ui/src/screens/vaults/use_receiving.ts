import { useEffect, useState } from 'react';
import { describeError, trace } from '../../api/trace';
import { receivingOf, type Receiving } from '../../api/vaults';

export type ReceivingState = { status: 'pending' } | { status: 'known'; value: Receiving } | { status: 'failed'; error: unknown };

// Where this vault receives; for Squads that is the vault account, not the multisig.
export function useReceiving(vaultId: string): ReceivingState {
  const [state, setState] = useState<ReceivingState>({ status: 'pending' });
  useEffect(() => {
    let live = true;
    setState({ status: 'pending' });
    receivingOf(vaultId).then(
      (value) => live && setState({ status: 'known', value }),
      (error: unknown) => {
        trace(`vaults.receive failed ${vaultId}: ${describeError(error)}`);
        if (live) setState({ status: 'failed', error });
      },
    );
    return () => {
      live = false;
    };
  }, [vaultId]);
  return state;
}
