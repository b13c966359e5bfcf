// The editor's translation menu against the real program, with the stub
// server as the language model: a copy made and written into the steps, the
// texts from before it restored, each write its own undo step, copies kept
// on the steps they were made from after a deletion, the row marked again
// on opening without writing, failed writes counted, and a stored copy
// written into every one of 200 steps.

import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openEditorInPage, saveRecording, stepIds } from './editor_fixtures';
import { commandLog, failCommand, invoke, type CommandLog } from './fixtures';
import { gotoListening, startApp, toggleDarkMode, useBrowser } from './harness';
import { chatAnswer, CHAT_PATH, useStubModel } from './model_stub';
import { startStubServer } from './stub_server';

const stub = await startStubServer();
const app = await startApp();
afterAll(() => stub.stop());

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

interface Stored {
  recording: { title: string };
  steps: { id: string; title: string; description: string }[];
}
const stored = (id: string) => invoke<Stored>(app!, 'load_recording', { id });
const storedTexts = async (id: string) => (await stored(id)).steps.map((s) => [s.title, s.description]);
const undoCount = async (id: string) => (await invoke<{ undo: number }>(app!, 'edit_history_sizes', { recordingId: id })).undo;

const CHINESE = [
  ['打开文件', '从菜单打开'],
  ['点击保存', '按下保存按钮'],
  ['关闭窗口', '点右上角'],
];
const ENGLISH = [
  ['Open file', 'Open it from the menu'],
  ['Click save', 'Press the save button'],
  ['Close window', 'Click the top right'],
];
const englishAnswer = {
  title: 'Translation test',
  steps: ENGLISH.map(([t, d], i) => ({ i, t, d })),
};
const guideOf = (title: string, rows: string[][]) => ({
  title,
  steps: Object.fromEntries(rows.map(([t, d], i) => [String(i), { title: t, description: d }])),
});

const seed = (title: string) => saveRecording(app!, title, CHINESE.map(([t, d]) => ({ title: t, description: d })));

describe.skipIf(!app)('the translation menu', () => {
  let log: CommandLog;
  const browser = useBrowser(app!, async (page) => {
    log = commandLog(page);
  });

  const toast = (page: Page) => page.locator('.editor-toast span').first();
  const rowTitles = (page: Page) => page.locator('.step-item-title').allInnerTexts();
  const marker = (page: Page, id: string) => page.evaluate((k) => localStorage.getItem(k), `sarvik_applied_lang_${id}`);

  // The copies are read in the background after the load.
  const copiesRead = (page: Page) =>
    page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc' && (r.request().postData() ?? '').includes('"get_recording_translations"'));
  async function open(id: string) {
    const { page } = browser();
    const read = copiesRead(page);
    await gotoListening(page, `${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    await read;
    return page;
  }
  // A row of a stored copy, once the page knows of the copy.
  async function cachedRow(page: Page, code: string) {
    const row = page.locator(`.translate-row-${code}`);
    await expect.poll(() => row.textContent()).toMatch(/^✅/);
    return row;
  }
  // Opens the menu unless it is open (presses on the history buttons keep it).
  async function openMenu(page: Page) {
    if ((await page.locator('.translate-menu-list').count()) > 0) return;
    await page.locator('.translate-menu-btn').click();
    await page.locator('.translate-menu-list').waitFor();
  }

  let id = '';
  it('translating to English writes the copy, each write undoable; "原文" restores the texts', async () => {
    await useStubModel(app!, stub);
    id = await seed('翻译测试');
    const page = await open(id);
    await openMenu(page);
    expect(await page.locator('.translate-row').allTextContents()).toEqual(['📄原文', '🌐English', '🌐日本語', '🌐한국어', '🌐Español']);
    expect(await page.locator('.translate-row-orig').getAttribute('data-tip')).toBe('该教程还没有原文快照\n下次翻译时会自动保存一份');
    expect(await page.locator('.translate-row-en').getAttribute('data-tip')).toBe('翻译成English（将替换编辑器中的文字，原文自动快照）');
    await page.screenshot({ path: join(shots, 'editor-translate-menu-light.png'), animations: 'disabled' });

    stub.answer(CHAT_PATH, chatAnswer(englishAnswer));
    const undoBefore = await undoCount(id);
    log.clear();
    await page.locator('.translate-row-en').click();
    await expect.poll(() => toast(page).textContent()).toBe('已翻译为English，可通过「翻译 → 原文」随时恢复');
    expect(log.calls('translate_recording').map((c) => c.args)).toEqual([{ recordingId: id, lang: 'en' }]);
    expect(await storedTexts(id)).toEqual(ENGLISH);
    expect((await stored(id)).recording.title).toBe('Translation test');
    expect(await rowTitles(page)).toEqual(ENGLISH.map(([t]) => t));
    // The selected step's fields follow the copy.
    expect(await page.locator('.step-fields .step-field-input').first().inputValue()).toBe(ENGLISH[0][0]);
    expect(log.calls('update_step')).toHaveLength(3);
    expect(await undoCount(id)).toBe(undoBefore + 4);
    expect(await marker(page, id)).toBe('en');

    // The newest write is the title; the one before it the third step.
    await page.locator('.editor-undo-btn').click();
    await expect.poll(async () => (await stored(id)).recording.title).toBe('翻译测试');
    expect(await storedTexts(id)).toEqual(ENGLISH);
    await page.locator('.editor-undo-btn').click();
    await expect.poll(() => storedTexts(id)).toEqual([ENGLISH[0], ENGLISH[1], CHINESE[2]]);
    await page.locator('.editor-redo-btn').click();
    await expect.poll(() => storedTexts(id)).toEqual(ENGLISH);
    await page.locator('.editor-redo-btn').click();
    await expect.poll(async () => (await stored(id)).recording.title).toBe('Translation test');
    // The copy is planned against what the page shows: wait for its reload.
    await expect.poll(() => page.locator('.editor-title-text').textContent()).toBe('Translation test');
    await expect.poll(() => rowTitles(page)).toEqual(ENGLISH.map(([t]) => t));

    await openMenu(page);
    expect(await page.locator('.translate-row-en').evaluate((b) => [b.textContent, b.classList.contains('active')])).toEqual(['✅English', true]);
    expect(await page.locator('.translate-row-again').textContent()).toBe('↻重新翻译');
    log.clear();
    await page.locator('.translate-row-orig').click();
    await expect.poll(() => toast(page).textContent()).toBe('已恢复原文');
    expect(await storedTexts(id)).toEqual(CHINESE);
    expect((await stored(id)).recording.title).toBe('翻译测试');
    expect(log.calls('translate_recording')).toHaveLength(0);
    expect(await marker(page, id)).toBe('orig');
  });

  it('after step 2 is deleted the English copy keeps every text on its own step; without its step list it is refused', async () => {
    const ids = await stepIds(app!, id);
    await invoke(app!, 'delete_step', { stepId: ids[1] });
    const page = await open(id);
    await openMenu(page);
    await (await cachedRow(page, 'en')).click();
    await expect.poll(() => toast(page).textContent()).toBe('已切换到English译文');
    expect(await storedTexts(id)).toEqual([ENGLISH[0], ENGLISH[2]]);
    expect(await rowTitles(page)).toEqual([ENGLISH[0][0], ENGLISH[2][0]]);

    // A copy whose steps cannot be told apart any more writes nothing.
    await page.evaluate((k) => localStorage.removeItem(k), `sarvik_translation_steps_${id}`);
    log.clear();
    await openMenu(page);
    await page.locator('.translate-row-orig').click();
    await expect.poll(() => toast(page).textContent()).toBe('步骤已增删，这份译文与当前步骤对不上，请重新翻译');
    expect(log.calls('update_step')).toHaveLength(0);
    expect(await storedTexts(id)).toEqual([ENGLISH[0], ENGLISH[2]]);
    expect(await marker(page, id)).toBe('en');
  });

  it('opening again marks the English row and writes nothing over a later edit', async () => {
    const [first] = await stepIds(app!, id);
    await invoke(app!, 'update_step', { stepId: first, title: '改过的标题', description: '', actionType: 'click', tip: '' });
    const undoBefore = await undoCount(id);
    log.clear();
    const page = await open(id);
    await openMenu(page);
    await page.locator('.translate-row-en.active').waitFor();
    expect(await page.locator('.translate-row-orig').evaluate((b) => b.classList.contains('active'))).toBe(false);
    expect(log.calls('update_step')).toHaveLength(0);
    expect(log.calls('update_recording_title')).toHaveLength(0);
    expect(await undoCount(id)).toBe(undoBefore);
    expect((await rowTitles(page))[0]).toBe('改过的标题');
  });

  it('a copy with a failed write reports how many steps were lost, shows what is stored and marks nothing', async () => {
    const other = await seed('写入失败');
    await invoke(app!, 'save_recording_translations', { recordingId: other, translations: { en: guideOf('Write failure', ENGLISH) } });
    const ids = await stepIds(app!, other);
    const page = await open(other);
    await page.evaluate((k) => localStorage.setItem(k, 'orig'), `sarvik_applied_lang_${other}`);
    await openMenu(page);
    expect(await page.locator('.translate-row-orig').getAttribute('data-tip')).toBe('该教程还没有原文快照\n下次翻译时会自动保存一份');
    await page.locator('.translate-row-orig').click();
    await expect.poll(() => toast(page).textContent()).toBe('该教程没有原文快照（旧版本翻译的），可用顶栏撤销恢复');
    expect(await page.locator('.translate-menu-list').count()).toBe(0);
    await openMenu(page);

    const failed = await failCommand(page, 'update_step', 'database is locked', { when: (a) => a.stepId === ids[1] });
    await (await cachedRow(page, 'en')).click();
    await expect.poll(() => toast(page).textContent()).toBe('1 个步骤未能写入译文：database is locked');
    await failed.restore();
    expect(await storedTexts(other)).toEqual([ENGLISH[0], CHINESE[1], ENGLISH[2]]);
    await expect.poll(() => rowTitles(page)).toEqual([ENGLISH[0][0], CHINESE[1][0], ENGLISH[2][0]]);
    expect(await marker(page, other)).toBe('orig');
    await openMenu(page);
    expect(await page.locator('.translate-row.active').count()).toBe(0);
  });

  it('choosing a language to translate closes the menu, which stays shut over the failed job', async () => {
    const other = await seed('翻译失败');
    const page = await open(other);
    stub.answer(CHAT_PATH, { status: 400, body: { error: { message: 'model refused' } } });
    await openMenu(page);
    await page.locator('.translate-row-ja').click();
    await expect.poll(() => page.locator('.translate-menu-list').count()).toBe(0);
    await page.locator('.job-card', { hasText: '翻译失败' }).waitFor({ timeout: 30_000 });
    await expect.poll(() => page.locator('.translate-menu-btn').isDisabled()).toBe(false);
    expect(await page.locator('.translate-menu-list').count()).toBe(0);
  });

  it('a stored copy of 200 steps is written into every step', async () => {
    const steps = 200;
    const rows = (prefix: string) => Array.from({ length: steps }, (_, i) => [`${prefix} ${i + 1}`, `${prefix} description ${i + 1}`]);
    const long = await saveRecording(app!, '两百步译文', rows('步骤').map(([t, d]) => ({ title: t, description: d })));
    await invoke(app!, 'save_recording_translations', {
      recordingId: long,
      translations: { __orig: guideOf('两百步译文', rows('步骤')), en: guideOf('Two hundred', rows('Step')), ja: guideOf('二百', rows('ステップ')) },
    });
    const page = await open(long);
    for (const [code, prefix, done] of [
      ['en', 'Step', '已切换到English译文'],
      ['ja', 'ステップ', '已切换到日本語译文'],
    ]) {
      await openMenu(page);
      const row = await cachedRow(page, code);
      log.clear();
      await row.click();
      // 200 writes, each up to a few seconds on a busy machine.
      await page.locator('.editor-toast span', { hasText: done }).first().waitFor({ timeout: 600_000 });
      expect(log.calls('update_step')).toHaveLength(steps);
      expect(await storedTexts(long)).toEqual(rows(prefix));
    }
  }, 1_500_000);

  it('dark: the menu with a stored copy marked', async () => {
    const { page } = browser();
    await gotoListening(page, `${app!.origin}/settings`);
    await toggleDarkMode(page);
    await page.locator('.app-layout.dark').waitFor();
    const read = copiesRead(page);
    await openEditorInPage(page, id);
    await page.locator('.editor-layout').waitFor();
    await read;
    await openMenu(page);
    await page.locator('.translate-row-en.active').waitFor();
    await page.locator('.translate-row-again').hover();
    await page.locator('[role="tooltip"]').waitFor();
    await page.screenshot({ path: join(shots, 'editor-translate-menu-dark.png'), animations: 'disabled' });
  });
});
