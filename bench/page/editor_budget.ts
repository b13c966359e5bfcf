// The editor on a long recording: 200 steps of 1080p screenshots. Printed:
// the time until the steps show and until every crop is made (ready), the
// crop pass, the heap and the longest task before ready; the long tasks
// once ready while scrolling, selecting and switching views (limit 150 ms);
// and the longest task of a search with highlights and a replace in every
// step (limit 100 ms) and of typing 50 characters (limit 50 ms).

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { encodings, pictureFolder, saveLongRecording, watchEncodings } from '../../tests/e2e/editor_fixtures';
import { startApp, useBrowser } from '../../tests/e2e/harness';
import { limitsHeld, longTasks, resetLongTasks, watchLongTasks } from './measures';

const app = await startApp();

const STEPS = 200;
const LONGEST_TASK_MS = 150;
const FIND_TASK_MS = 100;
const TYPING_TASK_MS = 50;

describe.skipIf(!app)('the editor on 200 steps of 1080p pictures', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.addInitScript(watchLongTasks);
    await page.addInitScript(watchEncodings);
  });
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let id = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    id = await saveLongRecording(app!, page, pictures, STEPS, '两百步');
  }, 300_000);

  it('ready, then scrolling, selecting and switching views', async () => {
    const { page } = browser();
    const started = Date.now();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor({ timeout: 120_000 });
    const shownMs = Date.now() - started;
    // The steps show first and their crops follow: ready is when every crop
    // is made.
    await page.waitForFunction((steps) => (window as unknown as { __encodings: number[] }).__encodings.length >= steps, STEPS, { timeout: 120_000 });
    const readyMs = Date.now() - started;
    const blobs = await encodings(page);
    const beforeReady = await longTasks(page);
    const heapMb = await page.evaluate(
      () => ((performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0) / 2 ** 20,
    );
    const ipc = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/ipc'))
        .map((e) => {
          const r = e as PerformanceResourceTiming;
          return `${Math.round(r.startTime)}+${Math.round(r.responseEnd - r.startTime)}ms ${Math.round(r.encodedBodySize / 2 ** 20)}MiB`;
        }),
    );
    console.info(`[bench] commands: ${ipc.join('; ')}; first crop at ${Math.round(blobs[0])} ms`);
    console.info(
      `[bench] steps shown ${shownMs} ms, ready ${readyMs} ms; crop pass ${Math.round(blobs[blobs.length - 1] - blobs[0])} ms for ${blobs.length} crops; ` +
        `JS heap ${heapMb.toFixed(0)} MiB; longest task before ready ${Math.round(Math.max(0, ...beforeReady))} ms`,
    );

    await resetLongTasks(page);
    const sidebar = page.locator('.editor-sidebar');
    const box = (await sidebar.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Paced as a person would, so that each gesture is a task of its own.
    for (let i = 0; i < 20; i++) {
      await page.mouse.wheel(0, i < 10 ? 900 : -450);
      await page.waitForTimeout(50);
    }
    for (let i = 0; i < 20; i++) {
      await page.locator('.step-item').nth((i * 37) % STEPS).click();
      await page.waitForTimeout(50);
    }
    await page.locator('.titlebar-view-segmented-btn', { hasText: '裁图' }).click();
    await page.waitForTimeout(300);
    await page.locator('.titlebar-view-segmented-btn', { hasText: '全图' }).click();
    await page.waitForTimeout(1_000);

    const after = await longTasks(page);
    console.info(`[bench] tasks over 50 ms once ready (limit ${LONGEST_TASK_MS}): ${after.map(Math.round).join(', ') || 'none'}`);
    if (limitsHeld) expect(Math.max(0, ...after)).toBeLessThanOrEqual(LONGEST_TASK_MS);
  }, 300_000);

  it('finding, replacing in every step and typing', async () => {
    const { page } = browser();
    const longest = async () => Math.round(Math.max(0, ...(await longTasks(page))));

    await page.locator('.step-list-header').click();
    await resetLongTasks(page);
    await page.keyboard.press('Control+h');
    await page.locator('.find-input').fill('步骤');
    await page.keyboard.press('Enter');
    await page.locator('.find-replace-counter', { hasText: `1/${STEPS}` }).waitFor({ timeout: 60_000 });
    await page.waitForTimeout(500);
    const search = await longest();

    await resetLongTasks(page);
    await page.locator('.replace-input').fill('操作');
    await page.keyboard.press('Enter');
    await page.locator('.editor-toast', { hasText: `已替换 ${STEPS} 处（${STEPS} 个步骤）` }).waitFor({ timeout: 60_000 });
    await page.waitForTimeout(500);
    const replace = await longest();

    await page.keyboard.press('Escape');
    await page.locator('.step-field-description').click();
    await resetLongTasks(page);
    await page.keyboard.type('输入五十个字符的描述文本'.repeat(5).slice(0, 50), { delay: 20 });
    await page.waitForTimeout(1_000);
    const typing = await longest();
    console.info(
      `[bench] longest task: search with highlights ${search} ms, replace in ${STEPS} steps ${replace} ms (limit ${FIND_TASK_MS}), ` +
        `typing 50 characters ${typing} ms (limit ${TYPING_TASK_MS})`,
    );
    if (limitsHeld) {
      expect(Math.max(search, replace)).toBeLessThanOrEqual(FIND_TASK_MS);
      expect(typing).toBeLessThanOrEqual(TYPING_TASK_MS);
    }
  }, 300_000);
});
