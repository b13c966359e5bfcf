// What covers what, read from screenshots of the window: the save-as
// dialog's tips over its veil, and the job cards beside the editor's open
// find panel rather than under it. The pictures are kept in the shots folder.

import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openEditor, saveRecording } from './editor_fixtures';
import { emit, startApp, useBrowser, WINDOW_SIZE } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

type Rgb = [number, number, number];

// The colour of one point of a screenshot, decoded in the page.
function pixelAt(page: Page, png: Buffer, x: number, y: number): Promise<Rgb> {
  return page.evaluate(
    async ({ base64, x, y }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes]));
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      const d = ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data;
      return [d[0], d[1], d[2]] as Rgb;
    },
    { base64: png.toString('base64'), x, y },
  );
}

const near = (got: Rgb, want: Rgb) => got.every((c, i) => Math.abs(c - want[i]) <= 4);

// A tip's background, #24292e; under the dialog's 35 % black veil it would
// be drawn darker.
const TIP_BG: Rgb = [0x24, 0x29, 0x2e];

describe.skipIf(!app)('layering', () => {
  const browser = useBrowser(app!);

  // Hovers `button`, then reads the shown tip's colour inside its padding.
  async function tipColour(page: Page, button: Locator, shot: string) {
    await button.hover();
    const tip = page.locator('[role="tooltip"]');
    await expect.poll(() => tip.textContent()).toBe(await button.getAttribute('data-tip'));
    const box = (await tip.boundingBox())!;
    const png = await page.screenshot({ path: join(shots, shot), animations: 'disabled' });
    await page.mouse.move(0, 0);
    return pixelAt(page, png, box.x + 4, box.y + box.height / 2);
  }

  it('the save-as dialog shows the tips of its four buttons above its veil', async () => {
    const { page } = browser();
    const docs = join(app!.home, 'Documents');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, 'tips.html'), '');
    await saveRecording(app!, 'tips', []);
    await page.goto(`${app!.origin}/`);
    await page.locator('.dash-more').first().click();
    await page.click('.dash-menu >> text=导出 HTML');
    await page.click('.saveas-place >> text=文档');
    await expect.poll(() => page.locator('.saveas-entry-name').allTextContents()).toEqual(['tips.html']);

    const colours: Record<string, Rgb> = {};
    colours['保存(S)'] = await tipColour(page, page.locator('.saveas-buttons button', { hasText: '保存(S)' }), 'saveas-tip-save.png');
    colours['取消'] = await tipColour(page, page.locator('.saveas-buttons button', { hasText: '取消' }), 'saveas-tip-cancel.png');
    await page.locator('.saveas-fields input').fill('tips');
    await page.click('text=保存(S)');
    await page.locator('.saveas-overwrite').waitFor();
    colours['是(Y)'] = await tipColour(page, page.locator('.saveas-overwrite-buttons button', { hasText: '是(Y)' }), 'saveas-tip-yes.png');
    colours['否(N)'] = await tipColour(page, page.locator('.saveas-overwrite-buttons button', { hasText: '否(N)' }), 'saveas-tip-no.png');
    for (const [button, colour] of Object.entries(colours)) expect(near(colour, TIP_BG), `${button}: ${colour}`).toBe(true);
    await page.keyboard.press('Escape');
  });

  it('a job card that arrives while the find panel is open stands beside it, in full sight', async () => {
    const { page } = browser();
    const id = await saveRecording(app!, '查找时的卡片', [{ title: '打开文件' }]);
    await openEditor(app!, page, id);
    await page.keyboard.press('Control+f');
    const panel = page.locator('.find-replace-panel');
    await panel.waitFor();
    await emit(app!, 'sarvik://job-done', { recording_id: id, title: '查找时的卡片', op: 'export', ok: false, summary: '导出失败了' });
    const card = page.locator('.job-card');
    await card.waitFor();
    const png = await page.screenshot({ path: join(shots, 'editor-find-panel-job-card.png'), animations: 'disabled' });
    const p = (await panel.boundingBox())!;
    const c = (await card.boundingBox())!;
    expect(c.x + c.width, 'the card ends left of the panel').toBeLessThanOrEqual(p.x);
    // What is drawn in the card's corner is the card's own failed ground.
    expect(near(await pixelAt(page, png, c.x + c.width - 6, c.y + c.height - 6), [0xff, 0xf5, 0xf5])).toBe(true);
    const top = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.job-card') !== null, { x: c.x + c.width / 2, y: c.y + c.height / 2 });
    expect(top).toBe(true);

    // With the panel closed the cards go back to the corner.
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await expect.poll(async () => {
      const b = (await card.boundingBox())!;
      return Math.round(WINDOW_SIZE.width - (b.x + b.width));
    }).toBe(16);
  });
});
