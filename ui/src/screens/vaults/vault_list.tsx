import { isTestnet, vaultSubtitle } from '../../api/networks';
import { proposalsOf, type ProposalsSnapshot } from '../../api/proposals';
import type { VaultsState } from '../../api/vaults';
import { errorText } from '../../api/error_text';
import { Pill } from '../../components/pill';
import { t } from '../../i18n/i18n';
import { ChainIcon } from './chain_icon';

type Props = {
  state: VaultsState;
  proposals?: ProposalsSnapshot;
  onSelect: (vaultId: string) => void;
  onImport: () => void;
};

export function VaultList({ state, proposals, onSelect, onImport }: Props) {
  const vaults = state.status === 'known' ? state.vaults : [];
  return (
    <section className="pv-screen" aria-labelledby="pv-vaults-heading">
      <header className="pv-screen-header">
        <div className="pv-screen-title">
          <h2 id="pv-vaults-heading">{t('vaults')}</h2>
          <p className="pv-muted">{state.status === 'known' ? t('vaultCount', { n: vaults.length }) : '\u00a0'}</p>
        </div>
        <div className="pv-screen-actions">
          <button type="button" className="pv-button pv-button-primary" onClick={onImport}>
            {t('import')}
          </button>
        </div>
      </header>
      {/* Nothing until the list is known, so an empty card never flashes before the rows. */}
      {state.status !== 'pending' && (
      <div className="pv-card pv-list-card">
        {state.status === 'failed' && <p className="pv-list-empty pv-danger">{errorText(state.error)}</p>}
        {state.status === 'known' && vaults.length === 0 && <p className="pv-list-empty pv-muted">{t('emptyVaults')}</p>}
        {vaults.length > 0 && (
          <ul className="pv-list">
            {vaults.map((v) => (
              <li key={v.id}>
                <button type="button" className="pv-list-row" onClick={() => onSelect(v.id)}>
                  <ChainIcon chain={v.chain} size={26} />
                  <span className="pv-list-main">
                    <span className="pv-list-title">
                      <span className="pv-ellipsis">{v.name}</span>
                      {isTestnet(v.chain, v.networkId) && <Pill kind="testnet" />}
                    </span>
                    <span className="pv-list-sub pv-muted">
                      {vaultSubtitle(v.chain, v.networkId)} · {t('signersOf', { t: v.threshold, n: v.signers.length })}
                    </span>
                  </span>
                  {proposalsOf(proposals, v.id).open > 0 && (
                    <span data-testid="pending-pill">
                      <Pill kind="pending">{t('pendingN', { n: proposalsOf(proposals, v.id).open })}</Pill>
                    </span>
                  )}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      )}
    </section>
  );
}
