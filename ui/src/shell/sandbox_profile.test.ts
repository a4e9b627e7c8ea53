import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { askSandbox } from './sandbox_profile';

describe('the sandbox profile', () => {
  it.each([
    ['a sandbox core', async () => ({ sandbox: true }), true],
    ['a normal profile', async () => ({ sandbox: false }), false],
    ['a reply without the member', async () => ({}), false],
    ['a member that is not a boolean', async () => ({ sandbox: 'true' }), false],
    ['a bare true', async () => true, false],
    ['no reply', async () => null, false],
    ['an older core', () => Promise.reject(new ApiError('unknown operation')), false],
    ['a broken bridge', () => Promise.reject(new TypeError('Failed to fetch')), false],
  ])('%s → %s', async (_, reply, expected) => {
    const ask = vi.fn(reply);
    expect(await askSandbox(ask)).toBe(expected);
    expect(ask.mock.calls).toEqual([['app.profile']]);
  });
});
