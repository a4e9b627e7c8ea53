import { useId, useState, type FormEvent } from 'react';
import { errorText } from '../api/error_text';
import { renameVault, type Vault } from '../api/vaults';
import { DialogShell } from '../components/dialog_shell';
import { t } from '../i18n/i18n';

export const NAME_MAX = 40;

type Props = { vault: Vault; onClose: () => void };

export function RenameDialog({ vault, onClose }: Props) {
  const [name, setName] = useState(vault.name.slice(0, NAME_MAX));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const inputId = useId();
  const trimmed = name.trim();

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!trimmed || busy) return;
    setBusy(true);
    setError('');
    renameVault(vault.id, trimmed).then(onClose, (err: unknown) => {
      setBusy(false);
      setError(errorText(err));
    });
  };

  return (
    <DialogShell title={t('rename')} onEscape={onClose} onOutsideClick={onClose}>
      <form className="pv-form" onSubmit={submit}>
        <label className="pv-field" htmlFor={inputId}>
          <span className="pv-field-label">{t('name')}</span>
          <input id={inputId} className="pv-input" value={name} maxLength={NAME_MAX} onChange={(e) => setName(e.target.value)} />
        </label>
        {error && <p className="pv-danger" role="alert">{error}</p>}
        <div className="pv-dialog-actions">
          <button type="button" className="pv-button" onClick={onClose}>
            {t('cancel')}
          </button>
          <button type="submit" className="pv-button pv-button-primary" disabled={!trimmed || busy}>
            {t('save')}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
