import { call } from '../api/client';
import type { ChainFamily } from '../api/networks';
import { parseVaults, type Vault } from '../api/vaults';
import { t } from '../i18n/i18n';
import { importErrorText } from './import_error';

// The multisig to import: the network chosen and the address as typed (trimmed).
export type ImportTarget = { chain: ChainFamily; networkId: string; address: string };

export type Failure = { ok: false; error: string };
export type ImportOutcome = { ok: true; vault: Vault } | Failure;
// `receiving` is where the vault takes deposits: on Squads not the multisig address itself.
export type LookupOutcome = { ok: true; vault: Vault; receiving: string } | Failure;

type Ask = (op: string, args: object) => Promise<unknown>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

const readVault = (reply: unknown): Vault | undefined => parseVaults([reply])?.[0];

const failed = (error: unknown): Failure => ({ ok: false, error: importErrorText(error) });

// The core keeps an existing record as it is, so a vault already in the list must be caught here
// and not reported as imported.
function checked(vault: Vault | undefined, known: boolean, knownIds: readonly string[]): ImportOutcome {
  if (!vault) return failed(new Error('malformed vault in the reply'));
  if (known || knownIds.includes(vault.id)) return { ok: false, error: t('alreadyImported') };
  return { ok: true, vault };
}

// First step: what the chain says about the address; nothing is saved.
export async function lookUpVault(target: ImportTarget, knownIds: readonly string[], ask: Ask = call): Promise<LookupOutcome> {
  let reply: unknown;
  try {
    reply = await ask('vaults.lookup', target);
  } catch (error) {
    return failed(error);
  }
  const outcome = checked(readVault(reply), isObject(reply) && reply.known === true, knownIds);
  if (!outcome.ok) return outcome;
  const receiving = isObject(reply) && typeof reply.receivingAddress === 'string' ? reply.receivingAddress : '';
  return { ...outcome, receiving: receiving || outcome.vault.address };
}

// Second step: save it under the typed name, or the chain family's default name when none was
// typed (spaces alone count as none).
export async function importLookedUp(
  target: ImportTarget,
  typedName: string,
  knownIds: readonly string[],
  ask: Ask = call,
): Promise<ImportOutcome> {
  const name = typedName.trim();
  let reply: unknown;
  try {
    reply = await ask('vaults.import', name ? { ...target, name } : target);
  } catch (error) {
    return failed(error);
  }
  return checked(readVault(reply), false, knownIds);
}
