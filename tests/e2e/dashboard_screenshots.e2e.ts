// The recording list with 23 recordings, its row menu, the save-as dialog's
// overwrite layer and a toast, light and dark, at the window's own size. The
// pictures are for a person to look at; the checks are the layout faults that
// a picture shows only at one size or in one mode.

import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { invoke } from './fixtures';
import { startApp, toggleDarkMode, useBrowser, WINDOW_SIZE } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const APPS = ['Excel', 'Notepad', '', '企业微信', 'Chromium'];

const shoot = (page: Page, name: string) => page.screenshot({ path: join(shots, `${name}.png`), animations: 'disabled' });

// Opens the menu of the last row of the page and checks that it lies in the
// window and ends at its button's right edge.
async function openLastMenu(page: Page) {
  const button = page.locator('.dash-more').last();
  await button.click();
  const menu = page.locator('.dash-menu');
  await expect.poll(() => menu.evaluate((el) => getComputedStyle(el).visibility)).toBe('visible');
  const m = (await menu.boundingBox())!;
  const b = (await button.boundingBox())!;
  expect(m.x).toBeGreaterThanOrEqual(0);
  expect(m.x + m.width).toBeLessThanOrEqual(WINDOW_SIZE.width);
  expect(Math.abs(m.x + m.width - (b.x + b.width))).toBeLessThanOrEqual(1);
  expect(m.y + m.height).toBeLessThanOrEqual(WINDOW_SIZE.height - 8);
  return { menu: m, button: b };
}

async function openOverwrite(page: Page, mode: string) {
  await page.locator('.dash-menu >> text=导出 PDF').click();
  await page.locator('.saveas-place >> text=文档').click();
  await page.locator('.saveas-entry >> text=Report.pdf').waitFor();
  await page.locator('.saveas-fields input').fill('report');
  await shoot(page, `dashboard-saveas-${mode}`);
  await page.locator('text=保存(S)').click();
  await page.locator('.saveas-overwrite').waitFor();
}

// The colours of the dialog's parts, which are the same in both modes.
const DIALOG_PARTS = ['.saveas-dialog', '.saveas-fields input', '.saveas-fields select', '.saveas-buttons .btn:not(.btn-primary)', '.saveas-overwrite', '.saveas-overwrite-buttons .btn:not(.btn-primary)'];
const dialogColours = (page: Page) =>
  Promise.all(
    DIALOG_PARTS.map((selector) =>
      page.locator(selector).evaluate((el) => {
        const s = getComputedStyle(el);
        return `${s.color} on ${s.backgroundColor}`;
      }),
    ),
  );

describe.skipIf(!app)('the recording list drawn light and dark', () => {
  const browser = useBrowser(app!);

  beforeAll(async () => {
    for (let i = 1; i <= 23; i++) {
      await invoke(app!, 'save_recording', {
        recording: {
          id: `s${i}`,
          title: i === 4 ? '月底报销流程：从登录到提交审批的完整操作（含附件上传与抄送）' : `操作指南 ${i}`,
          app_name: APPS[i % APPS.length],
          target_app: '',
          steps: [],
        },
      });
    }
    const docs = join(app!.home, 'Documents');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, 'Report.pdf'), '');
  });

  let lightDialog: string[] = [];
  for (const mode of ['light', 'dark'] as const) {
    it(`${mode}: the list, the menu of its bottom row, the overwrite layer and a toast`, async () => {
      const { page } = browser();
      if (mode === 'dark') {
        await page.locator('.titlebar [data-tip^="设置"]').click();
        await toggleDarkMode(page);
        await page.locator('.app-layout.dark').waitFor();
        await page.goBack();
      } else {
        await page.goto(`${app!.origin}/`);
      }
      await page.locator('.dash-table tbody tr').nth(9).waitFor();
      await page.mouse.move(0, WINDOW_SIZE.height - 1);
      await shoot(page, `dashboard-${mode}`);

      const { menu, button } = await openLastMenu(page);
      // The bottom row of a full window has no room below it.
      expect(menu.y + menu.height).toBeLessThanOrEqual(button.y);
      // The button's tip, at the window's right edge, keeps its one line.
      const tip = page.locator('[role="tooltip"]');
      await tip.waitFor();
      const t = (await tip.boundingBox())!;
      expect(t.x + t.width).toBeLessThanOrEqual(WINDOW_SIZE.width);
      expect(t.height).toBeLessThan(40);
      await shoot(page, `dashboard-menu-${mode}`);

      await openOverwrite(page, mode);
      await shoot(page, `dashboard-overwrite-${mode}`);
      // The dialog keeps its light look on the dark page.
      if (mode === 'light') lightDialog = await dialogColours(page);
      else expect(await dialogColours(page)).toEqual(lightDialog);

      await page.locator('text=是(Y)').click();
      await page.locator('body > .dash-toast').waitFor();
      await page.mouse.move(0, WINDOW_SIZE.height - 1);
      await shoot(page, `dashboard-toast-${mode}`);
      await page.locator('.dash-toast-close').click();
    });
  }
});
