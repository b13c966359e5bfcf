// The editor on a long recording: 200 steps of 1080p screenshots. Each
// step's crop is made once, and scrolling, selecting and switching views
// make none again; a row far down the list gets its thumbnail once scrolled
// to; finding and replacing reach every step.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEADLINE_MS } from './deadline';
import { encodings, openEditor, pictureFolder, saveLongRecording, watchEncodings } from './editor_fixtures';
import { invoke } from './fixtures';
import { startApp, useBrowser } from './harness';

const app = await startApp();

const STEPS = 200;

describe.skipIf(!app)('the editor on 200 steps of 1080p pictures', () => {
  const browser = useBrowser(app!, async (page) => {
    await page.addInitScript(watchEncodings);
  });
  let pictures: ReturnType<typeof pictureFolder>;
  afterAll(() => pictures?.remove());

  let id = '';
  beforeAll(async () => {
    const { page } = browser();
    pictures = pictureFolder(app!);
    id = await saveLongRecording(app!, page, pictures, STEPS, '两百步');
  }, 180_000);

  it('makes each crop once, and none again on scrolling, selecting and switching views', async () => {
    const { page } = browser();
    await openEditor(app!, page, id, 120_000);
    // The steps show first and their crops follow.
    await page.waitForFunction((steps) => (window as unknown as { __encodings: number[] }).__encodings.length >= steps, STEPS, { timeout: 120_000 });
    expect((await encodings(page)).length).toBe(STEPS);

    const sidebar = page.locator('.editor-sidebar');
    const box = (await sidebar.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, i < 10 ? 900 : -450);
    for (let i = 0; i < 20; i++) await page.locator('.step-item').nth((i * 37) % STEPS).click();
    await expect.poll(() => page.locator('.step-item').nth((19 * 37) % STEPS).getAttribute('class')).toContain('active');
    for (const view of ['裁图', '全图']) {
      const button = page.locator('.titlebar-view-segmented-btn', { hasText: view });
      await button.click();
      await expect.poll(() => button.getAttribute('class')).toContain('active');
    }
    expect((await encodings(page)).length).toBe(STEPS);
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
      { timeout: DEADLINE_MS },
    );
  });

  it('finds the text in every step and replaces it in every step', async () => {
    const { page } = browser();
    await page.locator('.step-list-header').click();
    await page.keyboard.press('Control+h');
    await page.locator('.find-input').fill('步骤');
    await page.keyboard.press('Enter');
    await page.locator('.find-replace-counter', { hasText: `1/${STEPS}` }).waitFor();
    expect(await page.locator('mark.find-hit').count()).toBe(STEPS);
    await page.locator('.replace-input').fill('操作');
    await page.keyboard.press('Enter');
    await page.locator('.editor-toast', { hasText: `已替换 ${STEPS} 处（${STEPS} 个步骤）` }).waitFor();
    const titles = async () => (await invoke<{ steps: { title: string }[] }>(app!, 'load_recording', { id })).steps.map((s) => s.title);
    await expect.poll(titles).toEqual(Array.from({ length: STEPS }, (_, i) => `操作 ${i + 1}`));
  }, 120_000);
});
