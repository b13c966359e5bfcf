// The client of the Sarvik web service (accounts, avatars, published
// guides). The page calls it directly; the native side never does. Every call
// answers one of four outcomes, so a caller can tell a refusal by status from
// a success it cannot read and from a service it cannot reach.

import { invoke } from './bridge';

// The web service's own address. Only the test mode names another one, by a
// meta tag the native bridge puts into the page.
export const SITE_BASE_URL = 'https://sarvik.cn';
export const SITE_META_NAME = 'sarvik-site';
export const LOGIN_REDIRECT = 'sarvik://auth';
export const UPLOAD_TIMEOUT_MS = 90_000;

let base: string | null = null;

// Read once: the meta tag does not change while the page lives.
export function siteBaseUrl(): string {
  if (base === null) {
    const meta =
      typeof document === 'undefined' ? null : document.querySelector<HTMLMetaElement>(`meta[name="${SITE_META_NAME}"]`);
    base = (meta?.content || SITE_BASE_URL).replace(/\/+$/, '');
  }
  return base;
}

export const loginPageUrl = () => `${siteBaseUrl()}/author/login?redirect=${LOGIN_REDIRECT}`;
export const defaultAvatarUrl = () => `${siteBaseUrl()}/sarvik-icon.png`;

// The id and the file name are one path segment each, whatever they hold.
export const avatarUrl = (userId: string, file: string) =>
  `${siteBaseUrl()}/api/files/users/${encodeURIComponent(userId)}/${encodeURIComponent(file)}`;

export type SiteResult<T> =
  // A success status with a body that reads as expected.
  | { kind: 'ok'; status: number; value: T }
  // Any other status; `body` is its JSON when it has readable JSON, else null.
  | { kind: 'status'; status: number; body: unknown }
  // A success status whose body is not JSON.
  | { kind: 'unreadable'; status: number }
  // No answer at all (no network, refused, timed out, or a call not sent).
  | { kind: 'unreachable'; error: string };

export const isSuccess = (status: number) => status >= 200 && status < 300;

// How the error of a call given up for time begins.
export const TIMED_OUT = 'timed out: ';

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

async function call<T>(path: string, init: RequestInit, read: (json: unknown) => T): Promise<SiteResult<T>> {
  let response: Response;
  try {
    response = await fetch(`${siteBaseUrl()}${path}`, init);
  } catch (e) {
    return { kind: 'unreachable', error: messageOf(e) };
  }
  let text: string;
  try {
    text = await response.text();
  } catch (e) {
    return { kind: 'unreachable', error: messageOf(e) };
  }
  return answered(response.status, text, read);
}

// One answer's status and text as a call's outcome.
function answered<T>(status: number, text: string, read: (json: unknown) => T): SiteResult<T> {
  let json: unknown;
  let readable = true;
  try {
    json = JSON.parse(text);
  } catch {
    readable = false;
  }
  if (!isSuccess(status)) return { kind: 'status', status, body: readable ? json : null };
  if (!readable) return { kind: 'unreadable', status };
  return { kind: 'ok', status, value: read(json) };
}

const asObject = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const asText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export interface SiteRecord {
  id: string;
  email?: string;
  display_name?: string;
  bio?: string;
  avatar?: string;
}

// A refresh answer that names a token and a user; anything else is null.
export interface RefreshedAccount {
  token: string;
  record: SiteRecord;
}

export function refreshedAccount(json: unknown): RefreshedAccount | null {
  const answer = asObject(json);
  const record = asObject(answer?.record);
  const token = asText(answer?.token);
  const id = asText(record?.id);
  if (!token || !id || !record) return null;
  return {
    token,
    record: {
      id,
      email: asText(record.email),
      display_name: asText(record.display_name),
      bio: asText(record.bio),
      avatar: asText(record.avatar),
    },
  };
}

// POST auth-refresh: the token itself is the Authorization value, no body.
// `value` is null for a success that names no token or no user.
export function authRefresh(token: string): Promise<SiteResult<RefreshedAccount | null>> {
  return call('/api/collections/users/auth-refresh', { method: 'POST', headers: { Authorization: token } }, refreshedAccount);
}

export interface Category {
  id: string;
  name: string;
  slug: string;
}

// The list is usable only when the answer says ok and holds entries; `value`
// is empty otherwise.
export function fetchCategories(): Promise<SiteResult<Category[]>> {
  return call('/api/categories', { method: 'GET' }, (json) => {
    const answer = asObject(json);
    if (answer?.ok !== true || !Array.isArray(answer.categories)) return [];
    return answer.categories.flatMap((c) => {
      const o = asObject(c);
      const id = asText(o?.id);
      return o && id ? [{ id, name: asText(o.name) ?? '', slug: asText(o.slug) ?? '' }] : [];
    });
  });
}

export interface FoundGuide {
  id: string;
  slug: string;
}

// A quoted value of the service's filter language: a quote or backslash in
// it could end the quotes and change the filter, so such a value is not sent.
const quotable = (v: string) => !/["\\]/.test(v);

// The guide this user already published from the same content, or null.
export function findGuide(token: string, contentHash: string, userId: string): Promise<SiteResult<FoundGuide | null>> {
  if (!quotable(contentHash) || !quotable(userId))
    return Promise.resolve({ kind: 'unreachable', error: 'a quote or backslash in the content hash or the user id' });
  const query = new URLSearchParams({
    filter: `content_hash = "${contentHash}" && owner = "${userId}"`,
    fields: 'id,slug',
    perPage: '1',
  });
  return call(
    `/api/collections/guides/records?${query.toString()}`,
    { method: 'GET', headers: { Authorization: `Bearer ${token}` } },
    (json) => {
      const items = asObject(json)?.items;
      const first = Array.isArray(items) ? asObject(items[0]) : null;
      const id = asText(first?.id);
      return first && id ? { id, slug: asText(first.slug) ?? '' } : null;
    },
  );
}

export interface UploadAnswer {
  ok: boolean;
  error?: string;
  guide?: { id: string } & Record<string, unknown>;
}

function uploadAnswer(json: unknown): UploadAnswer {
  const answer = asObject(json);
  const guide = asObject(answer?.guide);
  const id = asText(guide?.id);
  return {
    ok: answer?.ok === true,
    error: asText(answer?.error),
    guide: guide && id ? { ...guide, id } : undefined,
  };
}

// POST the guide record. The service cannot answer before it has the whole
// body, and a draft of many full-size pictures takes a slow link (or a busy
// machine) longer than the limit just to send: so the limit counts from the
// last bytes that went out. An upload is given up, its error beginning with
// TIMED_OUT, when no bytes moved and no answer came for `timeoutMs`. The
// limit is the page's own timer, so a test's clock governs it like every
// other timer. The caller decides what a status or `ok: false` means.
export function uploadGuide(token: string, guide: unknown, timeoutMs = UPLOAD_TIMEOUT_MS): Promise<SiteResult<UploadAnswer>> {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let settled = false;
    const settle = (result: SiteResult<UploadAnswer>) => {
      if (settled) return;
      settled = true;
      if (timer !== null) clearTimeout(timer);
      resolve(result);
    };
    const restartLimit = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        settle({ kind: 'unreachable', error: `${TIMED_OUT}no answer within ${timeoutMs} ms` });
        xhr.abort();
      }, timeoutMs);
    };
    xhr.upload.onprogress = restartLimit;
    xhr.upload.onload = restartLimit;
    xhr.onerror = () => settle({ kind: 'unreachable', error: 'network error' });
    xhr.onabort = () => settle({ kind: 'unreachable', error: 'the upload was cancelled' });
    xhr.onload = () => settle(answered(xhr.status, xhr.responseText, uploadAnswer));
    try {
      xhr.open('POST', `${siteBaseUrl()}/api/guides/upload`);
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.setRequestHeader('Authorization', `Bearer ${token}`);
      const body = JSON.stringify(guide);
      restartLimit();
      xhr.send(body);
    } catch (e) {
      settle({ kind: 'unreachable', error: messageOf(e) });
    }
  });
}

// Opens the website's login page in the system browser; the sign-in comes
// back as a sarvik://auth link. Rejects with the reason it could not.
export async function openLoginPageOrFail(): Promise<void> {
  await invoke('open_external_url', { url: loginPageUrl() });
}

// The same where failing to open it is only logged.
export async function openLoginPage(): Promise<boolean> {
  try {
    await openLoginPageOrFail();
    return true;
  } catch (e) {
    console.warn('[sarvik] 打开登录页失败:', e);
    return false;
  }
}

// For tests: forget the address read, so the next call reads the page again.
export function resetSiteBaseUrl() {
  base = null;
}
