import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { commandLog, failCommand, invoke, saveManyRecordings } from './fixtures';
import { startApp, useBrowser, WINDOW_SIZE, type App } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

interface Summary {
  id: string;
  title: string;
  app_name: string;
}

async function clearAll(a: App) {
  const list = await invoke<Summary[]>(a, 'list_recordings');
  if (list.length) await invoke(a, 'delete_recordings', { ids: list.map((r) => r.id) });
}

let saved = 0;

// Saves `n` recordings titled "rec 1" … "rec n". Saved within one second
// they share a time, so tests read the order from the page.
async function makeRecordings(a: App, n: number, title = (i: number) => `rec ${i}`, appName = '') {
  for (let i = 1; i <= n; i++) {
    await invoke(a, 'save_recording', {
      recording: { id: `r${++saved}`, title: title(i), app_name: appName, target_app: '', steps: [] },
    });
  }
}

const rowIds = (page: Page) => page.locator('.dash-table tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-id')!));

const answer = (a: App, ...answers: unknown[]) => a.request('/__test/dialog-answers', { answers });
const dialogs = (a: App) => a.request('/__test/dialogs') as Promise<Array<Record<string, unknown>>>;

async function openList(page: Page, session: Record<string, string> = {}) {
  await page.goto(app!.origin + '/');
  await page.evaluate((s) => {
    sessionStorage.clear();
    for (const [k, v] of Object.entries(s)) sessionStorage.setItem(k, v);
  }, session);
  await page.reload();
  // The list is read after the page is drawn.
  await page.waitForSelector('.dashboard-page[aria-busy="false"]');
}

const rowTitles = (page: Page) => page.locator('.dash-table tbody .dashboard-title-link').allTextContents();
const count = (page: Page) => page.locator('.dash-tablebar .hint').textContent();
const currentPage = (page: Page) => page.locator('.pagination-num.active').textContent();
const toast = (page: Page) => page.locator('body > .dash-toast .dash-toast-text');

describe.skipIf(!app)('recording list', () => {
  const browser = useBrowser(app!);
  beforeEach(async () => {
    await clearAll(app!);
  });

  it('shows the empty state, one page and two pages by the number of recordings', async () => {
    const { page } = browser();
    await openList(page);
    expect(await page.locator('.app-body h1').textContent()).toBe('我的录制');
    expect(await count(page)).toBe('共 0 条记录');
    expect(await page.locator('.empty-state h3').textContent()).toBe('还没有录制任何操作流程');
    expect(await page.locator('.dash-table').count()).toBe(0);

    await makeRecordings(app!, 10);
    await openList(page);
    expect(await rowTitles(page)).toHaveLength(10);
    expect(await page.locator('.pagination').count()).toBe(0);

    await clearAll(app!);
    await makeRecordings(app!, 11);
    await openList(page);
    expect(await count(page)).toBe('共 11 条记录');
    expect(await page.locator('.pagination-num').allTextContents()).toEqual(['1', '2']);
  });

  it('a stored page past the end steps back once loaded; searching goes to page 1', async () => {
    const { page } = browser();
    await makeRecordings(app!, 23);
    await openList(page, { sarvik_dashboard_page: '5' });
    await expect.poll(() => currentPage(page)).toBe('3');
    expect(await rowTitles(page)).toHaveLength(3);
    expect(await page.evaluate(() => sessionStorage.getItem('sarvik_dashboard_page'))).toBe('3');

    await page.fill('.dashboard-search input', 'rec');
    expect(await currentPage(page)).toBe('1');
    await page.fill('.dashboard-search input', 'rec 23');
    expect(await rowTitles(page)).toEqual(['rec 23']);
  });

  it('deleting the one row of the last page shows the page before; 取消 sends nothing', async () => {
    const { page } = browser();
    await makeRecordings(app!, 21);
    await openList(page, { sarvik_dashboard_page: '3' });
    await expect.poll(() => rowTitles(page)).toHaveLength(1);
    const log = commandLog(page);
    const before = (await dialogs(app!)).length;

    await answer(app!, '取消');
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=删除');
    await expect.poll(async () => (await dialogs(app!)).length).toBe(before + 1);
    expect(log.calls('delete_recording')).toHaveLength(0);

    await answer(app!, '删除');
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=删除');
    await log.waitFor('delete_recording');
    await expect.poll(() => toast(page).textContent()).toBe('已删除');
    expect(await currentPage(page)).toBe('2');
    expect(await count(page)).toBe('共 20 条记录');
    const shown = (await dialogs(app!)).slice(-1)[0];
    expect(shown).toMatchObject({ title: '确认删除', message: '确定要删除这条录制吗？此操作不可恢复。', kind: 'warning', okButtonLabel: '删除', cancelButtonLabel: '取消' });
    log.stop();
  });

  it('renames: blanks send nothing, a duplicate keeps the field, a long title shows its stored form', async () => {
    const { page } = browser();
    await makeRecordings(app!, 2);
    await openList(page);
    const log = commandLog(page);
    const rename = async (text: string) => {
      await page.locator('.dash-more').first().click();
      await page.click('.dash-menu >> text=重命名');
      const field = page.locator('.dashboard-rename-input');
      await field.fill(text);
      await field.press('Enter');
    };

    await rename('   ');
    expect(await page.locator('.dashboard-rename-input').count()).toBe(0);
    expect(log.calls('update_recording_title')).toHaveLength(0);

    const other = (await rowTitles(page))[1];
    await rename(other);
    await expect.poll(() => toast(page).textContent()).toBe(`标题已存在：${other}`);
    expect(await page.locator('.dashboard-rename-input').evaluate((el) => el === document.activeElement)).toBe(true);
    expect(log.calls('update_recording_title')).toHaveLength(1);
    await page.locator('.dashboard-rename-input').press('Escape');

    const [first] = await rowIds(page);
    await rename(`  ${'长'.repeat(35)}  `);
    await expect.poll(() => rowTitles(page)).toEqual(['长'.repeat(30), other]);
    expect(log.calls('update_recording_title').at(-1)!.args).toEqual({ id: first, title: '长'.repeat(35) });
    log.stop();
  });

  it('clearing the application name stores "" and shows —', async () => {
    const { page } = browser();
    await makeRecordings(app!, 1, () => 'one', 'Notepad');
    await openList(page);
    await page.click('.dashboard-app-name');
    expect(page.url()).not.toContain('/editor/');
    await page.fill('.dashboard-appname-input', '  ');
    await page.press('.dashboard-appname-input', 'Enter');
    await expect.poll(() => page.locator('.dashboard-app-name').textContent()).toBe('—');
    const [stored] = await invoke<Summary[]>(app!, 'list_recordings');
    expect(stored.app_name).toBe('');
  });

  it('a batch of three with one deleted meanwhile reports 2; a failed batch reloads', async () => {
    const { page } = browser();
    await makeRecordings(app!, 5);
    await openList(page);
    const boxes = page.locator('.dash-table tbody .dash-check');
    for (const i of [0, 1, 2]) await boxes.nth(i).check();
    expect(await page.locator('.dash-batchbar > span').textContent()).toBe('已选 3 条');
    const ids = await rowIds(page);
    await invoke(app!, 'delete_recording', { id: ids[1] });
    await answer(app!, '删除 3 条');
    await page.click('.dash-batchbar-del');
    await expect.poll(() => toast(page).textContent()).toBe('已删除 2 条录制');
    expect(await rowIds(page)).toEqual(ids.slice(3));
    expect(await page.locator('.dash-batchbar').count()).toBe(0);
    expect((await dialogs(app!)).at(-1)).toMatchObject({ title: '批量删除', message: '确定要删除选中的 3 条录制吗？此操作不可恢复。' });

    // The command failed after deleting the first one: the list is read again.
    await page.locator('.dash-table thead .dash-check').check();
    await invoke(app!, 'delete_recording', { id: ids[3] });
    const failed = await failCommand(page, 'delete_recordings', 'disk I/O error', { times: 1 });
    await answer(app!, '删除 2 条');
    await page.click('.dash-batchbar-del');
    await expect.poll(() => toast(page).textContent()).toBe('批量删除失败: disk I/O error');
    await expect.poll(() => rowIds(page)).toEqual([ids[4]]);
    expect(await page.locator('.dash-batchbar > span').textContent()).toBe('已选 1 条');
    await failed.restore();
  });

  it('the action card drives the shell', async () => {
    const { page } = browser();
    await openList(page);
    const log = commandLog(page);
    await page.click('.dashboard-action-card .rec-btn');
    await log.waitFor('start_recording');
    await expect.poll(() => page.locator('.dashboard-action-card p').textContent()).toBe('录制进行中，岚栈会自动捕获你在任何应用中的每一步操作。');
    await page.click('.dashboard-action-card .rec-pause');
    await log.waitFor('pause_recording');
    log.stop();
  });

  it('shows markup in titles, names and listings as text', async () => {
    const { page } = browser();
    const docs = join(app!.home, 'Documents');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, '<img src=x>.pdf'), '');
    await makeRecordings(app!, 1, () => '<img src=x onerror=alert(1)>', '<b>x</b>');
    let alerted = false;
    page.on('dialog', (d) => {
      alerted = true;
      void d.dismiss();
    });
    await openList(page);
    expect(await rowTitles(page)).toEqual(['<img src=x onerror=alert(1)>']);
    expect(await page.locator('.dashboard-app-name').textContent()).toBe('<b>x</b>');
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=导出 PDF');
    await page.click('.saveas-place >> text=文档');
    await expect.poll(() => page.locator('.saveas-entry-name').allTextContents()).toEqual(['<img src=x>.pdf']);
    expect(await page.locator('.saveas-dialog img, .dash-table img').count()).toBe(0);
    expect(alerted).toBe(false);
    await page.keyboard.press('Escape');
    rmSync(join(docs, '<img src=x>.pdf'));
  });

  it('asks before overwriting and posts one export with the full path', async () => {
    const { page } = browser();
    await clearAll(app!);
    const docs = join(app!.home, 'Documents');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, 'Report.pdf'), '');
    await makeRecordings(app!, 1, () => 'a/b:c');
    await openList(page);
    const log = commandLog(page);
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=导出 PDF');
    expect(await page.locator('.saveas-title').textContent()).toBe('导出为 PDF');
    const name = page.locator('.saveas-fields input');
    expect(await name.inputValue()).toBe('a_b_c.pdf');
    expect(await page.locator('.saveas-fields select option').allTextContents()).toEqual(['PDF 文件 (*.pdf)']);

    await page.click('.saveas-place >> text=文档');
    await expect.poll(() => page.locator('.saveas-entry-name').allTextContents()).toEqual(['Report.pdf']);
    const crumbs = await page.locator('.saveas-crumbs button, .saveas-crumb.current').allTextContents();
    expect(crumbs).toEqual(['/', ...app!.home.split('/').filter(Boolean), 'Documents']);

    await name.fill('report');
    await page.click('text=保存(S)');
    expect(await page.locator('.saveas-overwrite-box p').innerText()).toBe('report.pdf 已存在。\n是否覆盖？');
    await page.click('text=否(N)');
    expect(await page.locator('.saveas-overwrite').count()).toBe(0);
    expect(await page.locator('.saveas-dialog').count()).toBe(1);
    await page.click('text=保存(S)');
    await page.click('text=是(Y)');
    const [call] = await log.waitFor('export_recording');
    expect(call.args).toEqual({ id: `r${saved}`, format: 'pdf', outputPath: `${app!.home}/Documents/report.pdf` });
    // The recording has no steps, which a PDF cannot be made of.
    await expect.poll(() => toast(page).textContent()).toBe('导出失败: No steps to export');
    expect(await page.locator('.saveas-dialog').count()).toBe(0);

    // Enter in the name field with a new name saves exactly once.
    log.clear();
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=导出 HTML');
    await page.click('.saveas-place >> text=文档');
    await name.fill('fresh');
    await name.press('Enter');
    await log.waitFor('export_recording');
    await new Promise((r) => setTimeout(r, 300));
    expect(log.calls('export_recording')).toHaveLength(1);
    expect(log.calls('export_recording')[0].args.outputPath).toBe(`${app!.home}/Documents/fresh.html`);
    // Every picture was read: the message names no step.
    await expect.poll(() => toast(page).textContent()).toBe(`导出成功: ${app!.home}/Documents/fresh.html`);
    log.stop();
  });

  it('a folder removed after listing reports that it does not exist', async () => {
    const { page } = browser();
    await makeRecordings(app!, 1);
    const gone = join(app!.home, 'Documents', 'gone');
    mkdirSync(gone, { recursive: true });
    await openList(page);
    await page.click('.dash-more');
    await page.click('.dash-menu >> text=导出 Word 文档');
    expect(await page.locator('.saveas-title').textContent()).toBe('导出为 docx');
    await page.click('.saveas-place >> text=文档');
    await page.locator('.saveas-entry >> text=gone').waitFor();
    rmSync(gone, { recursive: true });
    await page.dblclick('.saveas-entry >> text=gone');
    await expect.poll(() => page.locator('.saveas-error').textContent()).toBe(`Failed to load directory: Path does not exist: ${gone}/`);
    await page.click('text=取消');
    expect(await page.locator('.saveas-dialog').count()).toBe(0);
  });

  it('a path typed as the name saves there when its folder exists and never makes one', async () => {
    const { page } = browser();
    await makeRecordings(app!, 1);
    const docs = join(app!.home, 'Documents');
    mkdirSync(join(docs, 'sub'), { recursive: true });
    const outside = mkdtempSync(join(tmpdir(), 'sarvik-saveas-'));
    try {
      await openList(page);
      const log = commandLog(page);
      await page.click('.dash-more');
      await page.click('.dash-menu >> text=导出 HTML');
      await page.click('.saveas-place >> text=文档');
      await page.locator('.saveas-entry', { hasText: 'sub' }).waitFor();
      const name = page.locator('.saveas-fields input');
      const error = page.locator('.saveas-error');
      for (const [typed, folder] of [
        [`${outside}/tmp/out/guide.html`, `${outside}/tmp/out`],
        ['tmp/out/guide', `${docs}/tmp/out`],
      ]) {
        await name.fill(typed);
        await name.press('Enter');
        await expect.poll(() => error.textContent()).toBe(`Cannot save here: Path does not exist: ${folder}`);
        // Typing again brings the listing back.
        await name.fill('x');
        await expect.poll(() => error.count()).toBe(0);
      }
      await name.fill(`${outside}/`);
      await page.click('text=保存(S)');
      await expect.poll(() => error.textContent()).toBe(`Not a file name: ${outside}/`);
      expect(existsSync(join(outside, 'tmp'))).toBe(false);
      expect(existsSync(join(docs, 'tmp'))).toBe(false);
      expect(existsSync(join(app!.home, 'tmp'))).toBe(false);
      expect(log.calls('export_recording')).toHaveLength(0);

      // An existing folder, absolute or relative to the listed one, is used.
      await name.fill(`${outside}/guide`);
      await name.press('Enter');
      const [first] = await log.waitFor('export_recording');
      expect(first.args.outputPath).toBe(`${outside}/guide.html`);
      await page.click('.dash-more');
      await page.click('.dash-menu >> text=导出 HTML');
      await page.click('.saveas-place >> text=文档');
      await name.fill('./sub/../sub/guide');
      await page.click('text=保存(S)');
      const calls = await log.waitFor('export_recording', 2);
      expect(calls[1].args.outputPath).toBe(`${docs}/sub/guide.html`);
      log.stop();
    } finally {
      rmSync(outside, { recursive: true, force: true });
      rmSync(join(docs, 'sub'), { recursive: true, force: true });
    }
  });

  it('a link to a folder opens as a folder, and only files of the chosen type are offered', async () => {
    const { page } = browser();
    await makeRecordings(app!, 1);
    const docs = join(app!.home, 'Documents');
    const target = join(app!.home, 'project');
    mkdirSync(docs, { recursive: true });
    mkdirSync(target, { recursive: true });
    writeFileSync(join(target, 'inside.pdf'), '');
    symlinkSync(target, join(docs, 'linked'));
    for (const f of ['a.pdf', 'B.PDF', 'c.html', 'pdf']) writeFileSync(join(docs, f), '');
    try {
      await openList(page);
      await page.click('.dash-more');
      await page.click('.dash-menu >> text=导出 PDF');
      await page.click('.saveas-place >> text=文档');
      // Earlier tests' files may lie there too; only these five are looked at.
      const mine = ['linked', 'a.pdf', 'B.PDF', 'c.html', 'pdf'];
      const listed = async () => (await page.locator('.saveas-entry-name').allTextContents()).filter((n) => mine.includes(n));
      await expect.poll(listed).toEqual(['linked', 'a.pdf', 'B.PDF']);
      expect(await page.locator('.saveas-entry:has-text("linked") .saveas-folder-icon').count()).toBe(1);
      await page.dblclick('.saveas-entry >> text=linked');
      await expect.poll(() => page.locator('.saveas-entry-name').allTextContents()).toEqual(['inside.pdf']);
      await page.keyboard.press('Escape');
    } finally {
      for (const f of ['linked', 'a.pdf', 'B.PDF', 'c.html', 'pdf']) rmSync(join(docs, f), { force: true });
      rmSync(target, { recursive: true, force: true });
    }
  });
  it('searches, pages and selects a page on 1,000 recordings, every page button in the window', async () => {
    const { page } = browser();
    const total = 1_000;
    await saveManyRecordings(app!, total, 'big');
    await openList(page);
    expect(await count(page)).toBe(`共 ${total} 条记录`);
    // Every prefix of the text matches all recordings.
    await page.locator('.dashboard-search input').pressSequentially('Quarterly ');
    expect(await page.locator('.pagination-num').count()).toBe(total / 10);
    for (const n of [2, 17, 50, 99, 100, 64, 1, 33, 80, 7]) {
      await page.locator('.pagination-num', { hasText: new RegExp(`^${n}$`) }).click();
    }
    expect(await currentPage(page)).toBe('7');
    await page.locator('.dash-table thead .dash-check').click();
    expect(await page.locator('.dash-batchbar > span').textContent()).toBe('已选 10 条');

    // The row of page buttons wraps inside the window.
    const rights = await page.locator('.pagination-num').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().right));
    expect(Math.max(...rights)).toBeLessThanOrEqual(WINDOW_SIZE.width);
    await page.locator('.pagination').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'dashboard-100-pages.png'), animations: 'disabled' });
  }, 300_000);

  it('lists a folder of 5,000 files in the save-as dialog, down to the last, which can be chosen', async () => {
    const { page } = browser();
    const files = 5_000;
    await makeRecordings(app!, 1);
    const many = join(app!.home, 'Documents', 'many');
    mkdirSync(many, { recursive: true });
    for (let i = 0; i < files; i++) writeFileSync(join(many, `file ${String(i).padStart(4, '0')}.pdf`), '');
    try {
      await openList(page);
      await page.click('.dash-more');
      await page.click('.dash-menu >> text=导出 PDF');
      await page.click('.saveas-place >> text=文档');
      await page.dblclick('.saveas-entry >> text=many');
      const names = page.locator('.saveas-entry-name');
      await expect.poll(() => names.first().textContent(), { timeout: 60_000 }).toBe('file 0000.pdf');
      // Scrolled down by the wheel and then to the end, the last file shows.
      const list = (await page.locator('.saveas-list').boundingBox())!;
      await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
      for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 2_000);
      await page.locator('.saveas-list').evaluate((el) => {
        el.scrollTop = el.scrollHeight;
      });
      const last = `file ${files - 1}.pdf`;
      await expect.poll(() => names.last().textContent()).toBe(last);
      await page.locator('.saveas-entry', { hasText: last }).click();
      expect(await page.locator('.saveas-fields input').inputValue()).toBe(last);
      await page.keyboard.press('Escape');
    } finally {
      rmSync(many, { recursive: true, force: true });
    }
  }, 300_000);
});
