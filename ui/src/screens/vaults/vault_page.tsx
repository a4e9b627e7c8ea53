import { useRef, useState, type KeyboardEvent } from 'react';
import { isTestnet, vaultSubtitle } from '../../api/networks';
import type { Vault } from '../../api/vaults';
import { Pill } from '../../components/pill';
import { t, type TextKey } from '../../i18n/i18n';
import { AssetsTab } from './assets_tab';
import { SignersTab } from './signers_tab';
import { useReceiving } from './use_receiving';

type Tab = 'assets' | 'signers';
const TABS: readonly Tab[] = ['assets', 'signers'];
const TAB_TEXT: Readonly<Record<Tab, TextKey>> = { assets: 'assets', signers: 'signers' };

type Props = {
  vault: Vault;
  onBack: () => void;
  onRename: () => void;
  onReceive: () => void;
  onRemove: () => void;
};

export function VaultPage({ vault, onBack, onRename, onReceive, onRemove }: Props) {
  const [tab, setTab] = useState<Tab>('assets');
  const receiving = useReceiving(vault.id);
  const tabRefs = useRef<Partial<Record<Tab, HTMLButtonElement | null>>>({});

  // Arrow keys move between tabs, as in any tab strip.
  const onTabKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = TABS[(TABS.indexOf(tab) + step + TABS.length) % TABS.length];
    setTab(next);
    tabRefs.current[next]?.focus();
  };

  return (
    <section className="pv-screen" aria-labelledby="pv-vault-heading">
      <header className="pv-vault-header">
        <button type="button" className="pv-button pv-icon-button" title={t('back')} aria-label={t('back')} onClick={onBack}>
          ←
        </button>
        <div className="pv-vault-head">
          <h2 id="pv-vault-heading" className="pv-list-title">
            <span className="pv-ellipsis">{vault.name}</span>
            {isTestnet(vault.chain, vault.networkId) && <Pill kind="testnet" />}
          </h2>
          <p className="pv-mono pv-vault-address" data-testid="receiving-address" title={receiving.status === 'known' ? receiving.value.address : undefined}>
            {receiving.status === 'known' ? receiving.value.address : '\u00a0'}
          </p>
          <p className="pv-muted">
            {vaultSubtitle(vault.chain, vault.networkId)} · {t('thresholdOf', { t: vault.threshold, n: vault.signers.length })}
          </p>
        </div>
        <div className="pv-screen-actions">
          <button type="button" className="pv-button" onClick={onRename}>
            {t('rename')}
          </button>
          <button type="button" className="pv-button pv-button-primary" onClick={onReceive}>
            {t('receive')}
          </button>
        </div>
      </header>

      <div className="pv-tabs" role="tablist" onKeyDown={onTabKey}>
        {TABS.map((id) => (
          <button
            key={id}
            ref={(el) => {
              tabRefs.current[id] = el;
            }}
            type="button"
            role="tab"
            id={`pv-tab-${id}`}
            aria-selected={tab === id}
            aria-controls={`pv-panel-${id}`}
            tabIndex={tab === id ? 0 : -1}
            className="pv-tab"
            onClick={() => setTab(id)}
          >
            {t(TAB_TEXT[id])}
          </button>
        ))}
      </div>
      <div className="pv-card pv-list-card" role="tabpanel" id={`pv-panel-${tab}`} aria-labelledby={`pv-tab-${tab}`}>
        {tab === 'assets' ? (
          <AssetsTab key={vault.id} vaultId={vault.id} />
        ) : (
          <SignersTab vault={vault} receiving={receiving.status === 'known' ? receiving.value.address : undefined} onRemove={onRemove} />
        )}
      </div>
    </section>
  );
}
