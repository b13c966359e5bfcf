// The editor on a long recording: 200 steps of 1080p screenshots. Switching
// views computes no crop. The figures (time to ready, the crop pass, the heap
// and the long tasks once ready) are printed; the long tasks are held to
// 150 ms only with SARVIK_E2E_BUDGET=1, on a machine that is not busy with
// other work; so are finding, replacing in every step and typing (100 ms for
// the first two, 50 ms for typing).

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pictureFolder, saveLongRecording } from './editor_fixtures';
import { startApp, useBrowser } from './harness';

const app = await startApp();

const STEPS = 200;
const LONGEST_TASK_MS = 150;

interface Watch {
  longTasks: number[];
  toBlobCalls: number[];
}

// Installed before the page's own script: long tasks and crop encodings.
function watchPage() {
  const w = window as unknown as { __watch: Watch };
  w.__watch = { longTasks: [], toBlobCalls: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__watch.longTasks.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function (...args: Parameters<typeof toBlob>) {
    w.__watch.toBlobCalls.push(performance.now());
    return toBlob.apply(this, args);
  };
}

describe.skipIf(!app)('the editor on 200 steps of 1080p pictures', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.addInitScript(watchPage);
  });
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let id = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    id = await saveLongRecording(app!, page, pictures, STEPS, '两百步');
  }, 180_000);

  it('is ready, then scrolls, selects and switches without long tasks or new crops', async () => {
    const { page } = browser();
    const started = Date.now();
    await page.goto(`${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor({ timeout: 120_000 });
    const shownMs = Date.now() - started;
    // The steps show first and their crops follow: ready is when every crop
    // is made.
    await page.waitForFunction(
      (steps) => (window as unknown as { __watch: Watch }).__watch.toBlobCalls.length >= steps,
      STEPS,
      { timeout: 120_000 },
    );
    const readyMs = Date.now() - started;
    const watch = () => page.evaluate(() => (window as unknown as { __watch: Watch }).__watch);
    const atReady = await watch();
    const heapMb = await page.evaluate(
      () => ((performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0) / 2 ** 20,
    );
    const blobs = atReady.toBlobCalls;
    const ipc = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => e.name.endsWith('/ipc'))
        .map((e) => {
          const r = e as PerformanceResourceTiming;
          return `${Math.round(r.startTime)}+${Math.round(r.responseEnd - r.startTime)}ms ${Math.round(r.encodedBodySize / 2 ** 20)}MiB`;
        }),
    );
    console.info(`[budget] commands: ${ipc.join('; ')}; first crop at ${Math.round(blobs[0])} ms`);
    console.info(
      `[budget] steps shown ${shownMs} ms, ready ${readyMs} ms; crop pass ${Math.round(blobs[blobs.length - 1] - blobs[0])} ms for ${blobs.length} crops; ` +
        `JS heap ${heapMb.toFixed(0)} MiB; longest task before ready ${Math.round(Math.max(0, ...atReady.longTasks))} ms`,
    );
    expect(blobs.length).toBe(STEPS);

    await page.evaluate(() => {
      (window as unknown as { __watch: Watch }).__watch.longTasks = [];
    });
    const sidebar = page.locator('.editor-sidebar');
    const box = (await sidebar.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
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

    const after = await watch();
    console.info(`[budget] tasks over 50 ms once ready: ${after.longTasks.map(Math.round).join(', ') || 'none'}`);
    if (process.env.SARVIK_E2E_BUDGET === '1') expect(Math.max(0, ...after.longTasks)).toBeLessThanOrEqual(LONGEST_TASK_MS);
    expect(after.toBlobCalls.length).toBe(STEPS);
  }, 240_000);
  it('shows the thumbnail of a row far down the list once it is scrolled to', async () => {
    const { page } = browser();
    const far = page.locator('.step-item').nth(STEPS - 20);
    await far.scrollIntoViewIfNeeded();
    await page.waitForFunction(
      (n) => {
        const img = document.querySelectorAll('.step-item')[n]?.querySelector<HTMLImageElement>('.step-item-thumb img');
        return !!img && img.complete && img.naturalWidth === 1920;
      },
      STEPS - 20,
      { timeout: 30_000 },
    );
  });
  it('finds, replaces in every step and takes typing without long tasks', async () => {
    const { page } = browser();
    const watch = () => page.evaluate(() => (window as unknown as { __watch: Watch }).__watch);
    const resetTasks = () =>
      page.evaluate(() => {
        (window as unknown as { __watch: Watch }).__watch.longTasks = [];
      });
    const longest = async () => Math.round(Math.max(0, ...(await watch()).longTasks));

    await page.locator('.step-list-header').click();
    await resetTasks();
    await page.keyboard.press('Control+h');
    await page.locator('.find-input').fill('步骤');
    await page.keyboard.press('Enter');
    await page.locator('.find-replace-counter', { hasText: `1/${STEPS}` }).waitFor();
    expect(await page.locator('mark.find-hit').count()).toBe(STEPS);
    await page.waitForTimeout(500);
    const search = await longest();

    await resetTasks();
    await page.locator('.replace-input').fill('操作');
    await page.keyboard.press('Enter');
    await page.locator('.editor-toast', { hasText: `已替换 ${STEPS} 处（${STEPS} 个步骤）` }).waitFor();
    await page.waitForTimeout(500);
    const replace = await longest();

    await page.keyboard.press('Escape');
    await page.locator('.step-field-description').click();
    await resetTasks();
    await page.keyboard.type('输入五十个字符的描述文本'.repeat(5).slice(0, 50), { delay: 20 });
    await page.waitForTimeout(1_000);
    const typing = await longest();
    console.info(`[budget] longest task: search with highlights ${search} ms, replace in ${STEPS} steps ${replace} ms, typing 50 characters ${typing} ms`);
    if (process.env.SARVIK_E2E_BUDGET === '1') {
      expect(Math.max(search, replace)).toBeLessThanOrEqual(100);
      expect(typing).toBeLessThanOrEqual(50);
    }
  }, 120_000);
});
