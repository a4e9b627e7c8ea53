import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { FAMILY_LABEL, networkGroups, networkKey, NETWORKS, plainName, type Network } from '../api/networks';
import type { Vault } from '../api/vaults';
import { AddressDisplay } from '../components/address_display';
import { DialogShell } from '../components/dialog_shell';
import { Pill } from '../components/pill';
import { t } from '../i18n/i18n';
import { importLookedUp, lookUpVault, type Failure, type ImportTarget } from './import_lookup';
import { NAME_MAX } from './rename_dialog';

type Props = {
  // The ids already in the list: the core keeps an existing record as it is, so a second import
  // of the same vault must be told apart here.
  knownIds: readonly string[];
  onClose: () => void;
  onImported: (vault: Vault) => void;
};

// First the address is looked up on chain; the second step shows what the chain answered, so
// the user checks the signers and threshold before the vault is saved.
type Step =
  | { step: 'address' }
  | { step: 'confirm'; target: ImportTarget; network: Network; vault: Vault; receiving: string };

const isFailure = (outcome: { ok: boolean }): outcome is Failure => !outcome.ok;

const label = (n: Network) => `${plainName(n)} · ${FAMILY_LABEL[n.chain]}${n.testnet ? ` — ${t('testnetBadge')}` : ''}`;

export function ImportDialog({ knownIds, onClose, onImported }: Props) {
  const { mainnets, testnets } = networkGroups();
  const [key, setKey] = useState(networkKey(mainnets[0].chain, mainnets[0].networkId));
  const [address, setAddress] = useState('');
  const [name, setName] = useState('');
  const [step, setStep] = useState<Step>({ step: 'address' });
  const [busy, setBusy] = useState<'reading' | 'importing' | null>(null);
  const [error, setError] = useState('');
  const ids = { network: useId(), address: useId(), name: useId(), error: useId() };
  const busyRef = useRef(false);
  const addressRef = useRef<HTMLInputElement>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Each step change puts the focus where the user types next; the opening focus is the shell's.
  const focusedStep = useRef(step.step);
  useEffect(() => {
    if (focusedStep.current === step.step) return;
    focusedStep.current = step.step;
    (step.step === 'confirm' ? nameRef : addressRef).current?.focus();
  }, [step.step]);

  const close = () => {
    if (!busyRef.current) onClose();
  };

  const run = <T extends { ok: true }>(kind: 'reading' | 'importing', work: () => Promise<T | Failure>, done: (result: T) => void) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(kind);
    setError('');
    void work()
      .then((outcome) => {
        if (isFailure(outcome)) {
          if (live.current) setError(outcome.error);
        } else done(outcome);
      })
      .finally(() => {
        busyRef.current = false;
        if (live.current) setBusy(null);
      });
  };

  const lookUp = (e: FormEvent) => {
    e.preventDefault();
    const network = NETWORKS.find((n) => networkKey(n.chain, n.networkId) === key);
    const trimmed = address.trim();
    if (!network || !trimmed) return;
    const target: ImportTarget = { chain: network.chain, networkId: network.networkId, address: trimmed };
    run('reading', () => lookUpVault(target, knownIds), ({ vault, receiving }) => {
      if (live.current) setStep({ step: 'confirm', target, network, vault, receiving });
    });
  };

  const confirm = (e: FormEvent) => {
    e.preventDefault();
    if (step.step !== 'confirm') return;
    // The vault is saved even if the dialog went away meanwhile, so the shell still selects it.
    run('importing', () => importLookedUp(step.target, name, knownIds), ({ vault }) => onImported(vault));
  };

  const back = () => {
    if (busyRef.current) return;
    setError('');
    setStep({ step: 'address' });
  };

  const errorLine = (
    <p id={ids.error} className="pv-danger pv-form-error" role="alert">
      {error}
    </p>
  );

  return (
    <DialogShell title={t('importVault')} onEscape={close} onOutsideClick={close} testId="import-dialog">
      {step.step === 'address' ? (
        <form className="pv-form" onSubmit={lookUp} aria-busy={busy !== null}>
          <label className="pv-field" htmlFor={ids.network}>
            <span className="pv-field-label">{t('network')}</span>
            <select id={ids.network} className="pv-input" value={key} disabled={busy !== null} onChange={(e) => setKey(e.target.value)}>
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
              ref={addressRef}
              id={ids.address}
              className="pv-input pv-mono"
              value={address}
              placeholder={t('multisigAddress')}
              spellCheck={false}
              autoComplete="off"
              disabled={busy !== null}
              aria-invalid={error ? true : undefined}
              aria-describedby={error ? ids.error : undefined}
              onChange={(e) => setAddress(e.target.value)}
            />
          </label>
          {errorLine}
          <div className="pv-dialog-actions">
            <button type="button" className="pv-button" disabled={busy !== null} onClick={onClose}>
              {t('cancel')}
            </button>
            <button type="submit" className="pv-button pv-button-primary" disabled={busy !== null || !address.trim()}>
              {busy === 'reading' ? t('readingChain') : t('lookUp')}
            </button>
          </div>
        </form>
      ) : (
        <form className="pv-form" onSubmit={confirm} aria-busy={busy !== null}>
          <dl className="pv-import-facts" data-testid="import-found">
            <div>
              <dt className="pv-field-label">{t('network')}</dt>
              <dd className="pv-import-network">
                <span>{`${plainName(step.network)} · ${FAMILY_LABEL[step.network.chain]}`}</span>
                {step.network.testnet && <Pill kind="testnet" />}
              </dd>
            </div>
            <div>
              <dt className="pv-field-label">{t('address')}</dt>
              <dd>
                <AddressDisplay address={step.receiving} tone="vault" />
              </dd>
            </div>
            {/* On Squads the deposit address above is derived from the multisig account. */}
            {step.receiving !== step.vault.address && (
              <div>
                <dt className="pv-field-label">{t('multisigAddress')}</dt>
                <dd>
                  <AddressDisplay address={step.vault.address} tone="vault" />
                </dd>
              </div>
            )}
            <div>
              <dt className="pv-field-label">{t('threshold')}</dt>
              <dd className="pv-num pv-import-threshold">
                {t('signersOf', { t: step.vault.threshold, n: step.vault.signers.length })}
              </dd>
            </div>
            <div>
              <dt className="pv-field-label">{t('signers')}</dt>
              <dd>
                <ul className="pv-import-signers">
                  {step.vault.signers.map((s) => (
                    <li key={s.address} className="pv-mono pv-break">
                      {s.address}
                    </li>
                  ))}
                </ul>
              </dd>
            </div>
          </dl>
          <label className="pv-field" htmlFor={ids.name}>
            <span className="pv-field-label">{t('name')}</span>
            <input
              ref={nameRef}
              id={ids.name}
              className="pv-input"
              value={name}
              maxLength={NAME_MAX}
              placeholder={t('namePlaceholder')}
              disabled={busy !== null}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          {errorLine}
          <div className="pv-dialog-actions">
            <button type="button" className="pv-button" disabled={busy !== null} onClick={back}>
              {t('back')}
            </button>
            <button type="submit" className="pv-button pv-button-primary" disabled={busy !== null}>
              {t('importVault')}
            </button>
          </div>
        </form>
      )}
    </DialogShell>
  );
}
