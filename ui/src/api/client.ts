// The page's only way to the app core. Inside the desktop window messages go over the WebKit
// bridge and come back through window.__pellam.receive; in a plain browser (browser mode, the
// dev server) the same messages travel as POST /api and server-sent events on /events.

export type ApiParams = Record<string, unknown>;

export class ApiError extends Error {
  readonly key?: string;
  readonly params?: ApiParams;

  constructor(message: string, key?: string, params?: ApiParams) {
    super(message);
    this.name = 'ApiError';
    this.key = key;
    this.params = params;
  }
}

export type EventHandler = (payload: unknown) => void;

type WireError = { message?: unknown; key?: unknown; params?: unknown };
type Reply = { id: unknown; ok: unknown; result?: unknown; error?: WireError };
type Pending = { resolve: (value: unknown) => void; reject: (reason: ApiError) => void };

interface Bridge {
  postMessage(message: string): unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pv?: Bridge } };
    __pellam?: { receive: (message: unknown) => void };
  }
}

const pending = new Map<number, Pending>();
// One entry per subscription, so subscribing the same function twice needs two unsubscribes.
const handlers = new Map<string, Set<{ handler: EventHandler }>>();
let nextId = 1;
let eventSource: EventSource | undefined;

function bridge(): Bridge | undefined {
  return globalThis.window?.webkit?.messageHandlers?.pv;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function errorFrom(error: unknown): ApiError {
  if (!isObject(error)) return new ApiError('malformed error reply');
  const params = isObject(error.params) ? (error.params as ApiParams) : undefined;
  if (typeof error.key === 'string') {
    // A dictionary error: the key doubles as the message until the page localises it.
    return new ApiError(typeof error.message === 'string' ? error.message : error.key, error.key, params);
  }
  return new ApiError(typeof error.message === 'string' ? error.message : 'malformed error reply');
}

function settle(reply: Reply, entry: Pending): void {
  if (reply.ok === true) entry.resolve(reply.result);
  else entry.reject(errorFrom(reply.error));
}

function dispatch(topic: string, payload: unknown): void {
  const set = handlers.get(topic);
  if (!set) return;
  for (const { handler } of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      // One broken screen must not starve the others of the event; rethrow outside the loop
      // so the page's global error reporting still sees it.
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

function receive(message: unknown): void {
  if (typeof message === 'string') {
    try {
      message = JSON.parse(message);
    } catch {
      return;
    }
  }
  if (!isObject(message)) return;
  if (typeof message.topic === 'string') {
    dispatch(message.topic, message.payload);
    return;
  }
  if (typeof message.id !== 'number' || !('ok' in message)) return;
  const entry = pending.get(message.id);
  if (!entry) return;
  pending.delete(message.id);
  settle(message as Reply, entry);
}

async function callOverHttp(id: number, op: string, args: object): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch('/api', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ id, op, args }),
    });
  } catch (e) {
    throw new ApiError(e instanceof Error ? e.message : String(e));
  }
  let reply: unknown;
  try {
    reply = await response.json();
  } catch {
    throw new ApiError(`page API answered HTTP ${response.status} without a reply`);
  }
  if (!isObject(reply) || !('ok' in reply)) {
    throw new ApiError(`page API answered HTTP ${response.status} without a reply`);
  }
  return new Promise((resolve, reject) => settle(reply as Reply, { resolve, reject }));
}

export function call<T = unknown>(op: string, args: object = {}): Promise<T> {
  const id = nextId++;
  const pv = bridge();
  if (!pv) return callOverHttp(id, op, args) as Promise<T>;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      pv.postMessage(JSON.stringify({ id, op, args }));
    } catch (e) {
      pending.delete(id);
      reject(new ApiError(e instanceof Error ? e.message : String(e)));
    }
  });
}

function ensureEventStream(): void {
  if (eventSource || bridge() || typeof EventSource === 'undefined') return;
  eventSource = new EventSource('/events');
  eventSource.onmessage = (e: MessageEvent) => {
    let event: unknown;
    try {
      event = JSON.parse(String(e.data));
    } catch {
      return;
    }
    if (isObject(event) && typeof event.topic === 'string') dispatch(event.topic, event.payload);
  };
}

export function on(topic: string, handler: EventHandler): () => void {
  let set = handlers.get(topic);
  if (!set) handlers.set(topic, (set = new Set()));
  const entry = { handler };
  set.add(entry);
  ensureEventStream();
  return () => {
    const current = handlers.get(topic);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) handlers.delete(topic);
  };
}

// The host delivers replies and events by calling this, so it must exist before the first call.
if (typeof window !== 'undefined') window.__pellam = { receive };
