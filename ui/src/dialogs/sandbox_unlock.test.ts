import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, type EventHandler } from '../api/client';
import { setLanguage, t } from '../i18n/i18n';
import {
  ESCAPE_ANSWER,
  UNLOCK_CHOICES,
  watchUnlockPrompts,
  type UnlockPromptApi,
} from './sandbox_unlock';

afterEach(() => setLanguage('en'));

function fakeCore(reply: () => Promise<unknown> = async () => null) {
  const handlers = new Map<string, EventHandler>();
  const call = vi.fn((_op: string, _args?: object) => reply());
  const api = {
    call,
    on: (topic: string, handler: EventHandler) => {
      handlers.set(topic, handler);
      return () => handlers.delete(topic);
    },
  } as unknown as UnlockPromptApi;
  const push = (topic: string, payload: unknown) => handlers.get(topic)?.(payload);
  const shown: (string | null)[] = [];
  const prompts = watchUnlockPrompts((reason) => shown.push(reason), api);
  return { call, push, shown, prompts, handlers };
}

describe('the sandbox unlock prompt', () => {
  it('answers with what each button and Escape say', async () => {
    const labelled = UNLOCK_CHOICES.map(({ answer, label }) => [t(label), answer]);
    expect(Object.fromEntries(labelled)).toEqual({ Unlock: 'success', Cancel: 'cancel', Fail: 'fail' });
    expect(ESCAPE_ANSWER).toBe('cancel');

    for (const { answer } of UNLOCK_CHOICES) {
      const core = fakeCore();
      core.push('sandbox.unlockPrompt', { reason: 'unlock Pellam Vault' });
      await core.prompts.answer(answer);
      expect(core.shown).toEqual(['unlock Pellam Vault', null]);
      expect(core.call.mock.calls).toEqual([['sandbox.answerUnlock', { answer }]]);
    }
  });

  it('has a distinct label for each answer in every language', () => {
    for (const lang of ['en', 'zh', 'zhHant'] as const) {
      setLanguage(lang);
      const labels = UNLOCK_CHOICES.map(({ label }) => t(label));
      expect(new Set(labels).size, lang).toBe(UNLOCK_CHOICES.length);
    }
  });

  it('keeps one prompt showing the latest reason and sends a single answer', async () => {
    const core = fakeCore();
    core.push('sandbox.unlockPrompt', { reason: 'first' });
    core.push('sandbox.unlockPrompt', { reason: 'second' });
    await Promise.all([core.prompts.answer('success'), core.prompts.answer('cancel')]);
    expect(core.shown).toEqual(['first', 'second', null]);
    expect(core.call.mock.calls).toEqual([['sandbox.answerUnlock', { answer: 'success' }]]);

    await core.prompts.answer('fail');
    expect(core.call).toHaveBeenCalledTimes(1);
    core.push('sandbox.unlockPrompt', { reason: 'again' });
    await core.prompts.answer('fail');
    expect(core.call.mock.calls[1]).toEqual(['sandbox.answerUnlock', { answer: 'fail' }]);
  });

  it.each([
    ['no reason', {}],
    ['a reason that is no text', { reason: 42 }],
    ['no payload', null],
    ['a bare text', 'unlock'],
  ])('still asks when the prompt carries %s', (_, payload) => {
    const core = fakeCore();
    core.push('sandbox.unlockPrompt', payload);
    expect(core.shown).toEqual(['']);
  });

  it('closes and reports when the core does not take the answer', async () => {
    const core = fakeCore(() => Promise.reject(new ApiError('no unlock prompt pending')));
    core.push('sandbox.unlockPrompt', { reason: 'r' });
    await expect(core.prompts.answer('success')).rejects.toThrow('no unlock prompt pending');
    expect(core.shown).toEqual(['r', null]);
  });

  it('stops listening and answering once stopped', async () => {
    const core = fakeCore();
    core.push('sandbox.unlockPrompt', { reason: 'r' });
    core.prompts.stop();
    expect(core.handlers.size).toBe(0);
    await core.prompts.answer('success');
    expect(core.call).not.toHaveBeenCalled();
  });
});
