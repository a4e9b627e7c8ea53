import { call, on } from '../api/client';
import type { TextKey } from '../i18n/i18n';

// In the sandbox the core's owner authentication asks the page instead of the system: it pushes
// a prompt and waits for exactly one answer.
export const UNLOCK_PROMPT_TOPIC = 'sandbox.unlockPrompt';
export const ANSWER_UNLOCK_OP = 'sandbox.answerUnlock';

export type UnlockAnswer = 'success' | 'cancel' | 'fail';

// Left to right; the last one is the default action and takes the focus.
export const UNLOCK_CHOICES: readonly { answer: UnlockAnswer; label: TextKey }[] = [
  { answer: 'fail', label: 'sandboxUnlockFail' },
  { answer: 'cancel', label: 'cancel' },
  { answer: 'success', label: 'unlock' },
];

export const ESCAPE_ANSWER: UnlockAnswer = 'cancel';

export type UnlockPromptApi = { call: typeof call; on: typeof on };

export type UnlockPrompts = {
  // Closes the prompt and sends the answer; rejects when the core did not take it.
  answer(answer: UnlockAnswer): Promise<void>;
  stop(): void;
};

// A prompt the page cannot read still gets a dialog: the core is waiting, and leaving it without
// an answer would hang the unlock.
function reasonOf(payload: unknown): string {
  if (typeof payload !== 'object' || payload === null) return '';
  const { reason } = payload as Record<string, unknown>;
  return typeof reason === 'string' ? reason : '';
}

// `show` gets the reason of the open prompt, or null once it is answered. A prompt arriving while
// one is open replaces its reason: there is one dialog, and the core takes one answer.
export function watchUnlockPrompts(
  show: (reason: string | null) => void,
  api: UnlockPromptApi = { call, on },
): UnlockPrompts {
  let open = false;
  let live = true;
  const off = api.on(UNLOCK_PROMPT_TOPIC, (payload) => {
    if (!live) return;
    open = true;
    show(reasonOf(payload));
  });
  return {
    async answer(answer) {
      // A second press lands before React re-renders without the dialog; the core must not
      // get a stray answer it could take for the next prompt.
      if (!open || !live) return;
      open = false;
      show(null);
      await api.call(ANSWER_UNLOCK_OP, { answer });
    },
    stop() {
      live = false;
      open = false;
      off();
    },
  };
}
