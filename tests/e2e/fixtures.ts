// What the page tests need beside the running program: calling a command as
// the page would, seeing which commands the page posted, and making one
// command fail in the page's eyes without touching the program.

import type { Page, Request, Route } from 'playwright-core';
import { DEADLINE_MS } from './deadline';
import type { App } from './harness';

export interface PostedCommand {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

// Calls a command of the program from the test, as the page's bridge does;
// resolves with its value and rejects with its error text.
export async function invoke<T = unknown>(app: App, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = (await app.request('/ipc', { cmd, args })) as Reply;
  if (reply.ok) return reply.value as T;
  throw new Error(typeof reply.error === 'string' ? reply.error : JSON.stringify(reply.error));
}

// Saves `count` recordings without steps, ids `<id>1` … and titles
// "Quarterly report 1" …, named Excel but for every third, named Notepad.
export async function saveManyRecordings(app: App, count: number, id: string) {
  const numbers = Array.from({ length: count }, (_, i) => i + 1);
  // A few at a time: the program answers each save on its own.
  for (let i = 0; i < numbers.length; i += 25) {
    await Promise.all(
      numbers.slice(i, i + 25).map((n) =>
        invoke(app, 'save_recording', {
          recording: { id: `${id}${n}`, title: `Quarterly report ${n}`, app_name: n % 3 ? 'Excel' : 'Notepad', target_app: '', steps: [] },
        }),
      ),
    );
  }
}

function posted(request: Request): PostedCommand | null {
  if (request.method() !== 'POST' || new URL(request.url()).pathname !== '/ipc') return null;
  try {
    const body = request.postDataJSON() as { cmd?: unknown; args?: unknown };
    if (typeof body?.cmd !== 'string') return null;
    return { cmd: body.cmd, args: (body.args ?? {}) as Record<string, unknown> };
  } catch {
    return null;
  }
}

export interface CommandLog {
  // Every command posted since the log began (or was last cleared), in order.
  all(): PostedCommand[];
  // The calls of one command, in order.
  calls(cmd: string): PostedCommand[];
  // Only the names, in order; `filter` keeps the names it accepts.
  names(filter?: (cmd: string) => boolean): string[];
  clear(): void;
  // Waits until `cmd` has been posted `count` times in all (default once)
  // and resolves with its calls.
  waitFor(cmd: string, count?: number, timeoutMs?: number): Promise<PostedCommand[]>;
  stop(): void;
}

// Starts recording the commands the page posts to the bridge.
export function commandLog(page: Page): CommandLog {
  let entries: PostedCommand[] = [];
  const onRequest = (request: Request) => {
    const entry = posted(request);
    if (entry) entries.push(entry);
  };
  page.on('request', onRequest);
  const calls = (cmd: string) => entries.filter((e) => e.cmd === cmd);
  return {
    all: () => [...entries],
    calls,
    names: (filter) => entries.map((e) => e.cmd).filter((c) => !filter || filter(c)),
    clear: () => {
      entries = [];
    },
    async waitFor(cmd, count = 1, timeoutMs = DEADLINE_MS) {
      const deadline = Date.now() + timeoutMs;
      while (calls(cmd).length < count) {
        if (Date.now() > deadline) {
          throw new Error(`${cmd} posted ${calls(cmd).length} of ${count} times; posted: ${entries.map((e) => e.cmd).join(', ')}`);
        }
        await new Promise((r) => setTimeout(r, 20));
      }
      return calls(cmd);
    },
    stop: () => page.off('request', onRequest),
  };
}

export interface FailOptions {
  // How many calls fail before the command works again (default: all).
  times?: number;
  // Only calls whose arguments this accepts fail.
  when?: (args: Record<string, unknown>) => boolean;
}

export interface FailedCommand {
  // How many calls were answered with the error so far.
  count(): number;
  restore(): Promise<void>;
}

// The same options and handle for a command answered with a value.
export type AnswerOptions = FailOptions;
export type AnsweredCommand = FailedCommand;

async function routeCommand(page: Page, cmd: string, reply: Reply, options: FailOptions): Promise<FailedCommand> {
  let answered = 0;
  const handler = async (route: Route) => {
    const entry = posted(route.request());
    const due = options.times === undefined || answered < options.times;
    if (entry?.cmd === cmd && due && (!options.when || options.when(entry.args))) {
      answered++;
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
      return;
    }
    await route.fallback();
  };
  await page.route('**/ipc', handler);
  return {
    count: () => answered,
    restore: () => page.unroute('**/ipc', handler),
  };
}

// Answers the page's calls of `cmd` with `error` as the program rejects a
// call; other commands go through. The program never sees a failed call.
export function failCommand(page: Page, cmd: string, error: unknown, options: FailOptions = {}): Promise<FailedCommand> {
  return routeCommand(page, cmd, { ok: false, error }, options);
}

// Answers the page's calls of `cmd` with `value`, for a command this build
// does not have; the program never sees those calls.
export function answerCommand(page: Page, cmd: string, value: unknown, options: AnswerOptions = {}): Promise<AnsweredCommand> {
  return routeCommand(page, cmd, { ok: true, value }, options);
}

export interface SignedInAccount {
  user: { id: string; email: string; display_name: string; bio: string; avatar: string };
  token: string;
}

// Before every load the page finds this account in its store, as after a
// sign-in, until `signOutInPage` ends that for the browser's profile.
export async function signInBeforeLoad(page: Page, account: SignedInAccount) {
  const value = JSON.stringify({ state: { siteUser: account.user, siteToken: account.token }, version: 2 });
  await page.addInitScript((stored: string) => {
    if (localStorage.getItem('e2e-signed-out') !== '1') localStorage.setItem('sarvik-auth-storage', stored);
  }, value);
}

// Signed out from the next load on; `signInAgain` undoes it.
export const signOutInPage = (page: Page) =>
  page.evaluate(() => {
    localStorage.setItem('e2e-signed-out', '1');
    localStorage.removeItem('sarvik-auth-storage');
  });
export const signInAgain = (page: Page) => page.evaluate(() => localStorage.removeItem('e2e-signed-out'));
