import { describe, expect, it } from 'vitest';
import type { EventHandler } from './client';
import { followCoreState, type CoreStateApi } from './core_state';

type Flag = { on: boolean };
const parseFlag = (p: unknown): Flag | undefined =>
  typeof p === 'object' && p !== null && typeof (p as Flag).on === 'boolean'
    ? { on: (p as Flag).on }
    : undefined;

// A core whose reply the test releases by hand, so it can land before or after events.
function fakeCore() {
  let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const handlers = new Set<EventHandler>();
  const api: CoreStateApi = {
    call: <T,>() =>
      new Promise<T>((resolve, reject) => {
        settle = { resolve: resolve as (v: unknown) => void, reject };
      }),
    on: (_topic, handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  return {
    api,
    emit: (payload: unknown) => handlers.forEach((h) => h(payload)),
    reply: async (value: unknown) => {
      settle.resolve(value);
      await Promise.resolve();
    },
    fail: async (error: unknown) => {
      settle.reject(error);
      await Promise.resolve();
    },
    subscribers: () => handlers.size,
  };
}

function follow(core: ReturnType<typeof fakeCore>) {
  const applied: Flag[] = [];
  const failures: unknown[] = [];
  const stop = followCoreState(
    'x.state',
    'state.x',
    parseFlag,
    (v) => applied.push(v),
    (e) => failures.push(e),
    core.api,
  );
  return { applied, failures, stop };
}

describe('following core state', () => {
  it('takes the reply, then every event', async () => {
    const core = fakeCore();
    const { applied } = follow(core);
    await core.reply({ on: true });
    core.emit({ on: false });
    expect(applied).toEqual([{ on: true }, { on: false }]);
  });

  it('drops a reply that arrives after an event', async () => {
    const core = fakeCore();
    const { applied } = follow(core);
    core.emit({ on: false });
    await core.reply({ on: true });
    expect(applied).toEqual([{ on: false }]);
  });

  it('does not report a failed reply once an event has told the state', async () => {
    const core = fakeCore();
    const { applied, failures } = follow(core);
    core.emit({ on: true });
    await core.fail(new Error('gone'));
    expect(applied).toEqual([{ on: true }]);
    expect(failures).toEqual([]);
  });

  it('ignores malformed payloads, and a malformed event does not shadow the reply', async () => {
    const core = fakeCore();
    const { applied } = follow(core);
    core.emit({ on: 'yes' });
    core.emit(null);
    await core.reply({ on: true });
    expect(applied).toEqual([{ on: true }]);
  });

  it('reports a failed snapshot and still follows later events', async () => {
    const core = fakeCore();
    const { applied, failures } = follow(core);
    await core.fail(new Error('no such operation'));
    expect(failures).toHaveLength(1);
    core.emit({ on: true });
    expect(applied).toEqual([{ on: true }]);
  });

  it('after stopping, applies nothing and unsubscribes', async () => {
    const core = fakeCore();
    const { applied, failures, stop } = follow(core);
    stop();
    expect(core.subscribers()).toBe(0);
    await core.reply({ on: true });
    expect(applied).toEqual([]);
    expect(failures).toEqual([]);
  });
});
