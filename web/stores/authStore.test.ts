import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTH_STORAGE_KEY, readStoredAuth, writtenAuth, type AuthFields } from './authStore';
import { MemoryStorage } from './memoryStorage';

const ann = { id: 'u-ann', email: 'ann@example.com', display_name: 'Ann', bio: 'hi', avatar: 'a.png' };
const bob = { id: 'u-bob', email: 'bob@example.com', display_name: '', bio: '', avatar: '' };
const stored = (state: unknown, version?: number) => JSON.stringify(version === undefined ? { state } : { state, version });

describe('the stored account', () => {
  it.each<{ name: string; text: string | null; state: AuthFields; migrated: boolean }>([
    {
      name: 'a list with the active id takes that entry and its token',
      text: stored({ siteUsers: [{ ...ann, token: 't-ann' }, { ...bob, token: 't-bob' }], activeId: 'u-ann' }, 1),
      state: { siteUser: ann, siteToken: 't-ann' },
      migrated: true,
    },
    {
      name: 'a list without a matching active id takes the last entry',
      text: stored({ siteUsers: [{ ...ann, token: 't-ann' }, { ...bob, token: 't-bob' }], activeId: 'u-gone' }, 1),
      state: { siteUser: bob, siteToken: 't-bob' },
      migrated: true,
    },
    {
      name: 'a list entry without a token gives no token',
      text: stored({ siteUsers: [{ id: 'u-x', email: 'x@example.com' }] }),
      state: { siteUser: { id: 'u-x', email: 'x@example.com', display_name: '', bio: '', avatar: '' }, siteToken: null },
      migrated: true,
    },
    {
      name: 'a bare user of an older version keeps its stored token',
      text: stored({ siteUser: { ...ann, token: 'old' }, siteToken: 't-ann' }, 1),
      state: { siteUser: ann, siteToken: 't-ann' },
      migrated: true,
    },
    {
      name: 'a bare user without a stored token is held without one',
      text: stored({ siteUser: ann, siteUsers: [] }, 0),
      state: { siteUser: ann, siteToken: null },
      migrated: true,
    },
    { name: 'an older version holding no user reads as signed out', text: stored({}, 1), state: { siteUser: null, siteToken: null }, migrated: true },
    { name: 'nothing stored reads as signed out', text: null, state: { siteUser: null, siteToken: null }, migrated: false },
    { name: 'unreadable text reads as signed out', text: '{"state":', state: { siteUser: null, siteToken: null }, migrated: false },
    {
      name: 'the current version drops a token stored inside the user',
      text: stored({ siteUser: { ...ann, token: 't-ann' }, siteToken: 't-ann' }, 2),
      state: { siteUser: ann, siteToken: 't-ann' },
      migrated: false,
    },
  ])('$name', ({ text, state, migrated }) => {
    expect(readStoredAuth(text)).toEqual({ state, migrated });
  });

  it('is written as version 2 with the token once, outside the user', () => {
    const text = writtenAuth({ siteUser: ann, siteToken: 't-ann' });
    expect(JSON.parse(text)).toEqual({ state: { siteUser: ann, siteToken: 't-ann' }, version: 2 });
    expect(text.match(/t-ann/g)).toHaveLength(1);
    expect(readStoredAuth(text)).toEqual({ state: { siteUser: ann, siteToken: 't-ann' }, migrated: false });
  });
});

describe('useAuthStore', () => {
  afterEach(() => vi.unstubAllGlobals());

  async function storeOver(local: MemoryStorage) {
    vi.stubGlobal('localStorage', local);
    vi.resetModules();
    return (await import('./authStore')).useAuthStore;
  }

  it('converts an older stored state at start and writes it back', async () => {
    const local = new MemoryStorage({ [AUTH_STORAGE_KEY]: stored({ siteUsers: [{ ...ann, token: 't-ann' }], activeId: 'u-ann' }, 1) });
    const store = await storeOver(local);
    expect(store.getState().siteToken).toBe('t-ann');
    expect(JSON.parse(local.getItem(AUTH_STORAGE_KEY)!)).toEqual({ state: { siteUser: ann, siteToken: 't-ann' }, version: 2 });
  });

  it('writes every change, a sign-in without the token in the user and a sign-out as nulls', async () => {
    const local = new MemoryStorage();
    const store = await storeOver(local);
    expect(local.getItem(AUTH_STORAGE_KEY)).toBeNull();
    store.getState().setAuth('t-bob', { ...bob, token: 'stray' } as never);
    expect(store.getState().isLoggedIn()).toBe(true);
    expect(JSON.parse(local.getItem(AUTH_STORAGE_KEY)!)).toEqual({ state: { siteUser: bob, siteToken: 't-bob' }, version: 2 });
    store.getState().clearAuth();
    expect(store.getState().isLoggedIn()).toBe(false);
    expect(JSON.parse(local.getItem(AUTH_STORAGE_KEY)!)).toEqual({ state: { siteUser: null, siteToken: null }, version: 2 });
  });
});
