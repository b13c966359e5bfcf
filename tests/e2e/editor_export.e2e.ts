import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OCR_DEADLINE_MS, OCR_TEST_TIMEOUT_MS } from './deadline';
import { drawJpeg, openEditorDark, pictureFolder, saveRecording, stepIds, until } from './editor_fixtures';
import { answerCommand, commandLog, failCommand, invoke } from './fixtures';
import { startApp, useBrowser } from './harness';

// Real recognition, so the export masks its copy's screenshots.
const app = await startApp({ env: { SARVIK_SIM_OCR: 'tesseract' } });

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

// A build without the export command answers "not available"; the tests
// of the command's work then have nothing to run against.
const exportBound = app
  ? await invoke(app, 'export_recording', { id: 'none', format: 'html' }).then(
      () => true,
      (e: unknown) => !String(e).includes('is not available'),
    )
  : false;

describe.skipIf(!app)('the editor export menu', () => {
  const browser = useBrowser(app!);
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let recording = '';
  const docs = () => join(app!.home, 'Documents');
  beforeAll(async () => {
    const { page } = browser();
    mkdirSync(docs(), { recursive: true });
    pictures = pictureFolder(app!, true);
    const steps = [];
    for (let i = 0; i < 3; i++) {
      const shot = await drawJpeg(page, {
        width: 1280,
        height: 720,
        plain: true,
        texts: [
          { x: 200, y: 300, text: `Tel 1381234567${i}`, size: 40 },
          { x: 200, y: 450, text: 'Mail amy.lee@example.com', size: 40 },
        ],
      });
      steps.push({ title: `第 ${i + 1} 步：填写联系方式`, picture: pictures.write(shot), x: 400, y: 340, crop_w: 300, crop_h: 80 });
    }
    recording = await saveRecording(app!, '导出/测试:录制', steps);
  });

  const open = async (id: string) => {
    const { page } = browser();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    return page;
  };
  const button = (page: Page) => page.locator('.editor-export-btn');
  const label = (page: Page) => button(page).locator('span');
  const chooseFormat = async (page: Page, text: string) => {
    await button(page).click();
    await page.locator('.export-dropdown-row', { hasText: text }).click();
    await page.locator('.saveas-dialog').waitFor();
  };
  // Saves into the Documents folder under `name`.
  const saveAs = async (page: Page, name: string) => {
    await page.click('.saveas-place >> text=文档');
    await page.locator('.saveas-crumb.current', { hasText: 'Documents' }).waitFor();
    await page.locator('.saveas-fields input').fill(name);
    await page.click('text=保存(S)');
  };
  const setMasterSwitch = (on: boolean) => invoke(app!, 'set_redaction_config', { config: { redact_before_export: on } });
  // Every text the button's label shows from now on, in order.
  const watchLabel = (page: Page) =>
    page.evaluate(() => {
      const el = document.querySelector('.editor-export-btn span')!;
      const seen: string[] = [el.textContent ?? ''];
      (window as unknown as { exportLabels: string[] }).exportLabels = seen;
      new MutationObserver(() => {
        if (seen[seen.length - 1] !== el.textContent) seen.push(el.textContent ?? '');
      }).observe(el, { childList: true, characterData: true, subtree: true });
    });
  const seenLabels = (page: Page) => page.evaluate(() => (window as unknown as { exportLabels: string[] }).exportLabels);

  it('offers the seven formats and proposes the cleaned title with each extension', async () => {
    const page = await open(recording);
    expect(await label(page).innerText()).toBe('导出');
    await button(page).click();
    const rows = page.locator('.export-dropdown-row');
    expect(await rows.allInnerTexts()).toEqual(['HTML', 'Word', 'PDF', 'Markdown', 'SKILL.md', 'TXT', '长图']);
    expect(await rows.nth(6).getAttribute('data-tip')).toBe('把所有步骤的截图拼成一张长图，适合发长微博 / 朋友圈或直接查看');
    await page.screenshot({ path: join(shots, 'editor-export-menu-light.png'), animations: 'disabled' });
    // The tools menu shares the one open-menu place.
    await page.locator('.editor-tools-btn').click();
    expect(await rows.count()).toBe(0);
    await page.mouse.click(600, 600);

    for (const [text, name, filter] of [
      ['Word', '导出_测试_录制.docx', 'DOCX 文件 (*.docx)'],
      ['SKILL.md', '导出_测试_录制.md', 'SKILL 文件 (*.md)'],
      ['长图', '导出_测试_录制.png', 'LONG 文件 (*.png)'],
    ]) {
      await chooseFormat(page, text);
      expect(await page.locator('.saveas-title').innerText()).toBe('导出录制');
      expect(await page.locator('.saveas-fields input').inputValue()).toBe(name);
      expect(await page.locator('.saveas-fields select option').allTextContents()).toEqual([filter]);
      await page.click('text=取消');
      expect(await page.locator('.saveas-dialog').count()).toBe(0);
    }
    // The view switch stays in preview mode, and so does the export menu.
    await page.locator('.editor-preview-btn').click();
    expect(await button(page).count()).toBe(1);
  });

  it.skipIf(!exportBound)('writes HTML and Word to the chosen paths with their job cards, counting the masked copies', async () => {
    const page = await open(recording);
    const log = commandLog(page);
    const ids = await stepIds(app!, recording);
    // The second step is viewed cropped.
    await page.locator('.step-item').nth(1).click();
    await page.locator('.step-detail-image button', { hasText: '裁图' }).click();

    await watchLabel(page);
    await chooseFormat(page, 'HTML');
    await saveAs(page, 'guide');
    const [call] = await log.waitFor('export_recording');
    const html = join(docs(), 'guide.html');
    expect(call.args).toEqual({ id: recording, format: 'html', outputPath: html, cropStepIds: [ids[1]] });
    expect(await button(page).isDisabled()).toBe(true);
    await page.locator('.job-card-summary', { hasText: `已导出为 ${html}` }).waitFor({ timeout: OCR_DEADLINE_MS });
    await until(async () => (await label(page).innerText()) === '导出', 'the end of the export');
    expect(await seenLabels(page)).toEqual(['导出', '导出中...', '脱敏 1/3', '脱敏 2/3', '脱敏 3/3', '导出']);
    expect(readFileSync(html, 'utf8')).toContain('第 1 步：填写联系方式');

    await chooseFormat(page, 'Word');
    await saveAs(page, 'guide');
    const docx = join(docs(), 'guide.docx');
    await page.locator('.job-card-summary', { hasText: `已导出为 ${docx}` }).waitFor({ timeout: OCR_DEADLINE_MS });
    expect(readFileSync(docx).subarray(0, 2).toString()).toBe('PK');
    expect(log.calls('export_recording').map((c) => c.args.format)).toEqual(['html', 'docx']);
    expect(await page.locator('.editor-notice').count()).toBe(0);
    log.stop();
  }, OCR_TEST_TIMEOUT_MS);

  it.skipIf(!exportBound)('reads "导出中..." with no count while the master switch is off', async () => {
    await setMasterSwitch(false);
    try {
      const page = await open(recording);
      await watchLabel(page);
      await chooseFormat(page, 'TXT');
      await saveAs(page, 'plain');
      const txt = join(docs(), 'plain.txt');
      await page.locator('.job-card-summary', { hasText: `已导出为 ${txt}` }).waitFor({ timeout: OCR_DEADLINE_MS });
      await until(async () => (await label(page).innerText()) === '导出', 'the end of the export');
      expect(await seenLabels(page)).toEqual(['导出', '导出中...', '导出']);
      expect(existsSync(txt)).toBe(true);
    } finally {
      await setMasterSwitch(true);
    }
  });

  it.skipIf(!exportBound)('leaves a failure with a job card to the card', async () => {
    // A folder where the file should be: the write fails after the start.
    mkdirSync(join(docs(), 'taken.md'), { recursive: true });
    const page = await open(recording);
    await chooseFormat(page, 'Markdown');
    await saveAs(page, 'taken');
    await page.locator('.job-card-failed').waitFor({ timeout: OCR_DEADLINE_MS });
    await until(async () => (await label(page).innerText()) === '导出', 'the end of the export');
    await page.waitForTimeout(800);
    expect(await page.locator('.editor-notice').count()).toBe(0);
  });

  it('names the steps whose picture went out masked whole or was left out', async () => {
    const page = await open(recording);
    const answered = await answerCommand(page, 'export_recording', {
      path: join(docs(), 'unread.html'),
      maskedWholeSteps: [1, 3],
      leftOutSteps: [2],
    });
    await chooseFormat(page, 'HTML');
    await saveAs(page, 'unread');
    await until(async () => (await page.locator('.editor-notice').count()) > 0, 'the notice');
    expect(await page.locator('.editor-notice-error').innerText()).toBe(
      '导出完成：2 张截图未能识别，已整张遮盖：第 1、3 步；1 张截图无法读取，已略去：第 2 步',
    );
    expect(await label(page).innerText()).toBe('导出');
    await answered.restore();
  });

  it('shows a failure that no job card tells', async () => {
    const page = await open(recording);
    const failed = await failCommand(page, 'export_recording', 'export_recording panicked');
    await chooseFormat(page, 'PDF');
    await saveAs(page, 'broken');
    await until(async () => (await page.locator('.editor-notice').count()) > 0, 'the notice');
    expect(await page.locator('.editor-notice-error').innerText()).toBe('导出失败: export_recording panicked');
    expect(await label(page).innerText()).toBe('导出');
    // Only cards of this failure count: on a busy machine the end of an
    // earlier export may still be on its way.
    expect(await page.locator('.job-card', { hasText: 'export_recording panicked' }).count()).toBe(0);
    await failed.restore();
  });

  // The dark variant stays switched on: this goes last.
  it('draws the menu in the dark variant', async () => {
    const { page } = browser();
    await openEditorDark(page, app!, recording);
    await button(page).click();
    await page.screenshot({ path: join(shots, 'editor-export-menu-dark.png'), animations: 'disabled' });
  });
});
