// A scripted HTTP server for the page tests: the outside services the
// program talks to (model providers, the web service) stand here, on an
// ephemeral port of 127.0.0.1. Every request is recorded; answers are
// scripted per path. The page calls the web service from its own origin, so
// the stub answers CORS as that service must: every answer allows the
// caller's origin, and preflights are answered (and not recorded).

import { createServer, type IncomingHttpHeaders, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { DEADLINE_MS } from './deadline';

export interface StubRequest {
  method: string;
  // The path without the query.
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface StubAnswer {
  status?: number;
  // A text goes as it is; anything else as JSON.
  body?: unknown;
  headers?: Record<string, string>;
  // Waits this long before answering.
  delayMs?: number;
  // Never answers: the request hangs until the client gives up or the stub stops.
  none?: boolean;
  // Answers once this settles: a test that must see the request in flight
  // holds it for as long as it needs, however slow the machine.
  until?: Promise<unknown>;
}

export interface StubServer {
  // "http://127.0.0.1:<port>", without a trailing slash.
  url: string;
  // Every request so far, in arrival order.
  requests(): StubRequest[];
  // The requests to one path.
  requestsTo(path: string): StubRequest[];
  // Waits until `count` requests reached `path` in all (default one).
  waitFor(path: string, count?: number, timeoutMs?: number): Promise<StubRequest[]>;
  // Answers every later request to `path` this way; a list is used one
  // answer per request, its last one repeated.
  answer(path: string, answer: StubAnswer | StubAnswer[]): void;
  // Forgets the recorded requests (the scripted answers stay).
  clear(): void;
  // Closes the port and cuts open connections, hanging ones included.
  stop(): Promise<void>;
}

// Paths without a scripted answer get `fallback` (by default 200 with {}).
export async function startStubServer(fallback: StubAnswer = { status: 200, body: {} }): Promise<StubServer> {
  const recorded: StubRequest[] = [];
  const scripted = new Map<string, StubAnswer[]>();
  const sockets = new Set<Socket>();
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const next = (path: string): StubAnswer => {
    const list = scripted.get(path);
    if (!list || list.length === 0) return fallback;
    return list.length > 1 ? list.shift()! : list[0];
  };

  const allowed = (headers: IncomingHttpHeaders): Record<string, string> => ({
    'Access-Control-Allow-Origin': headers.origin ?? '*',
    Vary: 'Origin',
  });

  const send = (res: ServerResponse, a: StubAnswer, cors: Record<string, string>) => {
    const text = a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
    const type = typeof a.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json';
    res.writeHead(a.status ?? 200, { 'Content-Type': type, ...cors, ...a.headers });
    res.end(text);
  };

  const server = createServer((req, res) => {
    const cors = allowed(req.headers);
    if (req.method === 'OPTIONS' && req.headers['access-control-request-method']) {
      res.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://stub');
      recorded.push({ method: req.method ?? '', path: url.pathname, query: url.searchParams, headers: req.headers, body: Buffer.concat(chunks).toString() });
      const a = next(url.pathname);
      if (a.none) return;
      if (a.until) {
        void a.until.finally(() => send(res, a, cors));
        return;
      }
      if (!a.delayMs) return send(res, a, cors);
      const t = setTimeout(() => {
        timers.delete(t);
        send(res, a, cors);
      }, a.delayMs);
      timers.add(t);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  const requestsTo = (path: string) => recorded.filter((r) => r.path === path);

  let stopped: Promise<void> | null = null;
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () => [...recorded],
    requestsTo,
    async waitFor(path, count = 1, timeoutMs = DEADLINE_MS) {
      const deadline = Date.now() + timeoutMs;
      while (requestsTo(path).length < count) {
        if (Date.now() > deadline) {
          const seen = recorded.map((r) => `${r.method} ${r.path}`).join(', ');
          throw new Error(`${path}: ${requestsTo(path).length} of ${count} requests; seen: ${seen}`);
        }
        await new Promise((r) => setTimeout(r, 20));
      }
      return requestsTo(path);
    },
    answer(path, answer) {
      scripted.set(path, Array.isArray(answer) ? [...answer] : [answer]);
    },
    clear() {
      recorded.length = 0;
    },
    stop() {
      stopped ??= new Promise<void>((resolve) => {
        for (const t of timers) clearTimeout(t);
        timers.clear();
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
      return stopped;
    },
  };
}
