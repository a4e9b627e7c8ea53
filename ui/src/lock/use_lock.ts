import { useEffect } from 'react';
import { describeError, trace } from '../api/trace';
import { useCoreState } from '../api/use_core_state';

export type LockState = { readonly locked: boolean; readonly lockedAtLaunch: boolean };

export type Lock = ({ readonly known: true } & LockState) | { readonly known: false };

function parseLockState(payload: unknown): LockState | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { locked, lockedAtLaunch } = payload as Record<string, unknown>;
  if (typeof locked !== 'boolean' || typeof lockedAtLaunch !== 'boolean') return undefined;
  return { locked, lockedAtLaunch };
}

// Without an answer from the core we cannot know the user authenticated, so the page stays
// locked and offers the unlock it would offer at launch.
const UNKNOWN_COUNTS_AS_LOCKED: LockState = { locked: true, lockedAtLaunch: true };

// The lock itself (idle timer, owner authentication, the gate on the user's data) is the core's;
// the page follows `state.lock` and only draws the overlay.
export function useLock(): Lock {
  const state = useCoreState('lock.state', 'state.lock', parseLockState);
  const failure = state.status === 'failed' ? state.error : undefined;
  useEffect(() => {
    if (failure !== undefined) trace(`lock.state failed: ${describeError(failure)}`);
  }, [failure]);

  if (state.status === 'pending') return { known: false };
  if (state.status === 'failed') return { known: true, ...UNKNOWN_COUNTS_AS_LOCKED };
  return { known: true, ...state.value };
}
