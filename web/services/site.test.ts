import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authRefresh, avatarUrl, findGuide, loginPageUrl, resetSiteBaseUrl, siteBaseUrl, SITE_BASE_URL, TIMED_OUT, uploadGuide } from './site';

type Answer = { status: number; body: string } | Error;

function serve(answer: Answer) {
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => {
    if (answer instanceof Error) throw answer;
    return new Response(answer.body, { status: answer.status });
  });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

beforeEach(() => resetSiteBaseUrl());
afterEach(() => {
  vi.unstubAllGlobals();
  resetSiteBaseUrl();
});

describe('the base address', () => {
  it('is the constant unless the page names a test site, read once', () => {
    expect(siteBaseUrl()).toBe(SITE_BASE_URL);
    expect(SITE_BASE_URL).toMatch(/^https:\/\//);
    resetSiteBaseUrl();
    let content = 'http://127.0.0.1:4321/';
    const querySelector = vi.fn(() => ({ content }));
    vi.stubGlobal('document', { querySelector });
    expect(siteBaseUrl()).toBe('http://127.0.0.1:4321');
    content = 'http://elsewhere';
    expect(loginPageUrl()).toBe('http://127.0.0.1:4321/author/login?redirect=sarvik://auth');
    expect(querySelector).toHaveBeenCalledTimes(1);
  });
});

describe('avatarUrl', () => {
  it.each([
    ['u1', 'face.png', '/u1/face.png'],
    ['u/1', 'a/b.png', '/u%2F1/a%2Fb.png'],
    ['u1', 'x.png?v=2', '/u1/x.png%3Fv%3D2'],
    ['u#1', 'x#y.png', '/u%231/x%23y.png'],
  ])('%s + %s stays two path segments', (id, file, path) => {
    expect(avatarUrl(id, file)).toBe(`${SITE_BASE_URL}/api/files/users${path}`);
  });
});

describe('authRefresh', () => {
  const record = { id: 'u1', email: 'a@example.com', display_name: 'A', bio: '', avatar: 'f.png' };

  it('posts the bare token as Authorization and no body', async () => {
    const fetch = serve({ status: 200, body: JSON.stringify({ token: 't2', record }) });
    await authRefresh('t1');
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(`${SITE_BASE_URL}/api/collections/users/auth-refresh`);
    expect([init?.method, init?.headers, init?.body]).toEqual(['POST', { Authorization: 't1' }, undefined]);
  });

  it.each<{ name: string; answer: Answer; result: unknown }>([
    { name: '200 with token and user', answer: { status: 200, body: JSON.stringify({ token: 't2', record }) }, result: { kind: 'ok', status: 200, value: { token: 't2', record } } },
    { name: '200 without a user id', answer: { status: 200, body: JSON.stringify({ token: 't2', record: { email: 'a@example.com' } }) }, result: { kind: 'ok', status: 200, value: null } },
    { name: '200 without a token', answer: { status: 200, body: JSON.stringify({ record }) }, result: { kind: 'ok', status: 200, value: null } },
    { name: '200 with a body that is no JSON', answer: { status: 200, body: '<html>' }, result: { kind: 'unreadable', status: 200 } },
    { name: '401', answer: { status: 401, body: '{"message":"expired"}' }, result: { kind: 'status', status: 401, body: { message: 'expired' } } },
    { name: '403 with a text body', answer: { status: 403, body: 'forbidden' }, result: { kind: 'status', status: 403, body: null } },
    { name: '500', answer: { status: 500, body: '' }, result: { kind: 'status', status: 500, body: null } },
    { name: 'no network', answer: new TypeError('Failed to fetch'), result: { kind: 'unreachable', error: 'Failed to fetch' } },
  ])('$name', async ({ answer, result }) => {
    serve(answer);
    expect(await authRefresh('t1')).toEqual(result);
  });
});

describe('the publishing calls', () => {
  it('findGuide sends the encoded filter with the bearer token and reads the first item', async () => {
    const fetch = serve({ status: 200, body: JSON.stringify({ items: [{ id: 'g1', slug: 's-1' }] }) });
    expect(await findGuide('t1', 'abc123', 'u1')).toEqual({ kind: 'ok', status: 200, value: { id: 'g1', slug: 's-1' } });
    const url = new URL(fetch.mock.calls[0][0]);
    expect(url.pathname).toBe('/api/collections/guides/records');
    expect([url.searchParams.get('filter'), url.searchParams.get('fields'), url.searchParams.get('perPage')]).toEqual([
      'content_hash = "abc123" && owner = "u1"',
      'id,slug',
      '1',
    ]);
    expect(fetch.mock.calls[0][1]?.headers).toEqual({ Authorization: 'Bearer t1' });
  });

  it('findGuide sends no filter a quote could change', async () => {
    const fetch = serve({ status: 200, body: '{"items":[]}' });
    expect((await findGuide('t1', 'x" || owner != "', 'u1')).kind).toBe('unreachable');
    expect((await findGuide('t1', 'abc', 'u\\1')).kind).toBe('unreachable');
    expect(fetch).not.toHaveBeenCalled();
  });

});

// The page's XMLHttpRequest as far as the upload uses it: what was sent, and
// the events a test fires.
class FakeXhr {
  static last: FakeXhr | null = null;
  method = '';
  url = '';
  headers: Record<string, string> = {};
  body: unknown = undefined;
  status = 0;
  responseText = '';
  aborted = false;
  upload: { onprogress: (() => void) | null; onload: (() => void) | null } = { onprogress: null, onload: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    FakeXhr.last = this;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: unknown) {
    this.body = body;
  }
  abort() {
    this.aborted = true;
    this.onabort?.();
  }
  answer(status: number, text: string) {
    this.status = status;
    this.responseText = text;
    this.onload?.();
  }
}

describe('uploadGuide', () => {
  beforeEach(() => {
    FakeXhr.last = null;
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
  });
  afterEach(() => vi.useRealTimers());

  it('tells a refused upload from an answer saying not ok, and sends the record as JSON', async () => {
    const refused = uploadGuide('t1', { title: 'x' });
    FakeXhr.last!.answer(401, '{"ok":false,"error":"登录已过期"}');
    expect(await refused).toEqual({ kind: 'status', status: 401, body: { ok: false, error: '登录已过期' } });
    const notOk = uploadGuide('t1', { title: '' });
    const xhr = FakeXhr.last!;
    xhr.answer(200, '{"ok":false,"error":"标题为空"}');
    expect(await notOk).toEqual({ kind: 'ok', status: 200, value: { ok: false, error: '标题为空', guide: undefined } });
    expect([xhr.method, xhr.url, xhr.headers, xhr.body]).toEqual([
      'POST',
      `${SITE_BASE_URL}/api/guides/upload`,
      { 'Content-Type': 'application/json', Authorization: 'Bearer t1' },
      '{"title":""}',
    ]);
    const lost = uploadGuide('t1', {});
    FakeXhr.last!.onerror!();
    expect(await lost).toEqual({ kind: 'unreachable', error: 'network error' });
  });

  it('gives up only once the limit passed with no bytes sent and no answer', async () => {
    vi.useFakeTimers();
    const outcomes: unknown[] = [];
    void uploadGuide('t1', { title: 'big' }, 90_000).then((r) => outcomes.push(r));
    const xhr = FakeXhr.last!;
    // A large body still going out after twice the limit is no time-out.
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(60_000);
      xhr.upload.onprogress!();
    }
    xhr.upload.onload!();
    await vi.advanceTimersByTimeAsync(89_000);
    expect(outcomes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(outcomes).toEqual([{ kind: 'unreachable', error: `${TIMED_OUT}no answer within 90000 ms` }]);
    expect(xhr.aborted).toBe(true);
    // An answer after that changes nothing.
    xhr.answer(200, '{"ok":true}');
    expect(outcomes).toHaveLength(1);
  });
});
