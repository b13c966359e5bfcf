// The page's only way to the native side: named commands over POST /ipc and
// named events over one shared event stream. The bridge authenticates the page
// by the cookie it set when the window first opened, so requests stay
// same-origin and carry no token of their own.

import { parseJsonBytes } from './jsonBytes';

export type UnlistenFn = () => void;
export type EventHandler<T> = (payload: T) => void;

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

// The text a rejected call carries: error values are shown to the user as
// they are, and anything that is not text becomes its JSON form.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The page's timed polls, which the window answers in its own process (a
// script message with a reply) rather than through the bridge: the sign-in
// poll runs every 2 s for as long as the window is open, and a request for
// each cost the engine and the program more than the rest of an idle
// window. A browser (the headless mode) has no such handler and asks the
// bridge as for any other call.
const ANSWERED_BY_WINDOW = new Set(['get_pending_deep_link']);

type ReplyHandler = { postMessage(message: string): Promise<unknown> };

function windowAnswers(cmd: string): ReplyHandler | undefined {
  if (!ANSWERED_BY_WINDOW.has(cmd)) return undefined;
  const host = globalThis as { webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> } };
  return host.webkit?.messageHandlers?.sarvikPoll;
}

function answer<T>(reply: Reply): T {
  if (reply.ok) return reply.value as T;
  throw errorText(reply.error);
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = windowAnswers(cmd);
  if (handler) {
    let text: unknown;
    try {
      text = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (e) {
      throw errorText(e);
    }
    let reply: Reply;
    try {
      reply = JSON.parse(String(text)) as Reply;
    } catch {
      throw 'the window answered no JSON';
    }
    return answer<T>(reply);
  }
  let response: Response;
  try {
    response = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify({ cmd, args }),
    });
  } catch (e) {
    throw errorText(e);
  }
  let reply: Reply;
  try {
    reply = parseJsonBytes(new Uint8Array(await response.arrayBuffer())) as Reply;
  } catch {
    throw `HTTP ${response.status}`;
  }
  return answer<T>(reply);
}

// A step's screenshot from the bridge's picture route, by the step's id (the
// route serves only the program's own screenshot store); null when it has
// none for that step.
// `priority` "low" lets the pictures in sight (the list's thumbnails) go
// first where the engine orders its requests.
export async function fetchStepPicture(stepId: string, priority: RequestPriority = 'auto'): Promise<Blob | null> {
  const response = await fetch(`/ipc/picture?step=${encodeURIComponent(stepId)}`, {
    credentials: 'same-origin',
    cache: 'no-store',
    priority,
  });
  if (response.status === 404) return null;
  if (!response.ok) throw `HTTP ${response.status}`;
  return response.blob();
}

// The address of a step's small picture for the step list, which the page's
// images load themselves: made once per picture on the native side, a few
// kilobytes instead of the whole screenshot. `version` changes whenever the
// page knows the picture may have changed, so that the engine's image cache
// never shows an older one.
export function stepThumbnailUrl(stepId: string, version: number): string {
  return `/ipc/picture?step=${encodeURIComponent(stepId)}&size=thumbnail&v=${version}`;
}

// One EventSource serves every listener; it is opened by the first listener
// and closed when the last one ends.
type Registration = { event: string; handler: (payload: unknown) => void };

let source: EventSource | null = null;
let opened: Promise<void> | null = null;
const registrations = new Set<Registration>();
const attached = new Map<string, (e: MessageEvent) => void>();

function dispatch(event: string, data: string) {
  let payload: unknown = null;
  try {
    payload = data === '' ? null : JSON.parse(data);
  } catch {
    console.error('[sarvik] unreadable payload of event', event);
    return;
  }
  for (const r of [...registrations]) {
    if (r.event !== event || !registrations.has(r)) continue;
    try {
      r.handler(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

function ensureSource(): Promise<void> {
  if (source && opened) return opened;
  const es = new EventSource('/ipc/events', { withCredentials: true });
  source = es;
  opened = new Promise<void>((resolve) => {
    // The stream reconnects on its own after an error; a listener registered
    // before the first open waits for it, later ones do not.
    es.addEventListener('open', () => resolve(), { once: true });
  });
  for (const [event, fn] of attached) es.addEventListener(event, fn as EventListener);
  return opened;
}

function attach(event: string) {
  if (attached.has(event)) return;
  const fn = (e: MessageEvent) => dispatch(event, e.data as string);
  attached.set(event, fn);
  source?.addEventListener(event, fn as EventListener);
}

function detachUnused(event: string) {
  for (const r of registrations) if (r.event === event) return;
  const fn = attached.get(event);
  if (fn) source?.removeEventListener(event, fn as EventListener);
  attached.delete(event);
  if (registrations.size === 0 && source) {
    source.close();
    source = null;
    opened = null;
  }
}

// Registers `handler` for the named event. Resolves once the event stream is
// open, so an event sent after the promise settles reaches the handler.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const registration: Registration = { event, handler: handler as (payload: unknown) => void };
  registrations.add(registration);
  attach(event);
  const ready = ensureSource();
  let ended = false;
  const unlisten = () => {
    if (ended) return;
    ended = true;
    registrations.delete(registration);
    detachUnused(event);
  };
  await ready;
  return unlisten;
}

// A component registers its listeners when mounted and must end them when
// unmounted even if the registration has not finished yet.
export function listenWhileMounted<T>(event: string, handler: EventHandler<T>): UnlistenFn {
  return endWhenUnmounted(listen(event, handler));
}

// Ends a registration when the component goes, whether or not it has
// completed by then.
export function endWhenUnmounted(registration: Promise<UnlistenFn>): UnlistenFn {
  let unlisten: UnlistenFn | null = null;
  let done = false;
  registration.then(
    (fn) => {
      if (done) fn();
      else unlisten = fn;
    },
    (e) => console.error(e),
  );
  return () => {
    done = true;
    unlisten?.();
  };
}

// The window's own label, which the shell puts into every page ("main").
export function windowLabel(): string {
  const meta = document.querySelector<HTMLMetaElement>('meta[name="sarvik-window"]');
  return meta?.content || 'main';
}

function windowCall<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, { label: windowLabel(), ...args });
}

export const WINDOW_RESIZED = 'window://resized';
export const WINDOW_FOCUS = 'window://focus';
export const WINDOW_BLUR = 'window://blur';

// The handle of the page's own window.
export const appWindow = {
  minimize: () => windowCall<null>('minimize'),
  unminimize: () => windowCall<null>('unminimize'),
  show: () => windowCall<null>('show'),
  setFocus: () => windowCall<null>('set_focus'),
  toggleMaximize: () => windowCall<null>('toggle_maximize'),
  internalToggleMaximize: () => windowCall<null>('internal_toggle_maximize'),
  startDragging: () => windowCall<null>('start_dragging'),
  close: () => windowCall<null>('close'),
  isMaximized: () => windowCall<boolean>('is_maximized'),
  onResized: (handler: () => void) => listen(WINDOW_RESIZED, () => handler()),
  // true on focus, false on blur.
  onFocusChanged: async (handler: (focused: boolean) => void): Promise<UnlistenFn> => {
    const offFocus = await listen(WINDOW_FOCUS, () => handler(true));
    const offBlur = await listen(WINDOW_BLUR, () => handler(false));
    return () => {
      offFocus();
      offBlur();
    };
  },
};

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

// The native message box. With a cancel label it asks a question and
// resolves with whether OK was chosen.
export async function message(text: string, options: MessageOptions = {}): Promise<boolean> {
  const answer = await invoke<unknown>('plugin:dialog|message', {
    message: text,
    title: options.title ?? null,
    kind: options.kind ?? 'info',
    okButtonLabel: options.okLabel ?? null,
    cancelButtonLabel: options.cancelLabel ?? null,
  });
  return answer === true || answer === 'Ok' || answer === options.okLabel;
}

export const ask = (text: string, options: MessageOptions = {}) =>
  message(text, { okLabel: '确定', cancelLabel: '取消', ...options });

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });
