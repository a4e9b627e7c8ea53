import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { setLanguage } from '../i18n/i18n';
import { attemptUnlock, type Unlock } from './unlock_attempt';

afterEach(() => setLanguage('en'));

describe('an unlock attempt', () => {
  const cases: { name: string; unlock: Unlock; notice: string | null }[] = [
    { name: 'unlocked', unlock: async () => true, notice: null },
    { name: 'refused', unlock: async () => false, notice: 'Authentication failed' },
    { name: 'an answer other than true', unlock: async () => 'yes', notice: 'Authentication failed' },
    {
      name: 'a cancelled dialog',
      unlock: () => Promise.reject(new ApiError('UserCanceled')),
      notice: 'Authentication failed — UserCanceled',
    },
    {
      name: 'a failure with an empty text',
      unlock: () => Promise.reject(new ApiError('')),
      notice: 'Authentication failed',
    },
    {
      name: 'a plain text rejection',
      unlock: () => Promise.reject('Unavailable'),
      notice: 'Authentication failed — Unavailable',
    },
  ];
  for (const { name, unlock, notice } of cases) {
    it(`${name} → ${notice ?? 'no notice'}`, async () => {
      expect(await attemptUnlock(unlock)).toBe(notice);
    });
  }

  it('asks with the reason and reports in the language shown now', async () => {
    setLanguage('zhHant');
    const unlock = vi.fn(() => Promise.reject(new ApiError('Authentication')));
    expect(await attemptUnlock(unlock)).toBe('身分驗證失敗 — Authentication');
    expect(unlock).toHaveBeenCalledWith('解鎖 Pellam Vault');
  });

  it('localises a dictionary error from the core', async () => {
    const unlock = () => Promise.reject(new ApiError('deviceLockedErr', 'deviceLockedErr'));
    const notice = await attemptUnlock(unlock);
    expect(notice).toMatch(/^Authentication failed — /);
    expect(notice).not.toContain('deviceLockedErr');
  });
});
