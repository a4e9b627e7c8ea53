import { useEffect, useState } from 'react';
import { followCoreState } from './core_state';

export type CoreState<T> =
  | { status: 'pending' }
  | { status: 'known'; value: T }
  | { status: 'failed'; error: unknown };

// `parse` must be stable (a module-level function): a new one re-subscribes.
export function useCoreState<T>(
  op: string,
  topic: string,
  parse: (payload: unknown) => T | undefined,
): CoreState<T> {
  const [state, setState] = useState<CoreState<T>>({ status: 'pending' });
  useEffect(
    () =>
      followCoreState(
        op,
        topic,
        parse,
        (value) => setState({ status: 'known', value }),
        (error) => setState({ status: 'failed', error }),
      ),
    [op, topic, parse],
  );
  return state;
}
