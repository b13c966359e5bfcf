// The account pages at the window's own size, light and dark: the profile
// page signed out and signed in (with a synced status), and the settings
// page's account card. The stub stands in for the web service with an
// avatar and the default picture. The pictures are for a person to look at;
// the checks are the layout faults a picture shows only at one size.

import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { startApp, toggleDarkMode, useBrowser, WINDOW_SIZE } from './harness';
import { startStubServer } from './stub_server';

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const REFRESH = '/api/collections/users/auth-refresh';
const USER = {
  id: 'k3m9q2x7w1p4z8tb',
  email: 'lin.xiaozhou@example.com',
  display_name: '林小舟',
  bio: '产品运营 · 常写报销、审批与入职流程的操作教程，欢迎交流',
  avatar: 'face_8f2c.svg',
};
const FACE = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">
<rect width="96" height="96" fill="#3b82f6"/><circle cx="48" cy="38" r="18" fill="#fde68a"/>
<rect x="18" y="62" width="60" height="34" rx="17" fill="#fde68a"/></svg>`;
const icon = readFileSync(fileURLToPath(new URL('../../web/shell/logo.svg', import.meta.url)), 'utf8');

const stub = await startStubServer();
stub.answer('/sarvik-icon.png', { status: 200, body: icon, headers: { 'Content-Type': 'image/svg+xml' } });
stub.answer(`/api/files/users/${USER.id}/${USER.avatar}`, { status: 200, body: FACE, headers: { 'Content-Type': 'image/svg+xml' } });
const app = await startApp({ env: { SARVIK_TEST_SITE_URL: stub.url } });
afterAll(() => stub.stop());

// Moves by the router, so the shell keeps its dark mode.
async function go(page: Page, path: string) {
  await page.evaluate((p) => {
    history.pushState({}, '', p);
    dispatchEvent(new PopStateEvent('popstate'));
  }, path);
}

async function expectNoSidewaysOverflow(page: Page, root: string) {
  const widest = await page.evaluate((sel) => {
    let right = 0;
    for (const el of Array.from(document.querySelectorAll(`${sel} *`))) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) right = Math.max(right, r.right);
    }
    return right;
  }, root);
  expect(widest).toBeLessThanOrEqual(WINDOW_SIZE.width);
}

async function shoot(page: Page, name: string, root: string) {
  await page.mouse.move(0, WINDOW_SIZE.height - 1);
  await expectNoSidewaysOverflow(page, root);
  await page.screenshot({ path: join(shots, `${name}.png`), animations: 'disabled' });
}

// Every picture on screen has loaded: none is broken.
async function expectPicturesLoaded(page: Page) {
  await expect
    .poll(() => page.evaluate(() => Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0)))
    .toBe(true);
}

// A link token of its own each time: the page skips the one it took last.
async function signIn(page: Page, linkToken: string) {
  stub.answer(REFRESH, { status: 200, body: { token: 'site-token', record: USER } });
  await app!.request('/__test/deep-link', { url: `sarvik://auth?token=${linkToken}&id=${USER.id}` });
  await page.locator('.titlebar-btn-account').waitFor();
}

describe.skipIf(!app)('the account pages drawn light and dark', () => {
  const browser = useBrowser(app!);

  for (const mode of ['light', 'dark'] as const) {
    it(`${mode}: the profile page signed out and in, the settings account card`, async () => {
      const { page } = browser();
      if (mode === 'dark') {
        await go(page, '/settings');
        await toggleDarkMode(page);
        await page.locator('.app-layout.dark').waitFor();
      }
      await go(page, '/profile');
      await page.locator('.profile-card-signed-out').waitFor();
      await shoot(page, `profile-signed-out-${mode}`, '.profile-page');

      await signIn(page, `link-token-${mode}`);
      await page.locator('.profile-sign-out').waitFor();
      await page.locator('.profile-sync').click();
      await page.locator('.profile-page .settings-status-ok').waitFor();
      await expectPicturesLoaded(page);
      expect(await page.locator('.profile-avatar').getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,|\/face_8f2c\.svg$/);
      await shoot(page, `profile-signed-in-${mode}`, '.profile-page');

      await go(page, '/settings');
      await page.locator('.settings-tab', { hasText: '个人中心' }).click();
      await page.locator('.settings-account-sync').click();
      await page.locator('.settings-pane-profile .settings-status-ok').waitFor();
      await expectPicturesLoaded(page);
      await shoot(page, `settings-account-${mode}`, '.settings-page');

      // Signed out again for the next mode's first picture.
      await page.locator('.settings-account-sign-out').click();
      await page.waitForURL(`${app!.origin}/`);
    });
  }
});
