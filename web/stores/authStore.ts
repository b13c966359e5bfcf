import { create } from 'zustand';

// The signed-in account of the Sarvik web service, kept across restarts in
// local storage. The token is held once, as `siteToken`; the user record
// carries none.
export interface SiteUser {
  id: string;
  email: string;
  display_name: string;
  bio: string;
  // The name of the avatar file on the website; empty when the user has none.
  avatar: string;
}

export interface AuthFields {
  siteUser: SiteUser | null;
  siteToken: string | null;
}

export interface AuthState extends AuthFields {
  setAuth: (token: string, user: SiteUser) => void;
  clearAuth: () => void;
  isLoggedIn: () => boolean;
}

export const AUTH_STORAGE_KEY = 'sarvik-auth-storage';
export const AUTH_STORAGE_VERSION = 2;

const EMPTY: AuthFields = { siteUser: null, siteToken: null };

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const asObject = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

// A stored or received user as the store holds it: the five texts, anything
// else (a stored token among it) left out.
export function siteUserOf(v: unknown): SiteUser | null {
  const o = asObject(v);
  if (!o) return null;
  return { id: text(o.id), email: text(o.email), display_name: text(o.display_name), bio: text(o.bio), avatar: text(o.avatar) };
}

const tokenOf = (v: unknown) => (typeof v === 'string' ? v : null);

// The stored text as the store's state, and whether it must be written back
// (it came from an older version). Unreadable text reads as signed out.
export function readStoredAuth(stored: string | null): { state: AuthFields; migrated: boolean } {
  if (stored === null) return { state: EMPTY, migrated: false };
  let parsed: Record<string, unknown> | null;
  try {
    parsed = asObject(JSON.parse(stored));
  } catch {
    return { state: EMPTY, migrated: false };
  }
  const state = asObject(parsed?.state) ?? {};
  const version = typeof parsed?.version === 'number' ? parsed.version : 0;
  if (version >= AUTH_STORAGE_VERSION) {
    const siteUser = siteUserOf(state.siteUser);
    return { state: { siteUser, siteToken: tokenOf(state.siteToken) }, migrated: false };
  }
  // Older versions kept a list of accounts with the active one's id.
  const users = Array.isArray(state.siteUsers) ? state.siteUsers : [];
  if (users.length > 0) {
    const active = users.find((u) => asObject(u)?.id === state.activeId) ?? users[users.length - 1];
    return { state: { siteUser: siteUserOf(active), siteToken: tokenOf(asObject(active)?.token) }, migrated: true };
  }
  if (asObject(state.siteUser)) {
    return { state: { siteUser: siteUserOf(state.siteUser), siteToken: tokenOf(state.siteToken) }, migrated: true };
  }
  return { state: EMPTY, migrated: true };
}

export function writtenAuth(state: AuthFields): string {
  return JSON.stringify({ state: { siteUser: state.siteUser, siteToken: state.siteToken }, version: AUTH_STORAGE_VERSION });
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function write(state: AuthFields) {
  try {
    storage()?.setItem(AUTH_STORAGE_KEY, writtenAuth(state));
  } catch (e) {
    console.warn('[sarvik] 保存登录状态失败:', e);
  }
}

function readInitial(): AuthFields {
  const s = storage();
  const { state, migrated } = readStoredAuth(s?.getItem(AUTH_STORAGE_KEY) ?? null);
  if (migrated) write(state);
  return state;
}

export const useAuthStore = create<AuthState>()((set, get) => ({
  ...readInitial(),
  setAuth: (token, user) => {
    const next = { siteUser: siteUserOf(user), siteToken: token };
    set(next);
    write(next);
  },
  clearAuth: () => {
    set(EMPTY);
    write(EMPTY);
  },
  isLoggedIn: () => !!get().siteToken,
}));
