import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import { setLanguage } from '../i18n/i18n';
import { importErrorText } from './import_error';

afterEach(() => setLanguage('en'));

describe('import failures', () => {
  it('points a Squads deposit address to the multisig address, in the page language', () => {
    const error = new ApiError('Not a Squads v4 multisig account (enter the multisig address, not the vault address)');
    expect(importErrorText(error)).toBe(
      "Not a Squads multisig account. Enter the multisig address (on the vault's Signers tab), not the deposit address.",
    );
    setLanguage('zh');
    expect(importErrorText(error)).not.toMatch(/^Not a/);
  });

  it('shows the first line of other errors, cut at 160 characters', () => {
    expect(importErrorText(new ApiError('execution reverted\nat 0x1234'))).toBe('execution reverted');
    const long = 'x'.repeat(161);
    expect(importErrorText(new ApiError(long))).toBe(`${'x'.repeat(160)}…`);
    expect(importErrorText(new ApiError('y'.repeat(160)))).toBe('y'.repeat(160));
  });
});
