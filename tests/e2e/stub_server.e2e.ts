// The stub the page tests stand their outside services on: what it records
// and how its scripted answers behave, since a fault here would pass or fail
// those tests for the wrong reason.

import { afterAll, describe, expect, it } from 'vitest';
import { startStubServer } from './stub_server';

const stub = await startStubServer({ status: 404, body: { error: 'no script' } });
afterAll(() => stub.stop());

describe('the stub server', () => {
  it('listens on an ephemeral loopback port and records each request whole', async () => {
    expect(stub.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    const answer = await fetch(`${stub.url}/v1/chat?key=k%201`, { method: 'POST', headers: { 'X-Api-Key': 'abc' }, body: '{"a":1}' });
    expect([answer.status, await answer.json()]).toEqual([404, { error: 'no script' }]);
    const [r] = stub.requestsTo('/v1/chat');
    expect([r.method, r.path, r.query.get('key'), r.headers['x-api-key'], r.body]).toEqual(['POST', '/v1/chat', 'k 1', 'abc', '{"a":1}']);
  });

  it('answers per path, a list one by one with its last answer kept', async () => {
    stub.answer('/seq', [{ status: 500, body: 'first' }, { status: 200, body: { ok: true } }]);
    const texts = [];
    for (let i = 0; i < 3; i++) {
      const r = await fetch(`${stub.url}/seq`);
      texts.push(`${r.status} ${await r.text()}`);
    }
    expect(texts).toEqual(['500 first', '200 {"ok":true}', '200 {"ok":true}']);
    expect(stub.requestsTo('/seq')).toHaveLength(3);
  });

  it('delays an answer, and never answers when told none', async () => {
    stub.answer('/slow', { status: 204, delayMs: 300 });
    const started = Date.now();
    expect((await fetch(`${stub.url}/slow`)).status).toBe(204);
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);

    stub.answer('/silent', { none: true });
    await expect(fetch(`${stub.url}/silent`, { signal: AbortSignal.timeout(400) })).rejects.toThrow();
    expect(stub.requestsTo('/silent')).toHaveLength(1);
  });

  it('answers CORS: a preflight unrecorded, every answer for the caller\'s origin', async () => {
    const origin = 'http://127.0.0.1:1';
    const pre = await fetch(`${stub.url}/cors`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect([pre.status, pre.headers.get('access-control-allow-origin'), pre.headers.get('access-control-allow-headers')]).toEqual([204, origin, 'authorization']);
    expect(pre.headers.get('access-control-allow-methods')).toContain('POST');
    expect(stub.requestsTo('/cors')).toHaveLength(0);
    stub.answer('/cors', { status: 401, body: { message: 'no' } });
    const r = await fetch(`${stub.url}/cors`, { method: 'POST', headers: { Origin: origin } });
    expect([r.status, r.headers.get('access-control-allow-origin')]).toEqual([401, origin]);
    expect(stub.requestsTo('/cors')).toHaveLength(1);
  });

  it('stops with a request still hanging, and refuses connections after', async () => {
    const s = await startStubServer({ none: true });
    const hanging = fetch(`${s.url}/x`).then(
      () => 'answered',
      () => 'cut',
    );
    await s.waitFor('/x');
    await s.stop();
    expect(await hanging).toBe('cut');
    await expect(fetch(`${s.url}/x`)).rejects.toThrow();
  });
});
