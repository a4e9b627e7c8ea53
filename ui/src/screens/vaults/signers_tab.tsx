import type { Vault } from '../../api/vaults';
import { AddressDisplay } from '../../components/address_display';
import { Pill } from '../../components/pill';
import { useCopy } from '../../components/use_copy';
import { t } from '../../i18n/i18n';

type Props = {
  vault: Vault;
  // Where the vault receives; differs from its address on Squads, where the multisig account
  // must never be funded.
  receiving?: string;
  onRemove: () => void;
  onProposeChange: () => void;
  // The signers are being read from chain for a change; the button waits for that.
  refreshing: boolean;
};

export function SignersTab({ vault, receiving, onRemove, onProposeChange, refreshing }: Props) {
  const copy = useCopy();
  return (
    <ul className="pv-list" aria-label={t('signers')}>
      {vault.signers.map((s) => (
        <li key={s.address} className="pv-list-item">
          <span className="pv-list-main">
            <span className="pv-list-title">{s.label ?? t('signerFallback')}</span>
            <span className="pv-mono pv-break">{s.address}</span>
          </span>
          <Pill kind="neutral">{t('signerRole')}</Pill>
        </li>
      ))}
      {receiving !== undefined && receiving !== vault.address && (
        <li className="pv-list-item" data-testid="multisig-address-row">
          <span className="pv-list-main">
            <span className="pv-list-title">{t('multisigAddress')}</span>
            <AddressDisplay address={vault.address} tone="vault" />
            <span className="pv-list-sub pv-muted">{t('multisigAddressHint')}</span>
          </span>
          <button type="button" className="pv-button" onClick={() => copy(vault.address)}>
            {t('copyAddress')}
          </button>
        </li>
      )}
      <li className="pv-list-item" data-testid="signer-change-row">
        <span className="pv-list-main pv-muted">{t('signerChangeHint')}</span>
        <button type="button" className="pv-button" disabled={refreshing} onClick={onProposeChange}>
          {refreshing ? t('syncing') : t('proposeChange')}
        </button>
      </li>
      <li className="pv-list-item">
        <span className="pv-list-main pv-muted">{t('removeVaultHint')}</span>
        <button type="button" className="pv-button pv-button-danger" onClick={onRemove}>
          {t('removeVault')}
        </button>
      </li>
    </ul>
  );
}
