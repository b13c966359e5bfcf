import { describe, expect, it } from 'vitest';
import type { RefreshedAccount, SiteResult } from '../services/site';
import type { AuthFields, SiteUser } from '../stores/authStore';
import { createAccount, currentUserWatcher, SIGN_IN_EXPIRED, SIGN_IN_FAILED, type DeepLinkAuth } from './account';

type Refresh = SiteResult<RefreshedAccount | null>;

const held: SiteUser = { id: 'u1', email: 'old@example.com', display_name: 'Old', bio: 'old bio', avatar: 'old.png' };
const ok = (token: string, record: RefreshedAccount['record']): Refresh => ({ kind: 'ok', status: 200, value: { token, record } });
const status = (s: number): Refresh => ({ kind: 'status', status: s, body: null });
const NO_FIELDS: Refresh = { kind: 'ok', status: 200, value: null };
const OFFLINE: Refresh = { kind: 'unreachable', error: 'Failed to fetch' };

// The account over a store in memory, a refresh answered by hand (each call
// waits until the test settles it) and a recording native side.
function harness(initial: AuthFields = { siteUser: null, siteToken: null }) {
  let state = initial;
  const pending: { token: string; settle: (r: Refresh) => void }[] = [];
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const notices: string[] = [];
  const lines: unknown[][] = [];
  let pendingLink: DeepLinkAuth | null = null;
  const account = createAccount({
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === 'get_pending_deep_link') {
        const l = pendingLink;
        pendingLink = null;
        return l;
      }
      return null;
    },
    authRefresh: (token) => new Promise((settle) => pending.push({ token, settle })),
    store: {
      get: () => state,
      setAuth: (token, user) => (state = { siteToken: token, siteUser: user }),
      clearAuth: () => (state = { siteUser: null, siteToken: null }),
    },
    notifyError: (m) => notices.push(m),
    notifyExpired: () => notices.push(SIGN_IN_EXPIRED),
    log: { log: (...a: unknown[]) => lines.push(a), warn: (...a: unknown[]) => lines.push(a) },
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return {
    account,
    state: () => state,
    setState: (s: AuthFields) => (state = s),
    pending,
    answer: async (r: Refresh) => {
      pending.shift()!.settle(r);
      await flush();
    },
    currentUsers: () => calls.filter((c) => c.cmd === 'set_current_user').map((c) => c.args?.userId),
    notices,
    lines: () => lines.map((l) => l.join(' ')).join('\n'),
    setPending: (l: DeepLinkAuth) => (pendingLink = l),
    flush,
  };
}

const signedIn: AuthFields = { siteUser: held, siteToken: 't1' };
const link = (over: Partial<DeepLinkAuth> = {}): DeepLinkAuth => ({
  token: 'link-token',
  id: 'u9',
  email: 'link@example.com',
  display_name: '<b>from the link</b>',
  bio: null,
  avatar: 'link.png',
  ...over,
});

describe('refreshAccount', () => {
  it.each<{ name: string; answer: Refresh; state: AuthFields; currentUsers: string[]; notices?: string[] }>([
    {
      name: '200 with fields takes the new token, merging the missing fields from the held user',
      answer: ok('t2', { id: 'u1', email: 'new@example.com', display_name: 'New' }),
      state: { siteToken: 't2', siteUser: { id: 'u1', email: 'new@example.com', display_name: 'New', bio: 'old bio', avatar: 'old.png' } },
      currentUsers: ['u1'],
    },
    { name: '200 without token or user changes nothing', answer: NO_FIELDS, state: signedIn, currentUsers: [] },
    // The native user stays: an expiry is no sign-out, and "我的录制" keeps the user's recordings.
    {
      name: '401 signs out the page only and says the sign-in expired',
      answer: status(401),
      state: { siteUser: null, siteToken: null },
      currentUsers: [],
      notices: [SIGN_IN_EXPIRED],
    },
    { name: '403 the same', answer: status(403), state: { siteUser: null, siteToken: null }, currentUsers: [], notices: [SIGN_IN_EXPIRED] },
    { name: '500 keeps the account', answer: status(500), state: signedIn, currentUsers: [] },
    { name: "a proxy's 502 keeps the account", answer: status(502), state: signedIn, currentUsers: [] },
    { name: 'no network keeps the account', answer: OFFLINE, state: signedIn, currentUsers: [] },
  ])('$name', async ({ answer, state, currentUsers, notices = [] }) => {
    const h = harness(signedIn);
    const done = h.account.refreshAccount();
    expect(h.pending.map((p) => p.token)).toEqual(['t1']);
    await h.answer(answer);
    await done;
    expect(h.state()).toEqual(state);
    expect(h.currentUsers()).toEqual(currentUsers);
    expect(h.notices).toEqual(notices);
    expect(h.lines()).not.toContain('t2');
  });

  it.each<{ name: string; meanwhile: AuthFields }>([
    { name: 'a sign-out', meanwhile: { siteUser: null, siteToken: null } },
    { name: 'a newer account', meanwhile: { siteUser: { ...held, id: 'u2' }, siteToken: 't-newer' } },
  ])('a late answer does not undo $name', async ({ meanwhile }) => {
    for (const answer of [ok('t2', { id: 'u1' }), status(401)]) {
      const h = harness(signedIn);
      const done = h.account.refreshAccount();
      h.setState(meanwhile);
      await h.answer(answer);
      await done;
      expect(h.state()).toEqual(meanwhile);
      expect(h.currentUsers()).toEqual([]);
    }
  });

  it('sends nothing while signed out', async () => {
    const h = harness();
    await h.account.refreshAccount();
    expect(h.pending).toHaveLength(0);
  });
});

describe('taking a sign-in link', () => {
  it('checks the token first and takes only the answer, never the link fields', async () => {
    const h = harness();
    const taking = h.account.takeSignIn(link({ id: '' }));
    expect(h.state().siteToken).toBeNull();
    expect(h.pending.map((p) => p.token)).toEqual(['link-token']);
    await h.answer(ok('site-token', { id: 'u9', email: 'site@example.com', display_name: 'Site' }));
    expect(await taking).toBe(true);
    expect(h.state()).toEqual({ siteToken: 'site-token', siteUser: { id: 'u9', email: 'site@example.com', display_name: 'Site', bio: '', avatar: '' } });
    expect(h.currentUsers()).toEqual(['u9']);
    expect(h.notices).toEqual([]);
    expect(h.lines()).toContain('u9');
    expect(h.lines()).not.toMatch(/link-token|site-token/);
  });

  it.each<{ name: string; link: DeepLinkAuth; answer: Refresh }>([
    { name: 'a refused token', link: link(), answer: status(401) },
    { name: 'a service in trouble', link: link(), answer: status(500) },
    { name: 'an unreachable service', link: link(), answer: OFFLINE },
    { name: 'an answer without a user', link: link(), answer: NO_FIELDS },
    { name: 'a link naming another user', link: link({ id: 'u-other' }), answer: ok('site-token', { id: 'u9' }) },
  ])('$name takes nothing and says so', async ({ link: l, answer }) => {
    const h = harness(signedIn);
    const taking = h.account.takeSignIn(l);
    await h.answer(answer);
    expect(await taking).toBe(false);
    expect(h.state()).toEqual(signedIn);
    expect(h.currentUsers()).toEqual([]);
    expect(h.notices).toEqual([SIGN_IN_FAILED]);
    expect(h.lines()).toContain('网站登录未确认');
    expect(h.lines()).not.toContain('link-token');
  });

  it('the same link as event and as pending record is checked once', async () => {
    const h = harness();
    const fromEvent = h.account.takeSignIn(link());
    h.setPending(link());
    await h.account.takePending(true);
    expect(h.pending).toHaveLength(1);
    await h.answer(ok('site-token', { id: 'u9' }));
    await fromEvent;
    h.setPending(link());
    await h.account.takePending(true);
    expect(h.pending).toHaveLength(0);
    expect(h.lines()).toContain('轮询发现未处理的 deep-link: u9');
    // A new link is checked again.
    void h.account.takeSignIn(link({ token: 'another' }));
    expect(h.pending.map((p) => p.token)).toEqual(['another']);
  });
});

describe('syncAccount and signing out', () => {
  it.each<{ answer: Refresh; outcome: string; signedIn: boolean }>([
    { answer: ok('t2', { id: 'u1', display_name: 'New' }), outcome: 'synced', signedIn: true },
    { answer: status(401), outcome: 'failed', signedIn: true },
    { answer: OFFLINE, outcome: 'failed', signedIn: true },
    { answer: NO_FIELDS, outcome: 'unchanged', signedIn: true },
  ])('$outcome on $answer.kind $answer.status, never signing out', async ({ answer, outcome, signedIn: still }) => {
    const h = harness(signedIn);
    const syncing = h.account.syncAccount();
    await h.answer(answer);
    expect(await syncing).toBe(outcome);
    expect(h.state().siteToken !== null).toBe(still);
  });

  it('signing out clears the native current user as well', async () => {
    const h = harness(signedIn);
    await h.account.signOut();
    expect(h.state()).toEqual({ siteUser: null, siteToken: null });
    expect(h.currentUsers()).toEqual(['']);
  });
});

describe('the native current user', () => {
  // An account whose set_current_user calls wait until the test answers
  // each, in order: true answers it, false fails it.
  function heldCalls() {
    const sent: string[] = [];
    const answers: ((ok: boolean) => void)[] = [];
    const account = createAccount({
      invoke: (_cmd, args) => {
        sent.push(String(args?.userId));
        return new Promise<null>((resolve, reject) => answers.push((ok) => (ok ? resolve(null) : reject('database is locked'))));
      },
      authRefresh: async () => NO_FIELDS,
      store: { get: () => signedIn, setAuth: () => {}, clearAuth: () => {} },
      notifyError: () => {},
      notifyExpired: () => {},
      log: { log: () => {}, warn: () => {} },
    });
    return { account, sent, answer: (ok = true) => answers.shift()!(ok) };
  }

  it('a sign-out while a sign-in call is unanswered is sent after it, so the user ends cleared', async () => {
    const { account, sent, answer } = heldCalls();
    const first = account.syncCurrentUser('u1');
    void account.syncCurrentUser('u1');
    const out = account.signOut();
    expect(sent).toEqual(['u1']);
    answer();
    await new Promise((r) => setTimeout(r, 0));
    // The second 'u1' was overtaken by the sign-out before it was sent.
    expect(sent).toEqual(['u1', '']);
    answer();
    await Promise.all([first, out]);
    expect(sent).toEqual(['u1', '']);
  });

  it('the same user asked for again while the call is unanswered is not sent twice; a failed call is sent again', async () => {
    const { account, sent, answer } = heldCalls();
    const first = account.syncCurrentUser('u1');
    void account.syncCurrentUser('u1');
    answer(true);
    await first;
    expect(sent).toEqual(['u1']);

    const failing = account.syncCurrentUser('u2');
    void account.syncCurrentUser('u2');
    answer(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(['u1', 'u2', 'u2']);
    answer(true);
    await failing;
  });
});

describe('currentUserWatcher', () => {
  it('syncs on each change of token or user while both are held, not for the state it starts from', () => {
    const seen: string[] = [];
    const watch = currentUserWatcher(signedIn, (id) => seen.push(id));
    watch(signedIn);
    watch({ siteUser: held, siteToken: 't2' });
    watch({ siteUser: { ...held, display_name: 'renamed' }, siteToken: 't2' });
    watch({ siteUser: null, siteToken: null });
    watch({ siteUser: { ...held, id: 'u2' }, siteToken: 't3' });
    watch({ siteUser: { ...held, id: '' }, siteToken: 't3' });
    expect(seen).toEqual(['u1', 'u2']);
  });
});
