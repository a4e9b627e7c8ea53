import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../api/error_text';
import { useProposals } from '../../api/proposals';
import { describeError, trace } from '../../api/trace';
import { removeVault, useVaults } from '../../api/vaults';
import { ConfirmDialog } from '../../components/confirm_dialog';
import { ImportDialog } from '../../dialogs/import_dialog';
import { ReceiveDialog } from '../../dialogs/receive_dialog';
import { RenameDialog } from '../../dialogs/rename_dialog';
import { t } from '../../i18n/i18n';
import { useNotify } from '../../shell/notice_context';
import { VaultList } from './vault_list';
import { VaultPage } from './vault_page';

type Open = 'import' | 'receive' | 'rename' | 'remove' | null;

type Props = {
  // Which vault is shown is the shell's: it remembers it and tells the core.
  selectedId: string | null;
  onSelect: (vaultId: string | null) => void;
};

// The main area: the list, or the selected vault, with the dialogs that hang off them.
export function VaultsScreen({ selectedId, onSelect }: Props) {
  const state = useVaults();
  const proposals = useProposals();
  const notify = useNotify();
  const [open, setOpen] = useState<Open>(null);
  const vaults = state.status === 'known' ? state.vaults : [];
  // A vault removed (here or by the core) takes its page with it.
  const selected = vaults.find((v) => v.id === selectedId);
  const close = () => setOpen(null);
  // Removal answers later; by then the user may have gone to another vault, which stays.
  const shownId = useRef(selectedId);
  useEffect(() => {
    shownId.current = selectedId;
  }, [selectedId]);

  return (
    <>
      {selected ? (
        <VaultPage
          key={selected.id}
          vault={selected}
          proposals={proposals}
          onBack={() => onSelect(null)}
          onRename={() => setOpen('rename')}
          onReceive={() => setOpen('receive')}
          onRemove={() => setOpen('remove')}
        />
      ) : (
        <VaultList
          state={state}
          proposals={proposals.status === 'known' ? proposals.value : undefined}
          onSelect={onSelect}
          onImport={() => setOpen('import')}
        />
      )}
      {open === 'import' && (
        <ImportDialog
          knownIds={vaults.map((v) => v.id)}
          onClose={close}
          onImported={(vault) => {
            close();
            onSelect(vault.id);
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
              () => {
                if (shownId.current === id) onSelect(null);
              },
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
