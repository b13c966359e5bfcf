import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { emit, startApp, toggleDarkMode, useBrowser } from './harness';

const app = await startApp();

// Where the pictures go, for a person to look at.
const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

describe.skipIf(!app)('the shell at 1100 x 780', () => {
  const browser = useBrowser(app!);

  const colours = () =>
    browser().page.evaluate(() => {
      const bg = (sel: string) => getComputedStyle(document.querySelector(sel)!).backgroundColor;
      return { titlebar: bg('.titlebar'), statusbar: bg('.statusbar'), page: bg('.app-layout'), body: bg('body') };
    });

  it('light: dark bars around a white page, with a job card', async () => {
    const { page } = browser();
    await emit(app!, 'sarvik://job-done', {
      recording_id: 'rec-1', title: '报销流程', op: 'export', ok: false, summary: '导出失败：磁盘已满',
    });
    await page.locator('.job-card').waitFor();
    expect(await colours()).toEqual({
      titlebar: 'rgb(26, 29, 33)',
      statusbar: 'rgb(26, 29, 33)',
      page: 'rgb(255, 255, 255)',
      body: 'rgb(255, 255, 255)',
    });
    const bar = (await page.locator('.titlebar').boundingBox())!;
    const status = (await page.locator('.statusbar').boundingBox())!;
    expect([bar.y, bar.height, bar.width]).toEqual([0, 40, 1100]);
    expect([status.y + status.height, status.height]).toEqual([780, 28]);
    await page.screenshot({ path: join(shots, 'shell-light.png'), animations: 'disabled' });
  });

  it('dark: the page turns #0d1117 while both bars keep #1a1d21', async () => {
    const { page } = browser();
    await page.locator('.titlebar [data-tip^="设置"]').click();
    await toggleDarkMode(page);
    await page.locator('.app-layout.dark').waitFor();
    expect(await colours()).toEqual({
      titlebar: 'rgb(26, 29, 33)',
      statusbar: 'rgb(26, 29, 33)',
      page: 'rgb(13, 17, 23)',
      body: 'rgb(255, 255, 255)',
    });
    // A tip is drawn outside the dark element and keeps its own colours.
    await page.locator('.titlebar [data-tip^="设置"]').hover();
    await page.locator('[role="tooltip"]').waitFor();
    await page.screenshot({ path: join(shots, 'shell-dark.png'), animations: 'disabled' });
  });
});
