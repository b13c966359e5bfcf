import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the browser's EventSource that the tests drive by hand.
class FakeEventSource {
  static all: FakeEventSource[] = [];
  url: string;
  closed = false;
  listeners = new Map<string, Set<(e: unknown) => void>>();
  constructor(url: string) {
    this.url = url;
    FakeEventSource.all.push(this);
  }
  addEventListener(name: string, fn: (e: unknown) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
  }
  removeEventListener(name: string, fn: (e: unknown) => void) {
    this.listeners.get(name)?.delete(fn);
  }
  close() {
    this.closed = true;
  }
  fire(name: string, data?: string) {
    for (const fn of [...(this.listeners.get(name) ?? [])]) fn({ data });
  }
}

async function loadBridge() {
  vi.resetModules();
  return import('./bridge');
}

describe('invoke', () => {
  afterEach(() => vi.unstubAllGlobals());

  const replying = (status: number, body: string) =>
    vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': 'application/json' } }));

  it('posts the command and resolves with its value', async () => {
    const fetch = replying(200, '{"ok":true,"value":{"n":1,"t":"步骤 1"}}');
    vi.stubGlobal('fetch', fetch);
    const { invoke } = await loadBridge();
    await expect(invoke('get_setting', { key: 'k' })).resolves.toEqual({ n: 1, t: '步骤 1' });
    expect(fetch).toHaveBeenCalledWith('/ipc', expect.objectContaining({ method: 'POST' }));
    const init = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(init[1].body as string)).toEqual({ cmd: 'get_setting', args: { key: 'k' } });
  });

  it.each([
    { name: 'command error text', status: 200, body: '{"ok":false,"error":"Recording not found"}', text: 'Recording not found' },
    { name: 'refusal of the bridge', status: 401, body: '{"ok":false,"error":"unauthorized"}', text: 'unauthorized' },
    { name: 'error that is no text', status: 200, body: '{"ok":false,"error":{"code":3}}', text: '{"code":3}' },
    { name: 'answer that is no JSON', status: 502, body: 'Bad Gateway', text: 'HTTP 502' },
  ])('rejects with the $name', async ({ status, body, text }) => {
    vi.stubGlobal('fetch', replying(status, body));
    const { invoke } = await loadBridge();
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('the sign-in poll goes to the window itself where it answers, every other call to the bridge', async () => {
    const fetch = replying(200, '{"ok":true,"value":"from the bridge"}');
    vi.stubGlobal('fetch', fetch);
    const postMessage = vi.fn(async (_message: string): Promise<unknown> => '{"ok":true,"value":{"id":"u1"}}');
    vi.stubGlobal('webkit', { messageHandlers: { sarvikPoll: { postMessage } } });
    const { invoke } = await loadBridge();
    await expect(invoke('get_pending_deep_link')).resolves.toEqual({ id: 'u1' });
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({ cmd: 'get_pending_deep_link', args: {} });
    expect(fetch).not.toHaveBeenCalled();
    await expect(invoke('get_setting')).resolves.toBe('from the bridge');
    expect(postMessage).toHaveBeenCalledTimes(1);
    postMessage.mockResolvedValueOnce('{"ok":false,"error":"busy"}');
    await expect(invoke('get_pending_deep_link')).rejects.toBe('busy');
  });

  it('window calls carry the window label', async () => {
    const fetch = replying(200, '{"ok":true,"value":true}');
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('document', { querySelector: () => null });
    const { appWindow } = await loadBridge();
    await expect(appWindow.isMaximized()).resolves.toBe(true);
    const init = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(init[1].body as string)).toEqual({ cmd: 'plugin:window|is_maximized', args: { label: 'main' } });
  });
});

describe('listen', () => {
  beforeEach(() => {
    FakeEventSource.all = [];
    vi.stubGlobal('EventSource', FakeEventSource);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('shares one stream, waits for it to open and closes it with the last listener', async () => {
    const { listen } = await loadBridge();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const pa = listen('sarvik://job-done', (p) => a.push(p));
    const pb = listen('voice://done', (p) => b.push(p));
    expect(FakeEventSource.all).toHaveLength(1);
    const es = FakeEventSource.all[0];
    expect(es.url).toBe('/ipc/events');

    es.fire('open');
    const [offA, offB] = await Promise.all([pa, pb]);
    es.fire('sarvik://job-done', '{"ok":true}');
    es.fire('voice://done', '{"ok":false}');
    expect(a).toEqual([{ ok: true }]);
    expect(b).toEqual([{ ok: false }]);

    offA();
    es.fire('sarvik://job-done', '{"ok":true}');
    expect(a).toHaveLength(1);
    expect(es.closed).toBe(false);
    offB();
    offB();
    expect(es.closed).toBe(true);
  });

  it('a throwing handler does not keep the others from the event', async () => {
    const { listen } = await loadBridge();
    const seen: unknown[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const p1 = listen('e', () => {
      throw new Error('boom');
    });
    const p2 = listen('e', (p) => seen.push(p));
    FakeEventSource.all[0].fire('open');
    await Promise.all([p1, p2]);
    FakeEventSource.all[0].fire('e', 'null');
    expect(seen).toEqual([null]);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it('listenWhileMounted ends a registration that finishes after unmount', async () => {
    const { listenWhileMounted } = await loadBridge();
    const seen: unknown[] = [];
    const end = listenWhileMounted('e', (p) => seen.push(p));
    end();
    const es = FakeEventSource.all[0];
    es.fire('open');
    await new Promise((r) => setTimeout(r, 0));
    es.fire('e', '1');
    expect(seen).toEqual([]);
    expect(es.closed).toBe(true);
  });
});
