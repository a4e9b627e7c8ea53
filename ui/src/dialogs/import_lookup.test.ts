import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { setLanguage } from '../i18n/i18n';
import { importLookedUp, lookUpVault, type ImportTarget } from './import_lookup';

afterEach(() => setLanguage('en'));

const target: ImportTarget = { chain: 'evm', networkId: '11155111', address: '0x5FbDB2315678afecb367f032d93F642f64180aa3' };
const record = {
  id: `evm:11155111:${target.address}`,
  chain: 'evm',
  networkId: '11155111',
  address: target.address,
  name: 'Imported Safe',
  threshold: 2,
  signers: [{ address: '0x70997970C51812dc3A010C7d01b50e0d17dc79C8' }, { address: '0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC' }],
};

describe('import: looking the address up', () => {
  it.each<[string, () => Promise<unknown>, readonly string[], unknown]>([
    [
      'a multisig the list does not hold',
      async () => ({ ...record, known: false, receivingAddress: target.address }),
      [],
      { ok: true, vault: record, receiving: target.address },
    ],
    // A Squads multisig takes deposits at an address derived from it.
    [
      'a multisig with its own deposit address',
      async () => ({ ...record, known: false, receivingAddress: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v' }),
      [],
      { ok: true, vault: record, receiving: 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v' },
    ],
    ['a core that names no deposit address', async () => ({ ...record, known: false }), [], { ok: true, vault: record, receiving: target.address }],
    ['one the core says is listed', async () => ({ ...record, known: true }), [], { ok: false, error: 'This vault is already imported.' }],
    // The page's own list counts too, should the core's flag lag behind.
    ['one the page lists', async () => record, [record.id], { ok: false, error: 'This vault is already imported.' }],
    ['an unreadable record', async () => ({ ...record, signers: 'two' }), [], { ok: false, error: 'malformed vault in the reply' }],
    [
      'a Squads deposit address',
      () => Promise.reject(new ApiError('Not a Squads v4 multisig account (enter the multisig address, not the vault address)')),
      [],
      { ok: false, error: "Not a Squads multisig account. Enter the multisig address (on the vault's Signers tab), not the deposit address." },
    ],
    ['a chain error', () => Promise.reject(new ApiError('no contract at this address\ncall: eth_getCode')), [], { ok: false, error: 'no contract at this address' }],
  ])('%s', async (_, reply, knownIds, expected) => {
    const ask = vi.fn(reply);
    expect(await lookUpVault(target, knownIds, ask)).toEqual(expected);
    // Looking up never saves.
    expect(ask.mock.calls).toEqual([['vaults.lookup', target]]);
  });

  it('says "already imported" in the page language', async () => {
    setLanguage('zhHant');
    const outcome = await lookUpVault(target, [], async () => ({ ...record, known: true }));
    expect(outcome.ok).toBe(false);
    expect(outcome.ok === false && outcome.error).not.toMatch(/already/);
  });
});

describe('import: saving what was looked up', () => {
  it.each([
    ['  Treasury — Main  ', { ...target, name: 'Treasury — Main' }],
    // Spaces alone leave the naming to the core's default for the family.
    ['   ', target],
    ['', target],
  ])('name %j', async (typed, args) => {
    const ask = vi.fn(async () => record);
    expect(await importLookedUp(target, typed, [], ask)).toEqual({ ok: true, vault: record });
    expect(ask.mock.calls).toEqual([['vaults.import', args]]);
  });

  it('reports a failure or a vault that turned out to be listed, without handing it on', async () => {
    expect(await importLookedUp(target, 'x', [], () => Promise.reject(new ApiError('timeout reading getThreshold')))).toEqual({
      ok: false,
      error: 'timeout reading getThreshold',
    });
    expect(await importLookedUp(target, 'x', [record.id], async () => record)).toEqual({
      ok: false,
      error: 'This vault is already imported.',
    });
  });
});
