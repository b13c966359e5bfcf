// The recording list on 1,000 recordings and the save-as dialog on a folder
// of 5,000 files: the longest tasks while typing, paging and selecting
// (limit 100 ms) and while listing the folder (limit 250 ms).

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { saveManyRecordings } from '../../tests/e2e/fixtures';
import { startApp, useBrowser } from '../../tests/e2e/harness';
import { limitsHeld, longTasks, resetLongTasks, watchLongTasks } from './measures';

const app = await startApp();

const RECORDINGS = 1_000;
const FILES = 5_000;
const LIST_TASK_MS = 100;
const LISTING_TASK_MS = 250;

// Lets the last frame finish before the tasks are read.
async function settledTasks(page: Page): Promise<number[]> {
  await page.waitForTimeout(500);
  return (await longTasks(page)).map(Math.round);
}

const report = (what: string, tasks: number[], limit: number) =>
  console.info(`[bench] ${what}: longest task ${Math.max(0, ...tasks)} ms (limit ${limit}); tasks over 50 ms: ${tasks.join(', ') || 'none'}`);

describe.skipIf(!app)('the recording list and the save-as dialog on large inputs', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.addInitScript(watchLongTasks);
  });

  beforeAll(async () => {
    await saveManyRecordings(app!, RECORDINGS, 'b');
    const many = join(app!.home, 'Documents', 'many');
    mkdirSync(many, { recursive: true });
    for (let i = 0; i < FILES; i++) writeFileSync(join(many, `file ${String(i).padStart(4, '0')}.pdf`), '');
  }, 300_000);

  it('typing, paging and the header checkbox on 1,000 recordings', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/`);
    await page.locator('.dash-table tbody tr').first().waitFor();
    await resetLongTasks(page);

    // Every prefix of the text matches all recordings, so each key press
    // draws the full pagination row again.
    await page.locator('.dashboard-search input').pressSequentially('Quarterly ', { delay: 30 });
    for (const n of [2, 17, 50, 99, 100, 64, 1, 33, 80, 7]) {
      await page.locator('.pagination-num', { hasText: new RegExp(`^${n}$`) }).click();
    }
    await page.locator('.dash-table thead .dash-check').click();
    await page.locator('.dash-batchbar').waitFor();

    const tasks = await settledTasks(page);
    report('ten key presses, ten page clicks and the header checkbox', tasks, LIST_TASK_MS);
    if (limitsHeld) expect(Math.max(0, ...tasks)).toBeLessThanOrEqual(LIST_TASK_MS);
  }, 300_000);

  it('a folder of 5,000 files in the save-as dialog', async () => {
    const { page } = browser();
    await page.locator('.dash-more').first().click();
    await page.locator('.dash-menu >> text=导出 PDF').click();
    await page.locator('.saveas-place >> text=文档').click();
    const folder = page.locator('.saveas-entry', { hasText: 'many' });
    await folder.waitFor();
    await resetLongTasks(page);

    await folder.dblclick();
    const names = page.locator('.saveas-entry-name');
    await expect.poll(() => names.first().textContent(), { timeout: 60_000 }).toBe('file 0000.pdf');
    const list = (await page.locator('.saveas-list').boundingBox())!;
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 2_000);
    await page.locator('.saveas-list').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await expect.poll(() => names.last().textContent()).toBe(`file ${FILES - 1}.pdf`);
    await page.locator('.saveas-entry', { hasText: `file ${FILES - 1}.pdf` }).click();

    const tasks = await settledTasks(page);
    report(`listing ${FILES} files`, tasks, LISTING_TASK_MS);
    if (limitsHeld) expect(Math.max(0, ...tasks)).toBeLessThanOrEqual(LISTING_TASK_MS);
  }, 300_000);
});
