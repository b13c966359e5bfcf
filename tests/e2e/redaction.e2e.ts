import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { drawJpeg, openEditorInPage, pictureFolder, saveRecording } from './editor_fixtures';
import { invoke } from './fixtures';
import { startApp, toggleDarkMode, useBrowser } from './harness';

// Real recognition, so the scan masks what the pictures show.
const app = await startApp({ env: { SARVIK_SIM_OCR: 'tesseract' } });

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

describe.skipIf(!app)('the tools menu and its redaction tools', () => {
  const browser = useBrowser(app!);
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let sensitive = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    const phone = pictures.write(
      await drawJpeg(page, { width: 1280, height: 720, texts: [{ x: 200, y: 300, text: '联系电话 13812345678', size: 40 }] }),
    );
    sensitive = await saveRecording(app!, '含敏感信息的录制', [
      { title: '填写手机号 13812345678', picture: phone, x: 400, y: 340, crop_w: 300, crop_h: 80 },
    ]);
  });

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };
  const tools = (page: Page) => page.locator('.editor-tools-btn');

  it('lists the redaction rows in order and hides the menu in preview', async () => {
    const page = await open(sensitive);
    await tools(page).click();
    const rows = page.locator('.tools-dropdown-item');
    // The labels only: the generation row holds its domain list too.
    expect(await rows.locator(':scope > span').allInnerTexts()).toEqual(['AI 生成', '文本脱敏', '扫描脱敏', '脱敏设置…']);
    await page.screenshot({ path: join(shots, 'editor-tools-menu-light.png'), animations: 'disabled' });
    // A press elsewhere closes it; preview mode hides the button.
    await page.mouse.click(600, 500);
    expect(await rows.count()).toBe(0);
    await page.locator('.editor-preview-btn').click();
    expect(await tools(page).count()).toBe(0);
    await page.locator('.editor-preview-btn').click();
    await tools(page).click();
    await rows.filter({ hasText: '脱敏设置…' }).click();
    await page.waitForURL(/\/settings#redaction$/);
  });

  // The dark variant stays switched on: these go last.
  it('draws the menu in the dark variant', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/settings`);
    await toggleDarkMode(page);
    await page.locator('.app-layout.dark').waitFor();
    await openEditorInPage(page, sensitive);
    await page.locator('.editor-layout').waitFor();
    await tools(page).click();
    await page.screenshot({ path: join(shots, 'editor-tools-menu-dark.png'), animations: 'disabled' });
  });
  void invoke;
});
