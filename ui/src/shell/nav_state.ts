// Which main screen is shown and which sidebar entry is highlighted. The vault pages live under
// the "vaults" screen; a vault is shown only while it is in the list.

export type Screen = 'vaults' | 'settings' | 'book' | 'devices';

export type ActiveItem =
  | { readonly item: 'vaults' | 'settings' | 'book' | 'devices' }
  | { readonly item: 'vault'; readonly vaultId: string };

// Settings, the address book and Devices are active by their screen; on the vaults screen the
// Vaults item while the list is shown, else the open vault's entry.
export function activeItem(screen: Screen, shownVaultId: string | null): ActiveItem {
  if (screen !== 'vaults') return { item: screen };
  return shownVaultId === null ? { item: 'vaults' } : { item: 'vault', vaultId: shownVaultId };
}

export const isActive = (active: ActiveItem, item: ActiveItem['item'], vaultId?: string): boolean =>
  active.item === item && (active.item !== 'vault' || active.vaultId === vaultId);

// The chosen vault counts only while it is listed: a removed vault takes its page with it, and one
// just imported opens as soon as the list holds it. Until the list is known nothing is shown.
export function shownVaultId(chosen: string | null, listedIds: readonly string[] | undefined): string | null {
  if (chosen === null || listedIds === undefined) return null;
  return listedIds.includes(chosen) ? chosen : null;
}
