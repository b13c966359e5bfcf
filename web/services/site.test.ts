import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authRefresh, avatarUrl, findGuide, loginPageUrl, resetSiteBaseUrl, siteBaseUrl, SITE_BASE_URL, uploadGuide } from './site';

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

  it('uploadGuide tells a refused upload from an answer saying not ok', async () => {
    serve({ status: 401, body: '{"ok":false,"error":"登录已过期"}' });
    expect(await uploadGuide('t1', { title: 'x' })).toEqual({ kind: 'status', status: 401, body: { ok: false, error: '登录已过期' } });
    const fetch = serve({ status: 200, body: '{"ok":false,"error":"标题为空"}' });
    expect(await uploadGuide('t1', { title: '' })).toEqual({ kind: 'ok', status: 200, value: { ok: false, error: '标题为空', guide: undefined } });
    const init = fetch.mock.calls[0][1];
    expect([init?.method, init?.headers, init?.body]).toEqual([
      'POST',
      { 'Content-Type': 'application/json', Authorization: 'Bearer t1' },
      '{"title":""}',
    ]);
  });
});
