import { useRef } from 'react';
import { errorText } from '../api/error_text';
import type { Vault } from '../api/vaults';
import { AddressDisplay } from '../components/address_display';
import { DialogShell } from '../components/dialog_shell';
import { useCopy } from '../components/use_copy';
import { t } from '../i18n/i18n';
import { useReceiving } from '../screens/vaults/use_receiving';

type Props = { vault: Vault; onClose: () => void };

export function ReceiveDialog({ vault, onClose }: Props) {
  const receiving = useReceiving(vault.id);
  const copy = useCopy();
  const closeRef = useRef<HTMLButtonElement>(null);
  const address = receiving.status === 'known' ? receiving.value.address : undefined;
  return (
    <DialogShell title={`${t('receive')} — ${vault.name}`} onEscape={onClose} onOutsideClick={onClose} initialFocus={closeRef}>
      <div className="pv-receive">
        {receiving.status === 'known' ? (
          <>
            <img className="pv-qr" src={receiving.value.qr} width={200} alt="Vault address QR" />
            <AddressDisplay address={receiving.value.address} tone="vault" className="pv-receive-address" />
          </>
        ) : receiving.status === 'failed' ? (
          <p className="pv-danger">{errorText(receiving.error)}</p>
        ) : (
          <div className="pv-qr pv-qr-placeholder" aria-busy="true" />
        )}
        <p className="pv-dialog-text">{t('receiveHint')}</p>
      </div>
      <div className="pv-dialog-actions">
        <button type="button" className="pv-button" disabled={address === undefined} onClick={() => address && copy(address)}>
          {t('copyAddress')}
        </button>
        <button ref={closeRef} type="button" className="pv-button pv-button-primary" onClick={onClose}>
          {t('close')}
        </button>
      </div>
    </DialogShell>
  );
}
