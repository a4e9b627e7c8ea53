import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/error_text';
import { describeError, trace } from '../../api/trace';
import { lastShownVault, removeVault, showVault, useVaults } from '../../api/vaults';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { ImportDialog } from '../../dialogs/import_dialog';
import { ReceiveDialog } from '../../dialogs/receive_dialog';
import { RenameDialog } from '../../dialogs/rename_dialog';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';
import { VaultList } from './vault_list';
import { VaultPage } from './vault_page';

type Open = 'import' | 'receive' | 'rename' | 'remove' | null;

// The main area: the list, or the selected vault, with the dialogs that hang off them.
// `listRequests` grows each time the sidebar's Vaults item is chosen: back to the list.
export function VaultsScreen({ listRequests = 0 }: { listRequests?: number }) {
  const state = useVaults();
  const notify = useNotify();
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const vaults = state.status === 'known' ? state.vaults : [];
  // A vault removed (here or by the core) takes its page with it.
  const selected = vaults.find((v) => v.id === selectedId);
  const close = () => setOpen(null);
  useEffect(() => {
    if (listRequests > 0) setSelectedId(null);
  }, [listRequests]);

  // Once the list is known: open the vault shown last, if it is still listed (the core says).
  const restored = useRef(false);
  const known = state.status === 'known';
  useEffect(() => {
    if (!known || restored.current) return;
    restored.current = true;
    lastShownVault().then(
      (id) => setSelectedId((current) => current ?? id),
      (error: unknown) => trace(`vaults.lastShown failed: ${describeError(error)}`),
    );
  }, [known]);
  // Remembers what is shown; a failure only loses the reopening at the next start.
  useEffect(() => {
    if (!restored.current) return;
    showVault(selected ? selected.id : null).catch((error: unknown) =>
      trace(`vaults.show failed: ${describeError(error)}`),
    );
  }, [selected?.id]);

  return (
    <>
      {selected ? (
        <VaultPage
          key={selected.id}
          vault={selected}
          onBack={() => setSelectedId(null)}
          onRename={() => setOpen('rename')}
          onReceive={() => setOpen('receive')}
          onRemove={() => setOpen('remove')}
        />
      ) : (
        <VaultList state={state} onSelect={setSelectedId} onImport={() => setOpen('import')} />
      )}
      {open === 'import' && (
        <ImportDialog
          knownIds={vaults.map((v) => v.id)}
          onClose={close}
          onImported={(vault) => {
            close();
            setSelectedId(vault.id);
          }}
        />
      )}
      {selected && open === 'receive' && <ReceiveDialog vault={selected} onClose={close} />}
      {selected && open === 'rename' && <RenameDialog key={selected.id} vault={selected} onClose={close} />}
      {selected && open === 'remove' && (
        <ConfirmDialog
          key={selected.id}
          message={t('confirmRemoveVault', { name: selected.name })}
          confirmLabel={t('removeVault')}
          onClose={close}
          onConfirm={() => {
            const id = selected.id;
            removeVault(id).then(
              () => setSelectedId((current) => (current === id ? null : current)),
              (error: unknown) => {
                trace(`vaults.remove failed ${id}: ${describeError(error)}`);
                notify(errorText(error));
              },
            );
          }}
        />
      )}
    </>
  );
}
