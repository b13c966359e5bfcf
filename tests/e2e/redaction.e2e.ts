import { mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OCR_DEADLINE_MS, OCR_TEST_TIMEOUT_MS } from './deadline';
import { drawJpeg, meanDiff, openEditorDark, pictureFolder, saveRecording, until, type Rect } from './editor_fixtures';
import { commandLog, invoke } from './fixtures';
import { emit, startApp, useBrowser } from './harness';

// Real recognition, so the scan masks what the pictures show.
const app = await startApp({ env: { SARVIK_SIM_OCR: 'tesseract' } });

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const XSS_TITLE = '<img src=x onerror=alert(1)>';
const PHONE_LINE = { x: 200, y: 300, text: 'Tel 13812345678', size: 40 };
const MAIL_LINE = { x: 200, y: 450, text: 'Mail amy.lee@example.com', size: 40 };
// The drawn lines' white boxes lie inside these.
const PHONE_BOX: Rect = { x: 200, y: 300, w: 380, h: 80 };
const MAIL_BOX: Rect = { x: 200, y: 450, w: 560, h: 80 };

// How far a stored picture differs from the drawn one inside a box: a
// masked region differs, an untouched one not at all.
const regionChange = (page: Page, drawn: Buffer, storedPath: string, box: Rect) =>
  meanDiff(page, drawn.toString('base64'), readFileSync(storedPath).toString('base64'), box);

describe.skipIf(!app)('the tools menu and its redaction tools', () => {
  const browser = useBrowser(app!);
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let texts = '';
  let noPictures = '';
  let sensitiveShot: Buffer;
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!, true);
    sensitiveShot = await drawJpeg(page, { width: 1280, height: 720, plain: true, texts: [PHONE_LINE, MAIL_LINE] });
    texts = await saveRecording(app!, '文本脱敏', [
      { title: '拨打 13812345678', description: '发邮件到 amy.lee@example.com' },
      { title: '点击确定' },
      { title: XSS_TITLE, tip: '备用号码 13987654321' },
    ]);
    noPictures = await saveRecording(app!, '没有截图', [{ title: '只有文字' }]);
  });

  // A recording whose pictures show a phone number and an e-mail address,
  // fresh for each scan since a scan masks them in place. A scan recognises
  // a picture it has seen once only; `distinct` gives each picture a number
  // of its own far below the two lines, so that each is recognised.
  const scanRecording = async (title: string, count: number, distinct = false) => {
    const paths: string[] = [];
    for (let i = 0; i < count; i++) {
      const numbered = { x: 200, y: 600, text: `No. ${i + 1}`, size: 30 };
      const picture = distinct
        ? await drawJpeg(browser().page, { width: 1280, height: 720, plain: true, texts: [PHONE_LINE, MAIL_LINE, numbered] })
        : sensitiveShot;
      paths.push(pictures.write(picture));
    }
    const id = await saveRecording(
      app!,
      title,
      paths.map((picture, i) => ({ title: i === 0 ? XSS_TITLE : `第 ${i + 1} 张`, picture, x: 400, y: 340, crop_w: 300, crop_h: 80 })),
    );
    // The stored pictures are copies of the written ones.
    const loaded = await invoke<{ steps: { screenshot_path: string }[] }>(app!, 'load_recording', { id });
    return { id, stored: loaded.steps.map((s) => s.screenshot_path) };
  };

  const setMasterSwitch = (on: boolean) => invoke(app!, 'set_redaction_config', { config: { redact_before_export: on } });

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };
  const tool = async (page: Page, label: string) => {
    await page.locator('.editor-tools-btn').click();
    await page.locator('.tools-dropdown-item', { hasText: label }).click();
  };
  const toast = (page: Page) => page.locator('.editor-toast span').first();
  const notice = (page: Page) => page.locator('.editor-notice');
  const dialog = (page: Page) => page.locator('.redaction-report');
  const titles = (page: Page) => page.locator('.step-item-title').allInnerTexts();

  it('lists the redaction rows in order and hides the menu in preview', async () => {
    const page = await open(texts);
    await page.locator('.editor-tools-btn').click();
    const rows = page.locator('.tools-dropdown-item');
    // The labels only: the generation row holds its domain list too.
    expect(await rows.locator(':scope > span').allInnerTexts()).toEqual(['登录后上传', 'AI 生成', '文本脱敏', '扫描脱敏', '脱敏设置…']);
    await page.screenshot({ path: join(shots, 'editor-tools-menu-light.png'), animations: 'disabled' });
    // A press elsewhere closes it; preview mode hides the button.
    await page.mouse.click(600, 500);
    expect(await rows.count()).toBe(0);
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.editor-tools-btn').count()).toBe(0);
    await page.locator('.editor-preview-btn').click();
    await tool(page, '脱敏设置…');
    await page.waitForURL(/\/settings#redaction$/);
  });

  it('refuses both tools while the master switch is off, writing nothing', async () => {
    await setMasterSwitch(false);
    try {
      const page = await open(texts);
      const log = commandLog(page);
      await tool(page, '文本脱敏');
      await until(async () => (await toast(page).count()) > 0, 'the refusal toast');
      expect(await toast(page).innerText()).toBe('脱敏功能未开启：请到 设置 → 脱敏 打开「脱敏功能」');
      await tool(page, '扫描脱敏');
      await until(async () => (await notice(page).count()) > 0, 'the refusal notice');
      expect(await notice(page).innerText()).toBe('脱敏功能未开启：请到 设置 → 脱敏 打开「脱敏功能」');
      expect(await page.locator('.editor-notice-error').count()).toBe(1);
      expect(log.names((c) => c.startsWith('redact_') || c.startsWith('scan_'))).toEqual([]);
      log.stop();
    } finally {
      await setMasterSwitch(true);
    }
  });

  it('masks the step texts, lists the changed steps, and one undo restores them', async () => {
    const page = await open(texts);
    const before = await titles(page);
    await tool(page, '文本脱敏');
    await dialog(page).waitFor();
    expect(await dialog(page).locator('.redaction-report-title').innerText()).toBe('文本脱敏完成');
    expect(await dialog(page).locator('li').allInnerTexts()).toEqual(['第 1 步 · 拨打 [已隐藏]', `第 3 步 · ${XSS_TITLE}`]);
    expect(await dialog(page).locator('img').count()).toBe(0);
    expect((await titles(page))[0]).toBe('拨打 [已隐藏]');
    // A click on the dimmed overlay keeps the dialog; "知道了" closes it.
    await page.mouse.click(20, 760);
    expect(await dialog(page).count()).toBe(1);
    await dialog(page).locator('button', { hasText: '知道了' }).click();
    expect(await dialog(page).count()).toBe(0);

    await until(async () => !(await page.locator('.editor-undo-btn').isDisabled()), 'the undo entry');
    await page.locator('.editor-undo-btn').click();
    await until(async () => (await titles(page))[0] === before[0], 'the undo');
    const loaded = await invoke<{ steps: { description: string; tip: string }[] }>(app!, 'load_recording', { id: texts });
    expect(loaded.steps[0].description).toBe('发邮件到 amy.lee@example.com');
    expect(loaded.steps[2].tip).toBe('备用号码 13987654321');
  });

  it('scans with the strip, then lists the masked steps as text, and the pictures changed', async () => {
    const { id, stored } = await scanRecording('扫描脱敏', 2);
    const page = await open(id);
    const log = commandLog(page);
    await tool(page, '扫描脱敏');
    await page.locator('.scan-strip').waitFor();
    await until(async () => /正在扫描脱敏 \d+%/.test(await page.locator('.scan-strip-text').innerText()), 'the progress');
    await page.screenshot({ path: join(shots, 'editor-scan-strip-light.png'), animations: 'disabled' });
    await dialog(page).waitFor({ timeout: OCR_DEADLINE_MS });
    expect(await page.locator('.scan-strip').count()).toBe(0);
    expect(await dialog(page).locator('.redaction-report-title').innerText()).toBe('截图扫描脱敏完成');
    expect(await dialog(page).locator('li').allInnerTexts()).toEqual([`第 1 步 · ${XSS_TITLE}`, '第 2 步 · 第 2 张']);
    expect(await dialog(page).locator('img').count()).toBe(0);
    await page.screenshot({ path: join(shots, 'editor-redaction-report-light.png'), animations: 'disabled' });
    expect(log.calls('scan_redact_screenshots')[0].args).toEqual({ recordingId: id, mode: 'blur' });
    // The outcome is told once, though both the reply and the event carry it.
    expect(await notice(page).count()).toBe(0);
    for (const path of stored) {
      expect(await regionChange(page, sensitiveShot, path, PHONE_BOX)).toBeGreaterThan(8);
      expect(await regionChange(page, sensitiveShot, path, MAIL_BOX)).toBeGreaterThan(8);
    }
    log.stop();
  }, OCR_TEST_TIMEOUT_MS);

  it('stops on cancel after the first picture and keeps what was masked', async () => {
    // Several pictures are masked at once, one a core: the last of this many
    // is far from being taken up when the first is done. They differ, or
    // the first recognition would answer for all of them.
    const { id, stored } = await scanRecording('取消扫描', 30, true);
    const page = await open(id);
    await tool(page, '扫描脱敏');
    const masked = (path: string) => regionChange(page, sensitiveShot, path, PHONE_BOX).catch(() => 0);
    await until(async () => (await masked(stored[0])) > 8, 'the first picture', OCR_DEADLINE_MS);
    await page.locator('.scan-strip-cancel').click();
    await until(async () => (await notice(page).count()) > 0, 'the cancel notice');
    expect(await notice(page).innerText()).toBe('扫描已取消');
    expect(await page.locator('.scan-strip').count()).toBe(0);
    expect(await dialog(page).count()).toBe(0);
    expect(await masked(stored[0])).toBeGreaterThan(8);
    expect(await regionChange(page, sensitiveShot, stored[29], PHONE_BOX)).toBeLessThan(1);
  }, OCR_TEST_TIMEOUT_MS);

  it('ends at once when there is no picture to scan', async () => {
    const page = await open(noPictures);
    await tool(page, '扫描脱敏');
    await until(async () => (await notice(page).count()) > 0, 'the notice');
    expect(await notice(page).innerText()).toBe('没有可扫描的截图');
  });

  it('takes no done event while it runs no scan', async () => {
    const page = await open(texts);
    const log = commandLog(page);
    await emit(app!, 'scan_redact_done', { total: 3, processed: 3, redactedCount: 2, failedCount: 0, cancelled: false, redactedSteps: [0] });
    await emit(app!, 'scan_redact_done', { total: 0, processed: 0, redactedCount: 0, failedCount: 0, cancelled: true, redactedSteps: [] });
    // A later event that the page does hear shows that the two came first.
    await emit(app!, 'sarvik://job-done', { recording_id: texts, title: '', op: 'scan_redact', ok: true, summary: '' });
    await log.waitFor('load_recording');
    // Time for a reload of a taken event to end and tell its outcome.
    await page.waitForTimeout(500);
    expect(log.calls('load_recording')).toHaveLength(1);
    expect(await notice(page).count()).toBe(0);
    expect(await dialog(page).count()).toBe(0);
    expect(await page.locator('.scan-strip').count()).toBe(0);
    log.stop();
  });

  // The dark variant stays switched on: these go last.
  it('draws the menu, the strip and the dialog in the dark variant', async () => {
    const { id } = await scanRecording('深色扫描', 1);
    const { page } = browser();
    await openEditorDark(page, app!, id);
    await page.locator('.editor-tools-btn').click();
    await page.screenshot({ path: join(shots, 'editor-tools-menu-dark.png'), animations: 'disabled' });
    await page.locator('.tools-dropdown-item', { hasText: '扫描脱敏' }).click();
    await page.locator('.scan-strip').waitFor();
    await page.screenshot({ path: join(shots, 'editor-scan-strip-dark.png'), animations: 'disabled' });
    await dialog(page).waitFor({ timeout: OCR_DEADLINE_MS });
    await page.screenshot({ path: join(shots, 'editor-redaction-report-dark.png'), animations: 'disabled' });
  }, OCR_TEST_TIMEOUT_MS);
});
