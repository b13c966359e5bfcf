// The recording list on 1,000 recordings and the save-as dialog on a folder
// of 5,000 files. The longest tasks are printed; they are held to their
// limits (100 ms for typing, paging and selecting, 250 ms for the listing)
// only with SARVIK_E2E_BUDGET=1, on a machine not busy with other work.

import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { invoke } from './fixtures';
import { startApp, useBrowser, WINDOW_SIZE } from './harness';

const app = await startApp();

const RECORDINGS = 1_000;
const FILES = 5_000;
const LIST_TASK_MS = 100;
const LISTING_TASK_MS = 250;
const held = process.env.SARVIK_E2E_BUDGET === '1';
const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

// Installed before the page's own script.
function watchLongTasks() {
  const w = window as unknown as { __longTasks: number[] };
  w.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longTasks.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

const resetTasks = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __longTasks: number[] }).__longTasks = [];
  });

// Lets the last frame finish, then reads the tasks over 50 ms since the reset.
async function longTasks(page: Page): Promise<number[]> {
  await page.waitForTimeout(500);
  return page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks.map(Math.round));
}

const report = (what: string, tasks: number[]) =>
  console.info(`[budget] ${what}: longest task ${Math.max(0, ...tasks)} ms; tasks over 50 ms: ${tasks.join(', ') || 'none'}`);

describe.skipIf(!app)('the recording list and the save-as dialog on large inputs', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.addInitScript(watchLongTasks);
  });

  beforeAll(async () => {
    const ids = Array.from({ length: RECORDINGS }, (_, i) => i + 1);
    // A few at a time: the program answers each save on its own.
    for (let i = 0; i < ids.length; i += 25) {
      await Promise.all(
        ids.slice(i, i + 25).map((n) =>
          invoke(app!, 'save_recording', {
            recording: { id: `b${n}`, title: `Quarterly report ${n}`, app_name: n % 3 ? 'Excel' : 'Notepad', target_app: '', steps: [] },
          }),
        ),
      );
    }
    const many = join(app!.home, 'Documents', 'many');
    mkdirSync(many, { recursive: true });
    for (let i = 0; i < FILES; i++) writeFileSync(join(many, `file ${String(i).padStart(4, '0')}.pdf`), '');
  }, 120_000);

  it('typing, paging and the header checkbox on 1,000 recordings', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/`);
    await page.locator('.dash-table tbody tr').first().waitFor();
    expect(await page.locator('.dash-tablebar .hint').textContent()).toBe(`共 ${RECORDINGS} 条记录`);
    await resetTasks(page);

    // Every prefix of the text matches all recordings, so each key press
    // draws the full pagination row again.
    await page.locator('.dashboard-search input').pressSequentially('Quarterly ', { delay: 30 });
    expect(await page.locator('.pagination-num').count()).toBe(RECORDINGS / 10);
    for (const n of [2, 17, 50, 99, 100, 64, 1, 33, 80, 7]) {
      await page.locator('.pagination-num', { hasText: new RegExp(`^${n}$`) }).click();
    }
    expect(await page.locator('.pagination-num.active').textContent()).toBe('7');
    await page.locator('.dash-table thead .dash-check').click();
    expect(await page.locator('.dash-batchbar > span').textContent()).toBe('已选 10 条');

    const tasks = await longTasks(page);
    report('ten key presses, ten page clicks and the header checkbox', tasks);
    if (held) expect(Math.max(0, ...tasks)).toBeLessThanOrEqual(LIST_TASK_MS);

    // Every page button stays in the window, the row wrapping as it must.
    const buttons = await page.locator('.pagination-num').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().right));
    expect(Math.max(...buttons)).toBeLessThanOrEqual(WINDOW_SIZE.width);
    await page.locator('.pagination').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(shots, 'dashboard-100-pages.png'), animations: 'disabled' });
  });

  it('a folder of 5,000 files in the save-as dialog', async () => {
    const { page } = browser();
    await page.locator('.dash-more').first().click();
    await page.locator('.dash-menu >> text=导出 PDF').click();
    await page.locator('.saveas-place >> text=文档').click();
    const folder = page.locator('.saveas-entry', { hasText: 'many' });
    await folder.waitFor();
    await resetTasks(page);

    await folder.dblclick();
    const names = page.locator('.saveas-entry-name');
    await expect.poll(() => names.first().textContent(), { timeout: 20_000 }).toBe('file 0000.pdf');
    // Scrolled down by the wheel and then to the end, the last file shows.
    const list = (await page.locator('.saveas-list').boundingBox())!;
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 2_000);
    await page.locator('.saveas-list').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await expect.poll(() => names.last().textContent()).toBe(`file ${FILES - 1}.pdf`);
    await page.locator('.saveas-entry', { hasText: `file ${FILES - 1}.pdf` }).click();
    expect(await page.locator('.saveas-fields input').inputValue()).toBe(`file ${FILES - 1}.pdf`);

    const tasks = await longTasks(page);
    report(`listing ${FILES} files`, tasks);
    if (held) expect(Math.max(0, ...tasks)).toBeLessThanOrEqual(LISTING_TASK_MS);
  });
});
