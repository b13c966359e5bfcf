// How the shell keeps the account: sign-ins arriving as sarvik://auth links
// (checked with the web service before they are trusted, since any web page
// can open such a link), the refresh at start and on focus, the settings'
// and profile page's manual sync, signing out, and telling the native side
// who the current user is so new recordings go to that user.

import { errorText } from '../services/bridge';
import { type RefreshedAccount, type SiteResult } from '../services/site';
import type { AuthFields, SiteUser } from '../stores/authStore';

export const DEEP_LINK_EVENT = 'deep-link-auth';
export const POLL_MS = 2_000;
export const FIRST_SYNC_MS = 800;
export const SIGN_IN_FAILED = '网站登录未完成：无法向网站确认这次登录，请重新登录';
export const SIGN_IN_EXPIRED = '登录已过期，请重新登录';

// The sign-in record the native side keeps and sends.
export interface DeepLinkAuth {
  token: string;
  id: string;
  email: string;
  display_name: string | null;
  bio: string | null;
  avatar: string | null;
}

export interface AccountStore {
  get(): AuthFields;
  setAuth(token: string, user: SiteUser): void;
  clearAuth(): void;
}

export interface AccountDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  authRefresh: (token: string) => Promise<SiteResult<RefreshedAccount | null>>;
  store: AccountStore;
  // The shell's error notice.
  notifyError: (message: string) => void;
  // The shell's notice that the sign-in ran out, with a way to sign in again.
  notifyExpired: () => void;
  log: Pick<Console, 'log' | 'warn'>;
}

// Only these two statuses say the token is no longer valid; anything else
// (a proxy's 502, a service in trouble) is a service not reached.
export const endsAccount = (status: number) => status === 401 || status === 403;

// The user of a refresh answer over the one held: each field the answer's,
// else the held one, else empty.
export function mergedUser(record: RefreshedAccount['record'], held: SiteUser | null): SiteUser {
  const pick = (k: 'email' | 'display_name' | 'bio' | 'avatar') => record[k] ?? (held?.id === record.id ? held[k] : '') ?? '';
  return { id: record.id, email: pick('email'), display_name: pick('display_name'), bio: pick('bio'), avatar: pick('avatar') };
}

function resultText(r: SiteResult<unknown>): string {
  switch (r.kind) {
    case 'status':
      return `HTTP ${r.status}`;
    case 'unreadable':
      return `HTTP ${r.status} with an unreadable answer`;
    case 'unreachable':
      return r.error;
    case 'ok':
      return 'an answer without token or user';
  }
}

export type SyncOutcome = 'synced' | 'failed' | 'unchanged';

export interface Account {
  syncCurrentUser(userId: string): Promise<void>;
  takeSignIn(link: DeepLinkAuth | null | undefined): Promise<boolean>;
  takePending(fromPoll: boolean): Promise<void>;
  refreshAccount(): Promise<void>;
  syncAccount(): Promise<SyncOutcome>;
  signOut(): Promise<void>;
}

export function createAccount(deps: AccountDeps): Account {
  const { invoke, store, log } = deps;
  // One link comes as an event and again as the pending record; the second
  // is the same token and is not checked again.
  let checking: string | null = null;
  let taken: string | null = null;

  // The native current user goes over one call at a time, always the one
  // wanted last: calls sent side by side can arrive in either order, and a
  // sign-in's late call would then undo the sign-out that followed it.
  let wanted: string | null = null;
  let sending: Promise<void> | null = null;
  const sendCurrentUser = (userId: string): Promise<void> => {
    wanted = userId;
    sending ??= (async () => {
      // The same user asked for again while the call for them was under
      // way is already set.
      let set: string | null = null;
      try {
        while (wanted !== null) {
          const id = wanted;
          wanted = null;
          if (id === set) continue;
          set = null;
          try {
            await invoke('set_current_user', { userId: id });
            set = id;
            if (id) log.log('[sarvik] set_current_user 成功:', id);
          } catch (e) {
            if (id) log.warn('[sarvik] set_current_user 失败:', errorText(e));
            else log.warn('[sarvik] 清除 current_user 失败:', errorText(e));
          }
        }
      } finally {
        sending = null;
      }
    })();
    return sending;
  };
  const syncCurrentUser = (userId: string) => sendCurrentUser(userId);
  const clearCurrentUser = () => sendCurrentUser('');

  const takeSignIn = async (link: DeepLinkAuth | null | undefined): Promise<boolean> => {
    const token = link?.token;
    if (!link || typeof token !== 'string' || token === '') return false;
    if (token === checking || token === taken) return false;
    checking = token;
    try {
      const r = await deps.authRefresh(token);
      const account = r.kind === 'ok' ? r.value : null;
      let reason: string | null = null;
      if (!account) reason = resultText(r);
      else if (link.id && link.id !== account.record.id) reason = `the link names user ${link.id}, the website ${account.record.id}`;
      if (!account || reason !== null) {
        log.warn('[sarvik] 网站登录未确认:', reason);
        deps.notifyError(SIGN_IN_FAILED);
        return false;
      }
      taken = token;
      // The answer alone: a link's own fields are whatever the page that opened it wrote.
      store.setAuth(account.token, mergedUser(account.record, null));
      log.log('[sarvik] 网站登录成功:', account.record.id);
      await syncCurrentUser(account.record.id);
      return true;
    } finally {
      if (checking === token) checking = null;
    }
  };

  const takePending = async (fromPoll: boolean) => {
    let link: DeepLinkAuth | null;
    try {
      link = (await invoke('get_pending_deep_link')) as DeepLinkAuth | null;
    } catch (e) {
      if (!fromPoll) log.warn('[sarvik] get_pending_deep_link 失败:', errorText(e));
      return;
    }
    if (!link) return;
    if (fromPoll) log.log('[sarvik] 轮询发现未处理的 deep-link:', link.id);
    await takeSignIn(link);
  };

  // A refresh answer counts only while the store still holds the token it
  // was sent with: a late one must not undo a sign-out or a newer account.
  const refreshAccount = async () => {
    const token = store.get().siteToken;
    if (!token) return;
    const r = await deps.authRefresh(token);
    if (store.get().siteToken !== token) return;
    // An expired sign-in signs the page out but keeps the native current
    // user: the user did not sign out, and clearing it would hide their
    // recordings from "我的录制" as if they were gone.
    if (r.kind === 'status' && endsAccount(r.status)) {
      log.log('[sarvik] 网站 token 已过期，清除登录状态');
      store.clearAuth();
      deps.notifyExpired();
      return;
    }
    if (r.kind !== 'ok') {
      log.warn('[sarvik] token 刷新失败:', resultText(r));
      return;
    }
    if (!r.value) return;
    store.setAuth(r.value.token, mergedUser(r.value.record, store.get().siteUser));
    await syncCurrentUser(r.value.record.id);
    log.log('[sarvik] 网站 token 刷新成功:', r.value.record.email ?? '');
  };

  const syncAccount = async (): Promise<SyncOutcome> => {
    const token = store.get().siteToken ?? '';
    const r = await deps.authRefresh(token);
    if ((store.get().siteToken ?? '') !== token) return 'unchanged';
    if (r.kind !== 'ok') return 'failed';
    if (!r.value) return 'unchanged';
    store.setAuth(r.value.token, mergedUser(r.value.record, store.get().siteUser));
    return 'synced';
  };

  // Both sign-outs clear the native current user too: recordings made
  // signed out must not go to the last user.
  const signOut = async () => {
    store.clearAuth();
    await clearCurrentUser();
  };

  return { syncCurrentUser, takeSignIn, takePending, refreshAccount, syncAccount, signOut };
}

// Calls `sync` with the user id whenever the token and the id are both held
// and one of them changed since the last state seen (`initial` first).
export function currentUserWatcher(initial: AuthFields, sync: (userId: string) => void) {
  const pair = (s: AuthFields) => (s.siteToken && s.siteUser?.id ? { token: s.siteToken, id: s.siteUser.id } : null);
  let last = pair(initial);
  return (state: AuthFields) => {
    const now = pair(state);
    if (now && (!last || last.token !== now.token || last.id !== now.id)) sync(now.id);
    last = now;
  };
}

