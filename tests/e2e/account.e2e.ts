// The account against the real program with the stub as the web service:
// sign-in links checked with the service before they count, the refresh on
// focus, both sign-outs, the native current user, claiming a recording in
// the editor, the avatar fallback and a display name that looks like markup.

import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { saveRecording } from './editor_fixtures';
import { commandLog, invoke } from './fixtures';
import { emit, gotoListening, startApp, useBrowser, type App } from './harness';
import { startStubServer } from './stub_server';

const REFRESH = '/api/collections/users/auth-refresh';
const SIGN_IN_FAILED = '网站登录未完成：无法向网站确认这次登录，请重新登录';
const MARKUP_NAME = '<img src=x onerror=alert(1)>';

const stub = await startStubServer();
const app = await startApp({ env: { SARVIK_TEST_SITE_URL: stub.url } });
afterAll(() => stub.stop());

interface SiteRecord {
  id: string;
  email?: string;
  display_name?: string;
  bio?: string;
  avatar?: string;
}

const refreshed = (token: string, record: SiteRecord, delayMs = 0) => ({ status: 200, body: { token, record }, delayMs });
const ANN: SiteRecord = { id: 'u-ann-0001', email: 'ann@example.com', display_name: MARKUP_NAME, bio: '写教程的人', avatar: '' };

// The native current user; none stored reads as the empty id, as the native
// side reads it.
const currentUser = async (a: App) => (await invoke<string | null>(a, 'get_setting', { key: 'current_user' })) ?? '';

function linkUrl(token: string, id: string) {
  const q = new URLSearchParams({ token, id, email: 'from-link@example.com', display_name: 'from the link' });
  return `sarvik://auth?${q.toString()}`;
}

const sendLink = (a: App, token: string, id: string) => a.request('/__test/deep-link', { url: linkUrl(token, id) });

const signedIn = (page: Page) => page.locator('.titlebar-btn-account').isVisible();

// Back to signed out in the page and in the native side, on a fresh page.
async function signedOutStart(a: App, page: Page) {
  // The page before may still be writing its account back (a refresh or a
  // sign-in answered late): it is left first, and its stored account removed
  // while no page of the program runs.
  await page.goto('about:blank');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Storage.clearDataForOrigin', { origin: a.origin, storageTypes: 'local_storage' });
  await cdp.detach();
  await invoke(a, 'set_current_user', { userId: '' });
  stub.answer(REFRESH, { status: 200, body: {} });
  await gotoListening(page, `${a.origin}/`);
  stub.clear();
}

// Signs in through a link the stub confirms, and waits until the native
// side holds the user.
async function signIn(a: App, page: Page, token: string, record: SiteRecord = ANN) {
  stub.answer(REFRESH, refreshed(`site-${token}`, record));
  await sendLink(a, token, record.id);
  await page.locator('.titlebar-btn-account').waitFor();
  await expect.poll(() => currentUser(a)).toBe(record.id);
  stub.answer(REFRESH, { status: 200, body: {} });
}

describe.skipIf(!app)('the account against the stub web service', () => {
  const browser = useBrowser(app!);

  it('the page names the stub as its web service only through the meta tag', async () => {
    const { page } = browser();
    expect(await page.locator('meta[name="sarvik-site"]').getAttribute('content')).toBe(stub.url);
    expect(await page.locator('.titlebar-btn-login').textContent()).toBe('登录');
  });

  it('a link signs in only once the stub confirmed its token, and the native side then holds the stub\'s user', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    stub.answer(REFRESH, refreshed('site-token-1', ANN, 600));
    await sendLink(app!, 'link-token-1', '');
    const [seen] = await stub.waitFor(REFRESH);
    expect([seen.method, seen.headers.authorization, seen.body]).toEqual(['POST', 'link-token-1', '']);
    expect(await signedIn(page)).toBe(false);
    expect(await currentUser(app!)).toBe('');
    await page.locator('.titlebar-btn-account').waitFor();
    await expect.poll(() => currentUser(app!)).toBe(ANN.id);
    // The link arrived as event and as pending record: it is checked once.
    await new Promise((r) => setTimeout(r, 2_300));
    expect(stub.requestsTo(REFRESH)).toHaveLength(1);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('sarvik-auth-storage')))!);
    expect(stored).toEqual({ state: { siteUser: { ...ANN }, siteToken: 'site-token-1' }, version: 2 });
  });

  it('a display name that looks like markup stays text in the title bar, the profile page and the settings tab', async () => {
    const { page } = browser();
    const dialogs: string[] = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    expect(await page.locator('.titlebar-btn-account').getAttribute('data-tip')).toBe(`${MARKUP_NAME}（点击进入个人中心）`);
    await page.locator('.titlebar-btn-account').click();
    await page.locator('.profile-page').waitFor();
    expect(await page.locator('.profile-name').textContent()).toBe(MARKUP_NAME);
    await page.goto(`${app!.origin}/settings`);
    await page.locator('.settings-tab', { hasText: '个人中心' }).click();
    expect(await page.locator('.settings-pane-profile .profile-name').textContent()).toBe(MARKUP_NAME);
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    expect(dialogs).toEqual([]);
  });

  it.each([
    { name: 'a refused token', answer: { status: 401, body: { message: 'invalid token' } }, linkId: ANN.id },
    { name: 'a link naming another user than the service', answer: refreshed('site-token-2', ANN), linkId: 'u-someone-else' },
  ])('$name leaves the page signed out and the native user as it was', async ({ answer, linkId }) => {
    const { page } = browser();
    await signedOutStart(app!, page);
    await invoke(app!, 'set_current_user', { userId: 'u-before' });
    stub.answer(REFRESH, answer);
    await sendLink(app!, 'link-token-2', linkId);
    await page.locator('.shell-notice-error', { hasText: SIGN_IN_FAILED }).waitFor();
    expect(await signedIn(page)).toBe(false);
    expect(await currentUser(app!)).toBe('u-before');
    expect(await page.evaluate(() => localStorage.getItem('sarvik-auth-storage'))).toBeNull();
  });

  it('a stored account tells the native side its user about 800 ms after start, with no refresh answering', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    await page.evaluate(
      (record) => localStorage.setItem('sarvik-auth-storage', JSON.stringify({ state: { siteUser: record, siteToken: 'stored-token' }, version: 2 })),
      ANN,
    );
    stub.answer(REFRESH, { none: true });
    const log = commandLog(page);
    const started = Date.now();
    await page.goto(`${app!.origin}/`);
    const [call] = await log.waitFor('set_current_user');
    const after = Date.now() - started;
    log.stop();
    expect(call.args).toEqual({ userId: ANN.id });
    expect(after).toBeGreaterThanOrEqual(700);
    expect(after).toBeLessThan(3_000);
    expect((await stub.waitFor(REFRESH))[0].headers.authorization).toBe('stored-token');
    stub.answer(REFRESH, { status: 200, body: {} });
  });

  it('a refresh answered 500 keeps the account; 401 signs out the page only and offers to sign in again', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    await signIn(app!, page, 'link-token-3');
    stub.clear();
    stub.answer(REFRESH, { status: 500, body: 'upstream down' });
    await emit(app!, 'window://focus', null);
    await stub.waitFor(REFRESH);
    await new Promise((r) => setTimeout(r, 300));
    expect(await signedIn(page)).toBe(true);
    expect(await currentUser(app!)).toBe(ANN.id);

    const log = commandLog(page);
    stub.answer(REFRESH, { status: 401, body: { message: 'expired' } });
    await emit(app!, 'window://focus', null);
    await page.locator('.titlebar-btn-login').waitFor();
    const notice = page.locator('.shell-notice-error');
    await expect.poll(() => notice.locator('.shell-notice-text').textContent()).toBe('登录已过期，请重新登录');
    // The user did not sign out: the native side keeps them, so "我的录制" keeps their recordings.
    // (On a busy machine the call made 800 ms after start may come only now; it names the same user.)
    expect(log.calls('set_current_user').filter((c) => c.args.userId !== ANN.id)).toEqual([]);
    expect(await currentUser(app!)).toBe(ANN.id);
    expect(stub.requestsTo(REFRESH).map((r) => r.headers.authorization)).toEqual(['site-link-token-3', 'site-link-token-3']);
    await notice.locator('.shell-notice-sign-in', { hasText: '登录' }).click();
    await log.waitFor('open_external_url');
    expect(await notice.count()).toBe(0);
    log.stop();
  });

  it.each([
    { where: 'the profile page', path: '/profile', button: '.profile-sign-out' },
    { where: 'the settings tab', path: '/settings', button: '.settings-account-sign-out' },
  ])('signing out on $where clears the native current user', async ({ path, button }) => {
    const { page } = browser();
    await signedOutStart(app!, page);
    await signIn(app!, page, `link-token-out-${path.slice(1)}`);
    await page.goto(`${app!.origin}${path}`);
    if (path === '/settings') await page.locator('.settings-tab', { hasText: '个人中心' }).click();
    await page.locator(button).click();
    await page.waitForURL(`${app!.origin}/`);
    expect(await signedIn(page)).toBe(false);
    await expect.poll(() => currentUser(app!)).toBe('');
  });

  it('opening a recording signed in claims it for the user', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    const id = await saveRecording(app!, '无人认领的录制', [{ title: '第一步' }]);
    await signIn(app!, page, 'link-token-claim');
    const log = commandLog(page);
    await page.goto(`${app!.origin}/editor/${id}`);
    const [claim] = await log.waitFor('claim_recording');
    log.stop();
    expect(claim.args).toEqual({ recordingId: id, userId: ANN.id });
    const before = log.names((c) => c === 'set_current_user' || c === 'claim_recording');
    expect(before.indexOf('set_current_user')).toBeLessThan(before.indexOf('claim_recording'));
    const ids = async () => (await invoke<{ id: string }[]>(app!, 'list_recordings')).map((r) => r.id);
    await expect.poll(ids).toContain(id);
    // A page still signed in would tell the native side its user again.
    await page.evaluate(() => localStorage.removeItem('sarvik-auth-storage'));
    await gotoListening(page, `${app!.origin}/`);
    await invoke(app!, 'set_current_user', { userId: '' });
    expect(await ids()).not.toContain(id);
  });

  it('an avatar that fails to load gives way to the default picture', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    stub.answer(`/api/files/users/${ANN.id}/face.png`, { status: 404, body: 'gone' });
    await signIn(app!, page, 'link-token-avatar', { ...ANN, avatar: 'face.png' });
    await expect.poll(() => page.locator('.titlebar-avatar-img').getAttribute('src')).toBe(`${stub.url}/sarvik-icon.png`);
    expect(stub.requestsTo(`/api/files/users/${ANN.id}/face.png`).length).toBeGreaterThan(0);
  });

  // Last: the stub stays stopped.
  it('a stopped web service leaves the page signed out and the native user as it was', async () => {
    const { page } = browser();
    await signedOutStart(app!, page);
    await invoke(app!, 'set_current_user', { userId: 'u-before' });
    await stub.stop();
    await sendLink(app!, 'link-token-9', ANN.id);
    await page.locator('.shell-notice-error', { hasText: SIGN_IN_FAILED }).waitFor();
    expect(await signedIn(page)).toBe(false);
    expect(await currentUser(app!)).toBe('u-before');
  });
});
