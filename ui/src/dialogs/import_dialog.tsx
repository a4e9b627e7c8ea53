import { useId, useRef, useState, type FormEvent } from 'react';
import { networkGroups, networkKey, NETWORKS, FAMILY_LABEL, plainName, type Network } from '../api/networks';
import { importVault, type Vault } from '../api/vaults';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';
import { importErrorText } from './import_error';
import { NAME_MAX } from './rename_dialog';

type Props = {
  // The ids already in the list: the core keeps an existing record as it is, so a second import
  // of the same vault must be told apart here.
  knownIds: readonly string[];
  onClose: () => void;
  onImported: (vault: Vault) => void;
};

const label = (n: Network) => `${plainName(n)} · ${FAMILY_LABEL[n.chain]}${n.testnet ? ` — ${t('testnetBadge')}` : ''}`;

export function ImportDialog({ knownIds, onClose, onImported }: Props) {
  const { mainnets, testnets } = networkGroups();
  const [key, setKey] = useState(networkKey(mainnets[0].chain, mainnets[0].networkId));
  const [address, setAddress] = useState('');
  const [name, setName] = useState('');
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  const ids = { network: useId(), address: useId(), name: useId(), error: useId() };
  const readingRef = useRef(false);

  const close = () => {
    if (!readingRef.current) onClose();
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const network = NETWORKS.find((n) => networkKey(n.chain, n.networkId) === key);
    const trimmed = address.trim();
    if (!network || !trimmed || readingRef.current) return;
    readingRef.current = true;
    setReading(true);
    setError('');
    const typedName = name.trim();
    importVault({ chain: network.chain, networkId: network.networkId, address: trimmed, ...(typedName ? { name: typedName } : {}) })
      .then(
        (vault) => {
          if (knownIds.includes(vault.id)) setError(t('alreadyImported'));
          else onImported(vault);
        },
        (err: unknown) => setError(importErrorText(err)),
      )
      .finally(() => {
        readingRef.current = false;
        setReading(false);
      });
  };

  return (
    <DialogShell title={t('importVault')} onEscape={close} onOutsideClick={close}>
      <form className="pv-form" onSubmit={submit} aria-busy={reading}>
        <label className="pv-field" htmlFor={ids.network}>
          <span className="pv-field-label">{t('network')}</span>
          <select id={ids.network} className="pv-input" value={key} disabled={reading} onChange={(e) => setKey(e.target.value)}>
            <optgroup label={t('mainnets')}>
              {mainnets.map((n) => (
                <option key={networkKey(n.chain, n.networkId)} value={networkKey(n.chain, n.networkId)}>
                  {label(n)}
                </option>
              ))}
            </optgroup>
            <optgroup label={t('testnets')}>
              {testnets.map((n) => (
                <option key={networkKey(n.chain, n.networkId)} value={networkKey(n.chain, n.networkId)}>
                  {label(n)}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        <label className="pv-field" htmlFor={ids.address}>
          <span className="pv-field-label">{t('multisigAddress')}</span>
          <input
            id={ids.address}
            className="pv-input pv-mono"
            value={address}
            placeholder={t('multisigAddress')}
            spellCheck={false}
            autoComplete="off"
            disabled={reading}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? ids.error : undefined}
            onChange={(e) => setAddress(e.target.value)}
          />
        </label>
        <label className="pv-field" htmlFor={ids.name}>
          <span className="pv-field-label">{t('name')}</span>
          <input
            id={ids.name}
            className="pv-input"
            value={name}
            maxLength={NAME_MAX}
            placeholder={t('namePlaceholder')}
            disabled={reading}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <p id={ids.error} className="pv-danger pv-form-error" role="alert">
          {error}
        </p>
        <div className="pv-dialog-actions">
          <button type="button" className="pv-button" disabled={reading} onClick={onClose}>
            {t('cancel')}
          </button>
          <button type="submit" className="pv-button pv-button-primary" disabled={reading || !address.trim()}>
            {reading ? t('readingChain') : t('importVault')}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
