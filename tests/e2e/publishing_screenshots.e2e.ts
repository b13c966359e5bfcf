// The publishing dialog and the cloud-save prompt at the window's size, in
// the light and the dark variant, for a person to look at.

import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { drawJpeg, openEditorInPage, pictureFolder, saveRecording } from './editor_fixtures';
import { signInAgain, signInBeforeLoad, signOutInPage } from './fixtures';
import { startApp, toggleDarkMode, useBrowser, WINDOW_SIZE } from './harness';
import { startStubServer } from './stub_server';

const stub = await startStubServer();
const app = await startApp({ env: { SARVIK_TEST_SITE_URL: stub.url } });
afterAll(() => stub.stop());

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

describe.skipIf(!app)('the publishing dialog at 1100 x 780', () => {
  const browser = useBrowser(app!, (page) =>
    signInBeforeLoad(page, { user: { id: 'u1', email: '', display_name: '', bio: '', avatar: '' }, token: 't' }),
  );
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());
  let id = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    const steps = [];
    for (let i = 0; i < 5; i++) {
      const shot = await drawJpeg(page, { width: 1280, height: 720, label: `界面 ${i + 1}`, boxes: i === 2 ? [{ x: 300, y: 200, w: 500, h: 300, color: '#123' }] : [] });
      steps.push({ title: `第 ${i + 1} 个操作`, picture: pictures.write(shot), x: 400, y: 300 });
    }
    id = await saveRecording(app!, '月度报销流程', steps);
  });

  const shot = (page: Page, name: string) => page.screenshot({ path: join(shots, name), animations: 'disabled' });

  const fill = async (page: Page, variant: string) => {
    await page.locator('.editor-layout').waitFor();
    await page.locator('.editor-tools-btn').click();
    await page.locator('.tools-dropdown-item', { hasText: '上传网站' }).click();
    await page.locator('.publish-dialog').waitFor();
    await shot(page, `publish-first-${variant}.png`);
    await page.locator('.publish-choice', { hasText: '发布' }).first().click();
    await page.locator('.publish-scene').fill('财务月底报销时按这个流程提交单据');
    for (const app of ['Excel', 'Chrome']) {
      await page.locator('.publish-chip-input input').first().fill(app);
      await page.keyboard.press('Enter');
    }
    await page.locator('.publish-chip-input input').nth(1).fill('报销');
    await page.keyboard.press('Enter');
    await page.locator('.publish-category').selectOption('office');
    await page.locator('.publish-small-btn', { hasText: '智能选封面' }).click();
    await page.locator('.publish-cover-preview').waitFor();
    await shot(page, `publish-form-${variant}.png`);
    const box = (await page.locator('.publish-dialog').boundingBox())!;
    expect(box.width).toBe(440);
    expect(box.height).toBeLessThanOrEqual(WINDOW_SIZE.height * 0.88 + 1);
    await page.locator('.publish-close').click();
  };

  const prompt = async (page: Page, variant: string) => {
    await signOutInPage(page);
    await page.evaluate(() => {
      sessionStorage.setItem('sarvik_show_login_prompt', '1');
      sessionStorage.removeItem('sarvik_login_prompt_dismissed');
    });
    // Signed out from the next load on; the shell keeps its dark variant
    // only while the page lives, so it is switched on again after the load.
    await page.goto(`${app!.origin}/settings`);
    if (variant === 'dark') {
      await toggleDarkMode(page);
      await page.locator('.app-layout.dark').waitFor();
    }
    await openEditorInPage(page, id);
    await page.locator('.cloud-prompt').waitFor();
    await shot(page, `cloud-prompt-${variant}.png`);
    const box = (await page.locator('.cloud-prompt').boundingBox())!;
    expect(box.width).toBe(400);
    await page.locator('.cloud-prompt-close').click();
    await signInAgain(page);
  };

  it('light', async () => {
    const { page } = browser();
    await openEditorInPage(page, id);
    await fill(page, 'light');
    await prompt(page, 'light');
  });

  it('dark', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/settings`);
    await toggleDarkMode(page);
    await page.locator('.app-layout.dark').waitFor();
    await openEditorInPage(page, id);
    await fill(page, 'dark');
    await prompt(page, 'dark');
  });
});
