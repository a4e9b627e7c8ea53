import { call, on } from './client';

export type CoreStateApi = { call: typeof call; on: typeof on };

// Follows one piece of core state: the snapshot the core answers to `op`, then every `topic`
// event. In browser mode replies and events arrive over different connections, so a reply that
// lands after an event may describe an older state than the event did; once an event has been
// applied, the reply is dropped. `parse` returns undefined for a payload it cannot use, which is
// then ignored as if it had never come.
export function followCoreState<T>(
  op: string,
  topic: string,
  parse: (payload: unknown) => T | undefined,
  apply: (value: T) => void,
  fail: (error: unknown) => void,
  api: CoreStateApi = { call, on },
): () => void {
  let live = true;
  let sawEvent = false;
  const off = api.on(topic, (payload) => {
    const value = parse(payload);
    if (!live || value === undefined) return;
    sawEvent = true;
    apply(value);
  });
  api.call(op).then(
    (reply) => {
      if (!live || sawEvent) return;
      const value = parse(reply);
      if (value !== undefined) apply(value);
    },
    (error: unknown) => {
      if (live && !sawEvent) fail(error);
    },
  );
  return () => {
    live = false;
    off();
  };
}
