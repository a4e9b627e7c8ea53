import { useId, useRef, useState, type FormEvent } from 'react';
import { call } from '../api/client';
import { errorText } from '../api/error_text';
import type { ChainFamily } from '../api/networks';
import { proposeSignerChange, type SignerChangeOperation } from '../api/proposals';
import { describeError, trace } from '../api/trace';
import type { Vault } from '../api/vaults';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';

// How many signers the vault has once the change executes: the threshold cannot pass that.
export function thresholdLimit(operation: SignerChangeOperation, signers: number): number {
  if (operation === 'add') return signers + 1;
  if (operation === 'remove') return Math.max(0, signers - 1);
  return signers;
}

// The threshold kept from an earlier choice, brought within what the operation allows.
export const limitThreshold = (chosen: number, limit: number) => Math.max(1, Math.min(chosen, limit));

export function canCreate(form: {
  operation: SignerChangeOperation;
  address: string;
  newThreshold: number;
  current: number;
  limit: number;
  busy: boolean;
}): boolean {
  if (form.busy || form.limit < 1) return false;
  if (form.operation === 'threshold' && form.newThreshold === form.current) return false;
  if (form.operation === 'add' && form.address.trim() === '') return false;
  return true;
}

const firstLine = (text: string) => text.split('\n')[0];

// The connected Ledger's account for the family, shown on the device for the user to confirm.
async function ledgerAddress(family: ChainFamily): Promise<string> {
  const reply = await call('devices.address', { family });
  if (typeof reply !== 'object' || reply === null || typeof (reply as { address?: unknown }).address !== 'string') {
    throw new Error('malformed address in the reply');
  }
  return (reply as { address: string }).address;
}

type Props = {
  // As just read from chain: the change is built against these signers.
  vault: Vault;
  onClose: () => void;
};

export function SignerChangeDialog({ vault, onClose }: Props) {
  const signers = vault.signers.length;
  const [operation, setOperation] = useState<SignerChangeOperation>('add');
  const [address, setAddress] = useState('');
  const [remove, setRemove] = useState(vault.signers[0]?.address ?? '');
  const [chosen, setChosen] = useState(vault.threshold);
  const [busy, setBusy] = useState<'ledger' | 'create' | null>(null);
  const busyRef = useRef(false);
  const [error, setError] = useState('');
  const ids = { operation: useId(), address: useId(), remove: useId(), threshold: useId(), error: useId() };

  const limit = thresholdLimit(operation, signers);
  const newThreshold = limitThreshold(chosen, limit);
  const ready = canCreate({ operation, address, newThreshold, current: vault.threshold, limit, busy: busy !== null });

  const start = (kind: 'ledger' | 'create') => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setBusy(kind);
    setError('');
    return true;
  };
  const finish = () => {
    busyRef.current = false;
    setBusy(null);
  };

  const fromLedger = () => {
    if (!start('ledger')) return;
    ledgerAddress(vault.chain)
      .then(setAddress, (err: unknown) => {
        trace(`devices.address failed: ${describeError(err)}`);
        setError(firstLine(errorText(err)));
      })
      .finally(finish);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || !start('create')) return;
    proposeSignerChange({
      vaultId: vault.id,
      operation,
      ...(operation === 'add' ? { address: address.trim() } : {}),
      ...(operation === 'remove' ? { remove } : {}),
      newThreshold,
    }).then(
      () => {
        finish();
        onClose();
      },
      (err: unknown) => {
        finish();
        setError(firstLine(errorText(err)));
      },
    );
  };

  // Closing while the proposal is being built would hide whether it was made.
  const close = () => {
    if (busy !== 'create') onClose();
  };

  return (
    <DialogShell title={t('proposeSignerChange')} onEscape={close} onOutsideClick={close} testId="signer-change-dialog">
      <form className="pv-form" onSubmit={submit} aria-busy={busy !== null}>
        <label className="pv-field" htmlFor={ids.operation}>
          <span className="pv-field-label">{t('operation')}</span>
          <select
            id={ids.operation}
            className="pv-input"
            value={operation}
            disabled={busy !== null}
            onChange={(e) => setOperation(e.target.value as SignerChangeOperation)}
          >
            <option value="add">{t('opAdd')}</option>
            <option value="remove" disabled={signers <= 1}>
              {t('opRemove')}
            </option>
            <option value="threshold">{t('opThreshold')}</option>
          </select>
        </label>

        {operation === 'add' && (
          <div className="pv-field">
            <label className="pv-field-label" htmlFor={ids.address}>
              {t('newSignerAddress')}
            </label>
            <div className="pv-input-row">
              <input
                id={ids.address}
                className="pv-input pv-mono"
                value={address}
                placeholder={t('signerAddress')}
                spellCheck={false}
                autoComplete="off"
                disabled={busy !== null}
                onChange={(e) => setAddress(e.target.value)}
              />
              <button type="button" className="pv-button" disabled={busy !== null} onClick={fromLedger}>
                {busy === 'ledger' ? t('confirmAddressLedger') : t('fromLedger')}
              </button>
            </div>
          </div>
        )}

        {operation === 'remove' && (
          <label className="pv-field" htmlFor={ids.remove}>
            <span className="pv-field-label">{t('signerToRemove')}</span>
            <select
              id={ids.remove}
              className="pv-input pv-mono"
              value={remove}
              disabled={busy !== null}
              onChange={(e) => setRemove(e.target.value)}
            >
              {vault.signers.map((s) => (
                <option key={s.address} value={s.address}>
                  {s.label ? `${s.label} — ${s.address}` : s.address}
                </option>
              ))}
            </select>
          </label>
        )}

        <label className="pv-field" htmlFor={ids.threshold}>
          <span className="pv-field-label">{t('newThresholdCurrently', { t: vault.threshold, n: signers })}</span>
          <select
            id={ids.threshold}
            className="pv-input pv-num"
            value={newThreshold}
            disabled={busy !== null || limit < 1}
            onChange={(e) => setChosen(Number(e.target.value))}
          >
            {Array.from({ length: limit }, (_, i) => i + 1).map((k) => (
              <option key={k} value={k}>
                {t('thresholdChoice', { k, n: limit })}
              </option>
            ))}
          </select>
        </label>

        {vault.chain === 'tron' && (
          <p className="pv-alert pv-alert-warning" data-testid="tron-owner-warning">
            {t('tronOwnerWarn')}
          </p>
        )}

        <p id={ids.error} className="pv-danger pv-form-error" role="alert">
          {error}
        </p>
        <div className="pv-dialog-actions">
          <button type="button" className="pv-button" disabled={busy === 'create'} onClick={onClose}>
            {t('cancel')}
          </button>
          <button type="submit" className="pv-button pv-button-primary" disabled={!ready}>
            {busy === 'create' ? t('creatingProposal') : t('createProposal')}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
