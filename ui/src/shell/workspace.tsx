import { useEffect, useState } from 'react';
import { useProposals } from '../api/proposals';
import { setVaultPageVisible, useVaults } from '../api/vaults';
import { describeError, trace } from '../api/trace';
import { AddressBookScreen } from '../screens/book/address_book_screen';
import { DevicesScreen } from '../screens/devices/devices_screen';
import { SettingsScreen } from '../screens/settings/settings_screen';
import { VaultsScreen } from '../screens/vaults/vaults_screen';
import type { Screen } from './nav_state';
import { Sidebar } from './sidebar';
import { StorageAlert } from './storage_alert';
import { useVaultSelection } from './use_vault_selection';

// The window under the lock screen: the sidebar is always there; the lists and screens come once
// the first unlock has opened the store, and a later lock keeps them as they are underneath.
export function Workspace({ opened }: { opened: boolean }) {
  if (opened) return <OpenWorkspace />;
  return (
    <div className="pv-layout">
      <Sidebar screen="vaults" shownVaultId={null} vaults={[]} openTotal={0} onVault={() => {}} onScreen={() => {}} />
      <div className="pv-content" />
    </div>
  );
}

function OpenWorkspace() {
  const vaults = useVaults();
  const selection = useVaultSelection(vaults);
  const proposals = useProposals();
  const [screen, setScreen] = useState<Screen>('vaults');
  const onVaults = screen === 'vaults';
  useEffect(() => {
    // Told at the start too: a reloaded page must not inherit what the core last heard.
    setVaultPageVisible(onVaults).catch((error: unknown) => trace(`vaults.pageVisible failed: ${describeError(error)}`));
  }, [onVaults]);
  const listed = vaults.status === 'known' ? vaults.vaults : [];

  const chooseVault = (vaultId: string | null) => {
    setScreen('vaults');
    selection.choose(vaultId);
  };

  return (
    <div className="pv-layout">
      <Sidebar
        screen={screen}
        shownVaultId={selection.shownId}
        vaults={listed}
        openTotal={proposals.status === 'known' ? proposals.value.openTotal : 0}
        onVault={chooseVault}
        onScreen={setScreen}
      />
      <div className="pv-content">
        <StorageAlert />
        {/* The vaults stay mounted behind the other screens, so coming back finds the vault page
            as it was; the Devices screen polls only while it is shown. */}
        <div hidden={screen !== 'vaults'}>
          <VaultsScreen selectedId={selection.shownId} onSelect={selection.choose} />
        </div>
        {screen === 'book' && <AddressBookScreen />}
        {screen === 'devices' && <DevicesScreen />}
        {screen === 'settings' && <SettingsScreen />}
      </div>
    </div>
  );
}
