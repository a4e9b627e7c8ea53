import { useEffect, useRef, useState } from 'react';
import { describeError, trace } from '../api/trace';
import { lastShownVault, showVault, type VaultsState } from '../api/vaults';
import { shownVaultId } from './nav_state';

export type VaultSelection = {
  // The vault whose page is shown, or null for the list.
  shownId: string | null;
  choose: (vaultId: string | null) => void;
};

// The shell's selected vault. Once the list is first known the vault shown last opens again (the
// core answers null when it is gone); from then on every change is reported to the core, which
// remembers it for the next start and keeps that vault fresh. A choice made before the core's
// answer arrives wins over it.
export function useVaultSelection(vaults: VaultsState): VaultSelection {
  const [chosen, setChosen] = useState<string | null>(null);
  const [restored, setRestored] = useState(false);
  const asked = useRef(false);
  const known = vaults.status === 'known';
  const shownId = shownVaultId(chosen, known ? vaults.vaults.map((v) => v.id) : undefined);

  useEffect(() => {
    if (!known || asked.current) return;
    asked.current = true;
    lastShownVault().then(
      (id) => {
        setChosen((current) => current ?? (typeof id === 'string' ? id : null));
        setRestored(true);
      },
      (error: unknown) => {
        trace(`vaults.lastShown failed: ${describeError(error)}`);
        setRestored(true);
      },
    );
  }, [known]);

  // Not before the restore: an early null would make the core forget the vault to reopen.
  useEffect(() => {
    if (!restored) return;
    showVault(shownId).catch((error: unknown) => trace(`vaults.show failed: ${describeError(error)}`));
  }, [restored, shownId]);

  return { shownId, choose: setChosen };
}
