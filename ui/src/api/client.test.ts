import { afterEach, describe, expect, it, vi } from 'vitest';

type Client = typeof import('./client');
type FakeWindow = { webkit?: unknown; __pellam?: { receive: (m: unknown) => void } };

// The client keeps its state at module level and picks its transport from globals, so every
// test loads a fresh copy against the globals it sets up.
async function load(win: FakeWindow): Promise<Client> {
  vi.resetModules();
  vi.stubGlobal('window', win);
  return import('./client');
}

function desktop() {
  const posted: string[] = [];
  const postMessage = vi.fn((m: string) => void posted.push(m));
  const win: FakeWindow = { webkit: { messageHandlers: { pv: { postMessage } } } };
  const receive = (m: unknown) => win.__pellam!.receive(m);
  const sent = () => posted.map((m) => JSON.parse(m));
  return { win, postMessage, receive, sent };
}

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  onmessage: ((e: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.instances.push(this);
  }
  emit(data: string) {
    this.onmessage?.({ data });
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeEventSource.instances = [];
});

describe('inside the desktop window', () => {
  it('installs the receiver at load and matches replies to calls by id, in any order', async () => {
    const d = desktop();
    const { call } = await load(d.win);
    expect(typeof d.win.__pellam?.receive).toBe('function');

    const first = call('app.version');
    const second = call('vaults.import', { address: '0xabc' });
    const [a, b] = d.sent();
    expect(a).toEqual({ id: a.id, op: 'app.version', args: {} });
    expect(b).toEqual({ id: b.id, op: 'vaults.import', args: { address: '0xabc' } });
    expect(a.id).not.toBe(b.id);

    d.receive({ id: 9999, ok: true, result: 'stray' });
    d.receive({ id: b.id, ok: true, result: { imported: true } });
    d.receive(JSON.stringify({ id: a.id, ok: true, result: '0.1.10' }));
    await expect(first).resolves.toBe('0.1.10');
    await expect(second).resolves.toEqual({ imported: true });
  });

  it.each([
    ['a plain text', { message: 'app is locked' }, { message: 'app is locked', key: undefined }],
    [
      'a dictionary key',
      { key: 'duplicateProposal', params: { n: 3 } },
      { message: 'duplicateProposal', key: 'duplicateProposal', params: { n: 3 } },
    ],
    ['nothing usable', null, { message: 'malformed error reply', key: undefined }],
  ])('rejects with an ApiError carrying %s', async (_, error, expected) => {
    const d = desktop();
    const { call, ApiError } = await load(d.win);
    const pending = call('storage.load');
    d.receive({ id: d.sent()[0].id, ok: false, error });
    const err = await pending.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toBeInstanceOf(Error);
    expect(err).toMatchObject(expected);
  });

  it('rejects at once when the bridge refuses the message', async () => {
    const d = desktop();
    d.postMessage.mockImplementation(() => {
      throw new Error('bridge gone');
    });
    const { call, ApiError } = await load(d.win);
    const err = await call('app.version').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as Error).message).toBe('bridge gone');
  });

  it('delivers events by topic, survives a throwing handler and honours unsubscribe', async () => {
    const d = desktop();
    const rethrown: (() => void)[] = [];
    vi.stubGlobal('queueMicrotask', (f: () => void) => rethrown.push(f));
    vi.stubGlobal('EventSource', FakeEventSource);
    const { on } = await load(d.win);

    const seen: unknown[] = [];
    const offBroken = on('state.lock', () => {
      throw new Error('render failed');
    });
    const offLock = on('state.lock', (p) => seen.push(['lock', p]));
    const offLockAgain = on('state.lock', (p) => seen.push(['lock', p]));
    on('state.vaults', (p) => seen.push(['vaults', p]));

    d.receive({ topic: 'state.lock', payload: { locked: true } });
    expect(seen).toEqual([
      ['lock', { locked: true }],
      ['lock', { locked: true }],
    ]);
    expect(rethrown).toHaveLength(1);
    expect(rethrown[0]).toThrow('render failed');

    offBroken();
    offLock();
    offLock();
    d.receive({ topic: 'state.lock', payload: { locked: false } });
    expect(seen).toHaveLength(3);
    offLockAgain();
    d.receive({ topic: 'state.lock', payload: {} });
    d.receive({ topic: 'state.vaults', payload: [] });
    expect(seen).toEqual([
      ['lock', { locked: true }],
      ['lock', { locked: true }],
      ['lock', { locked: false }],
      ['vaults', []],
    ]);
    expect(FakeEventSource.instances).toHaveLength(0);
  });
});

describe('in a plain browser', () => {
  function jsonResponse(status: number, body: unknown) {
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  }

  it('posts the request to /api and unwraps the reply', async () => {
    const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
      const { id } = JSON.parse(String(init.body));
      return jsonResponse(200, { id, ok: true, result: '0.1.10' });
    });
    vi.stubGlobal('fetch', fetchMock);
    const { call } = await load({});

    await expect(call('app.version')).resolves.toBe('0.1.10');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json' });
    expect(JSON.parse(String(init.body))).toMatchObject({ op: 'app.version', args: {} });
  });

  it.each([
    ['an error reply', async () => jsonResponse(200, { id: 1, ok: false, error: { message: 'unknown op' } }), 'unknown op'],
    ['a refusal without a reply', async () => jsonResponse(403, 'forbidden'), 'HTTP 403'],
    ['a JSON body that is no reply', async () => jsonResponse(500, { oops: 1 }), 'HTTP 500'],
    [
      'a failed connection',
      async () => {
        throw new TypeError('Failed to fetch');
      },
      'Failed to fetch',
    ],
  ])('rejects with an ApiError on %s', async (_, respond, text) => {
    vi.stubGlobal('fetch', vi.fn(respond));
    const { call, ApiError } = await load({});
    const err = await call('nope').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as Error).message).toContain(text);
  });

  it('opens one event stream on the first subscription and dispatches its messages', async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    const { on } = await load({});
    expect(FakeEventSource.instances).toHaveLength(0);

    const seen: unknown[] = [];
    on('notice', (p) => seen.push(p));
    on('state.device', (p) => seen.push(p));
    expect(FakeEventSource.instances.map((s) => s.url)).toEqual(['/events']);

    const stream = FakeEventSource.instances[0];
    stream.emit('not json');
    stream.emit(JSON.stringify({ payload: 'no topic' }));
    stream.emit(JSON.stringify({ topic: 'notice', payload: { kind: 'ok', message: 'hi' } }));
    expect(seen).toEqual([{ kind: 'ok', message: 'hi' }]);
  });
});
