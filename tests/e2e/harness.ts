// Starts the real program in its test mode for one test file: a fresh home
// and XDG folders, a free port, the simulated platform; and a headless
// Debian Chromium with a fresh profile signed in to its bridge.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

const BRIDGE_LINE = /\[bridge\] (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z]+))/;
// A start under load: the program opens its database and bridge first.
const START_TIMEOUT_MS = 60_000;

// The flags that keep Chromium off the network, which is closed here.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const WINDOW_SIZE = { width: 1100, height: 780 };

export interface App {
  origin: string;
  signInUrl: string;
  token: string;
  // The program's application-data folder (its database and `tmp/`).
  dataDir: string;
  // The program's HOME, which holds its XDG user folders.
  home: string;
  // A request to the program's own endpoints, authenticated by header.
  request(path: string, body?: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

interface Started {
  child: ChildProcess;
  url: string;
  port: string;
  token: string;
}

// Resolves with the running program, or null when it ended at once with 0
// (a build that only prints its version) or 2 (an option it does not know);
// any other end, or silence, fails the test file.
function startProcess(bin: string, env: NodeJS.ProcessEnv): Promise<Started | null> {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, ['--headless', '--test-mode', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let settled = false;
    const settle = (fn: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn();
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      settle(() => reject(new Error(`no bridge line within ${START_TIMEOUT_MS} ms\n${out}${err}`)));
    }, START_TIMEOUT_MS);
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const m = BRIDGE_LINE.exec(out);
      if (m) settle(() => resolve({ child, url: m[1], port: m[2], token: m[3] }));
    });
    child.stderr?.on('data', (chunk: Buffer) => {
      err += chunk.toString();
    });
    child.on('error', (e) => settle(() => reject(e)));
    child.on('exit', (code, signal) =>
      settle(() => {
        if (code === 0 || code === 2) {
          console.warn(`[e2e] ${bin} has no test mode (exit ${code}): ${err.trim()}`);
          resolve(null);
        } else {
          reject(new Error(`${bin} ended at start (${signal ?? code})\n${out}${err}`));
        }
      }),
    );
  });
}

export interface StartOptions {
  // Added to the program's environment (test endpoints, key pools, a bus).
  env?: NodeJS.ProcessEnv;
}

// The program under test, or null when it cannot run here (no binary named,
// or a build without the test mode); the tests then skip.
export async function startApp(options: StartOptions = {}): Promise<App | null> {
  const bin = process.env.SARVIK_BIN;
  if (!bin) return null;
  const root = mkdtempSync(join(tmpdir(), 'sarvik-e2e-'));
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_STATE_HOME: join(root, 'state'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: root,
    SARVIK_PLATFORM: 'sim',
    // Tesseract's OpenMP threads spin while they wait for each other; on a
    // machine whose cores are all busy that makes one recognition many times
    // slower, past its 15 s limit. One thread reads a screenshot in time.
    OMP_THREAD_LIMIT: '1',
    // And the whole suite running at once can still starve one recognition
    // past that limit: the page tests check what is masked, not how fast.
    SARVIK_TEST_OCR_LIMIT_MS: '120000',
    ...options.env,
  };
  const removeRoot = () => rmSync(root, { recursive: true, force: true });
  const started = await startProcess(bin, env).catch((e) => {
    removeRoot();
    throw e;
  });
  if (!started) {
    removeRoot();
    return null;
  }
  const { child, port, token } = started;
  const origin = `http://127.0.0.1:${port}`;
  const app: App = {
    origin,
    signInUrl: started.url,
    token,
    dataDir: join(env.XDG_DATA_HOME!, 'com.sarvik.app'),
    home: root,
    async request(path, body) {
      const response = await fetch(origin + path, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'X-Sarvik-Token': token, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${path}: HTTP ${response.status} ${text}`);
      return text === '' ? null : JSON.parse(text);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
  // A build without the test mode answers its endpoints with the page.
  try {
    await app.request('/__test/window');
  } catch {
    await app.stop();
    return null;
  }
  return app;
}

export interface Browser {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

export async function openBrowser(app: App, setup?: (page: Page) => Promise<void>): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'sarvik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.SARVIK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: WINDOW_SIZE,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (setup) await setup(page);
  // Signing in sets the cookie and lands on "/".
  await gotoListening(page, app.signInUrl);
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      if (errors.length) throw new Error(`errors in the page: ${errors.join('; ')}`);
    },
  };
}

// Loads `url` and waits until the page's event stream is open. The shell
// registers its listeners before it opens the stream, and the program
// subscribes the stream before its headers go out, so once they arrive every
// event emitted reaches the page; one emitted earlier is lost.
export async function gotoListening(page: Page, url: string) {
  const stream = page.waitForResponse((r) => r.url().endsWith('/ipc/events'));
  await page.goto(url);
  await page.waitForSelector('.app-layout');
  await stream;
}

// Sends an event to every open stream, as the native side would.
export function emit(app: App, event: string, payload: unknown) {
  return app.request('/__test/emit', { event, payload });
}

export interface WindowState {
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  maximized: boolean;
  closed: boolean;
}

export function windowState(app: App) {
  return app.request('/__test/window') as Promise<WindowState>;
}

// The desktop notifications the program has shown (the simulated platform
// keeps them), oldest first.
export function desktopNotifications(app: App) {
  return app.request('/__test/notifications') as Promise<{ title: string; body: string }[]>;
}

// Inside a describe block: a browser on `app` for the block's tests, closed
// with the program after the last of them.
export function useBrowser(app: App, setup?: (page: Page) => Promise<void>): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await openBrowser(app, setup);
  });
  afterAll(async () => {
    try {
      await browser?.close();
    } finally {
      await app.stop();
    }
  });
  return () => browser!;
}

// Flips the shell's dark mode with the switch of the settings page's "外观"
// tab; the page must be showing the settings.
export async function toggleDarkMode(page: Page) {
  await page.locator('.settings-tab', { hasText: '外观' }).click();
  await page.locator('.settings-pane-appearance .toggle-switch').click();
}
