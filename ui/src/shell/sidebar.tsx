import type { Vault } from '../api/vaults';
import { t } from '../i18n/i18n';
import { DeviceControl } from './device_control';
import { GearIcon } from './gear_icon';
import { activeItem, isActive, type Screen } from './nav_state';
import { SidebarNav } from './sidebar_nav';
import { VersionCard } from './version_card';

type Props = {
  screen: Screen;
  shownVaultId: string | null;
  vaults: readonly Vault[];
  openTotal: number;
  // A vault id opens its page; null opens the list.
  onVault: (vaultId: string | null) => void;
  onScreen: (screen: Exclude<Screen, 'vaults'>) => void;
};

export function Sidebar({ screen, shownVaultId, vaults, openTotal, onVault, onScreen }: Props) {
  const active = activeItem(screen, shownVaultId);
  const settingsActive = isActive(active, 'settings');
  return (
    <aside className="pv-sidebar">
      <VersionCard />
      <SidebarNav
        active={active}
        vaults={vaults}
        openTotal={openTotal}
        onVaults={() => onVault(null)}
        onVault={onVault}
        onBook={() => onScreen('book')}
        onDevices={() => onScreen('devices')}
      />
      <div className="pv-sidebar-foot">
        <DeviceControl onOpenDevices={() => onScreen('devices')} />
        <button
          type="button"
          className="pv-gear"
          title={t('settings')}
          aria-label={t('settings')}
          aria-current={settingsActive ? 'page' : undefined}
          onClick={() => onScreen('settings')}
        >
          <GearIcon />
        </button>
      </div>
    </aside>
  );
}
