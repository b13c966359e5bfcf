// Every tab of the settings page at the window's own size, light and dark:
// the AI tab with the custom-provider form filled in, the redaction tab with
// a refused pattern marked, the recording tab with its application list.
// The pictures are for a person to look at; the checks are the layout faults
// a picture shows only at one size or in one mode.

import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { startApp, toggleDarkMode, useBrowser, WINDOW_SIZE } from './harness';

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const app = await startApp({
  env: {
    SARVIK_SIM_WINDOWS: JSON.stringify([
      { title: '报销单.xlsx - Excel', exe: '/opt/office/excel.exe' },
      { title: '新标签页 - Chrome 浏览器', exe: '/opt/google/chrome.exe' },
    ]),
  },
});

const TABS = [
  { key: 'ai', label: 'AI 配置' },
  { key: 'appearance', label: '外观' },
  { key: 'redaction', label: '脱敏' },
  { key: 'recording', label: '录制' },
  { key: 'hotkeys', label: '快捷键' },
  { key: 'profile', label: '个人中心' },
];

// Nothing of the page may stick out to the right of the window.
async function expectNoSidewaysOverflow(page: Page) {
  const widest = await page.evaluate(() => {
    let right = 0;
    for (const el of Array.from(document.querySelectorAll('.settings-page *'))) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) right = Math.max(right, r.right);
    }
    return right;
  });
  expect(widest).toBeLessThanOrEqual(WINDOW_SIZE.width);
}

describe.skipIf(!app)('the settings tabs drawn light and dark', () => {
  const browser = useBrowser(app!);

  it('sets up the custom form, a marked pattern and the application list', async () => {
    const { page } = browser();
    await page.goto(`${app!.origin}/settings`);
    await page.locator('.settings-provider-select').selectOption('__custom__');
    await page.locator('#custom-name').fill('公司内网模型');
    await page.locator('#custom-base-url').fill('https://llm.example.internal/v1');
    await page.locator('#custom-models').fill('qwen-vl-plus, glm-4v');
    await page.locator('#custom-api-key').fill('sk-internal-0000');

    await page.locator('.settings-tab', { hasText: '脱敏' }).click();
    for (const p of ['\\b(?:员工编号|工号)[:：]\\s*\\d{4,}\\b', '(?<=密码)\\S+']) {
      await page.locator('.settings-pattern-add').click();
      await page.locator('.settings-pattern input').last().fill(p);
    }
    await page.locator('.settings-pattern-error').waitFor();

    await page.locator('.settings-tab', { hasText: '录制' }).click();
    await page.locator('.settings-target [role="switch"]').click();
    await expect.poll(() => page.locator('.settings-target-select option').count()).toBe(3);
    await page.locator('.settings-target-select').selectOption('excel.exe');
  });

  for (const mode of ['light', 'dark'] as const) {
    it(`${mode}: every tab`, async () => {
      const { page } = browser();
      if (mode === 'dark') {
        await toggleDarkMode(page);
        await page.locator('.app-layout.dark').waitFor();
      }
      for (const tab of TABS) {
        await page.locator('.settings-tab', { hasText: tab.label }).click();
        await page.locator(`.settings-pane-${tab.key}`).waitFor();
        await page.locator('.settings-page').evaluate((el) => el.scrollTo(0, 0));
        // The marked rule lies below the fold.
        if (tab.key === 'redaction') await page.locator('.settings-pattern-error').scrollIntoViewIfNeeded();
        await page.mouse.move(0, WINDOW_SIZE.height - 1);
        await expectNoSidewaysOverflow(page);
        await page.screenshot({ path: join(shots, `settings-${tab.key}-${mode}.png`), animations: 'disabled' });
      }
    });
  }
});
