import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { on } from '../../api/client';
import { errorText } from '../../api/error_text';
import { isTestnet, vaultSubtitle } from '../../api/networks';
import { prepareSignerChange, proposalsOf, useRefreshingSigners, type ProposalsSnapshot } from '../../api/proposals';
import type { CoreState } from '../../api/use_core_state';
import type { Vault } from '../../api/vaults';
import { Pill } from '../../components/pill';
import { SignerChangeDialog } from '../../dialogs/signer_change_dialog';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';
import { AssetsTab } from './assets_tab';
import { HistoryTab } from './history_tab';
import { QueueTab } from './queue_tab';
import { SignersTab } from './signers_tab';
import { totalUsdText, useBalances } from './use_balances';
import { useReceiving } from './use_receiving';

type Tab = 'queue' | 'assets' | 'history' | 'signers';
const TABS: readonly Tab[] = ['queue', 'assets', 'history', 'signers'];

type Props = {
  vault: Vault;
  proposals: CoreState<ProposalsSnapshot>;
  onBack: () => void;
  onRename: () => void;
  onReceive: () => void;
  onRemove: () => void;
};

// Mounted once per vault (keyed by its id), so the tab, the balances and an open signer-change
// dialog all go when another vault is chosen.
export function VaultPage({ vault, proposals, onBack, onRename, onReceive, onRemove }: Props) {
  const notify = useNotify();
  const [tab, setTab] = useState<Tab>('queue');
  const receiving = useReceiving(vault.id);
  const tabRefs = useRef<Partial<Record<Tab, HTMLButtonElement | null>>>({});
  const mine = proposalsOf(proposals.status === 'known' ? proposals.value : undefined, vault.id);

  // Balances are read on opening, each time the Assets tab is chosen, and whenever a proposal of
  // this vault has executed (funds moved).
  const [reads, setReads] = useState(0);
  const executed = proposals.status === 'known' ? mine.history.filter((p) => p.state === 'executed').length : undefined;
  const lastExecuted = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (executed === undefined) return;
    if (lastExecuted.current !== undefined && lastExecuted.current !== executed) setReads((n) => n + 1);
    lastExecuted.current = executed;
  }, [executed]);
  // And when the tracked tokens change: the core says so whenever the custom list is stored.
  useEffect(() => on('state.tokens', () => setReads((n) => n + 1)), []);
  const balances = useBalances(vault.id, reads);
  const total = balances.status === 'known' ? totalUsdText(balances.value) : null;

  const choose = (next: Tab) => {
    if (next === 'assets' && tab !== 'assets') setReads((n) => n + 1);
    setTab(next);
  };

  // Arrow keys move between tabs, as in any tab strip.
  const onTabKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = TABS[(TABS.indexOf(tab) + step + TABS.length) % TABS.length];
    choose(next);
    tabRefs.current[next]?.focus();
  };

  // The signer change starts from the signers as the chain has them now, never from a list that
  // may be stale; the core opens the way only if this vault is still the one shown.
  const refreshingFor = useRefreshingSigners();
  const [preparing, setPreparing] = useState(false);
  const preparingRef = useRef(false);
  const [signerVault, setSignerVault] = useState<Vault | null>(null);
  const refreshing = preparing || refreshingFor === vault.id;
  const proposeChange = () => {
    if (preparingRef.current || refreshing) return;
    preparingRef.current = true;
    setPreparing(true);
    prepareSignerChange(vault.id)
      .then(
        (start) => {
          if (start.open) setSignerVault(start.vault);
        },
        // The core has written the failure to the trace log already.
        (error: unknown) => notify(errorText(error)),
      )
      .finally(() => {
        preparingRef.current = false;
        setPreparing(false);
      });
  };

  const label = (id: Tab) => (id === 'queue' && mine.open > 0 ? `${t('queue')} (${mine.open})` : t(id));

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
          {total !== null && (
            <p className="pv-vault-total pv-num" data-testid="vault-total-usd">
              {total}
            </p>
          )}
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
            onClick={() => choose(id)}
          >
            {label(id)}
          </button>
        ))}
      </div>
      <div className="pv-card pv-list-card" role="tabpanel" id={`pv-panel-${tab}`} aria-labelledby={`pv-tab-${tab}`}>
        {(tab === 'queue' || tab === 'history') && proposals.status === 'failed' ? (
          <p className="pv-list-empty pv-danger">{errorText(proposals.error)}</p>
        ) : (tab === 'queue' || tab === 'history') && proposals.status === 'pending' ? (
          <p className="pv-list-empty" aria-busy="true">
            {'\u00a0'}
          </p>
        ) : tab === 'queue' ? (
          <QueueTab vault={vault} proposals={mine} />
        ) : tab === 'history' ? (
          <HistoryTab history={mine.history} />
        ) : tab === 'assets' ? (
          <AssetsTab balances={balances} />
        ) : (
          <SignersTab
            vault={vault}
            receiving={receiving.status === 'known' ? receiving.value.address : undefined}
            onRemove={onRemove}
            onProposeChange={proposeChange}
            refreshing={refreshing}
          />
        )}
      </div>
      {signerVault && <SignerChangeDialog vault={signerVault} onClose={() => setSignerVault(null)} />}
    </section>
  );
}
