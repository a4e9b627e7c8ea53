import { useEffect, useRef } from 'react';
import { isTestnet, vaultSubtitle } from '../api/networks';
import type { Vault } from '../api/vaults';
import { Pill } from '../components/pill';
import { t } from '../i18n/i18n';
import { isActive, type ActiveItem } from './nav_state';

type Props = {
  active: ActiveItem;
  vaults: readonly Vault[];
  // Open proposals of all vaults.
  openTotal: number;
  onVaults: () => void;
  onVault: (vaultId: string) => void;
  onBook: () => void;
  onDevices: () => void;
};

const current = (on: boolean) => (on ? ('page' as const) : undefined);

export function SidebarNav({ active, vaults, openTotal, onVaults, onVault, onBook, onDevices }: Props) {
  // A vault opened from elsewhere (the list, an import, the restore at start) may sit below the
  // scrolled part of a long group; bring its entry into view.
  const group = useRef<HTMLUListElement>(null);
  const activeVault = active.item === 'vault' ? active.vaultId : null;
  useEffect(() => {
    if (activeVault === null) return;
    group.current?.querySelector('[aria-current="page"]')?.scrollIntoView({ block: 'nearest' });
  }, [activeVault, vaults.length]);

  return (
    <nav className="pv-nav" aria-label="Pellam Vault">
      <ul>
        <li>
          <button type="button" className="pv-nav-item" aria-current={current(isActive(active, 'vaults'))} onClick={onVaults}>
            <span className="pv-ellipsis">{t('vaults')}</span>
            {openTotal > 0 && (
              <Pill kind="pending" title={t('pendingN', { n: openTotal })}>
                {openTotal}
              </Pill>
            )}
          </button>
          {vaults.length > 0 && (
            <ul ref={group} className="pv-nav-vaults">
              {vaults.map((v) => (
                <li key={v.id}>
                  <button
                    type="button"
                    className="pv-nav-vault"
                    data-testid="nav-vault"
                    aria-current={current(isActive(active, 'vault', v.id))}
                    title={v.name}
                    onClick={() => onVault(v.id)}
                  >
                    <span className="pv-nav-vault-name">
                      <span className="pv-ellipsis">{v.name}</span>
                      {isTestnet(v.chain, v.networkId) && <Pill kind="testnet" />}
                    </span>
                    <span className="pv-nav-vault-sub pv-ellipsis">{vaultSubtitle(v.chain, v.networkId)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </li>
        <li>
          <button type="button" className="pv-nav-item" aria-current={current(isActive(active, 'book'))} onClick={onBook}>
            <span className="pv-ellipsis">{t('addressBook')}</span>
          </button>
        </li>
        <li>
          <button type="button" className="pv-nav-item" aria-current={current(isActive(active, 'devices'))} onClick={onDevices}>
            <span className="pv-ellipsis">{t('devicesTab')}</span>
          </button>
        </li>
      </ul>
    </nav>
  );
}
