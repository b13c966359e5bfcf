import { describe, expect, it } from 'vitest';
import { startApp, useBrowser } from './harness';

const app = await startApp();

describe.skipIf(!app)('shell and routes', () => {
  const browser = useBrowser(app!);

  it.each([
    { path: '/', heading: '我的录制', selector: '.app-body h1' },
    { path: '/settings', heading: '设置', selector: '.app-body h1' },
    { path: '/profile', heading: '个人中心', selector: '.app-body h1' },
    { path: '/editor/rec-42', heading: /^加载失败：Recording not found: /, selector: '.editor-load-error p' },
  ])('$path renders its page inside the title and status bars', async ({ path, heading, selector }) => {
    const { page } = browser();
    await page.goto(app!.origin + path);
    await expect(page.locator(selector).textContent()).resolves.toMatch(heading);
    expect(await page.locator('.titlebar').count()).toBe(1);
    expect(await page.locator('.statusbar').textContent()).toContain('Sarvik v2.0');
    expect(await page.locator('.statusbar-right').textContent()).toBe('就绪');
    expect(await page.locator('.titlebar-win-btn[aria-label]').count()).toBe(3);
    const editor = path.startsWith('/editor/');
    expect(await page.locator('.titlebar-logo').count()).toBe(editor ? 0 : 1);
    // Off the editor routes: the settings button, the voice toggle and the account button.
    expect(await page.locator('.titlebar [data-tip]').count()).toBe(editor ? 0 : 3);
    expect(await page.locator('.titlebar-btn-login').isVisible()).toBe(!editor);
    expect(await page.locator('#titlebar-editor-left.titlebar-editor-left').count()).toBe(editor ? 1 : 0);
    expect(await page.locator('#titlebar-editor-actions.titlebar-editor-actions').count()).toBe(editor ? 1 : 0);
  });

  it('a path no route matches shows an empty body between the bars', async () => {
    const { page } = browser();
    await page.goto(app!.origin + '/no/such/route');
    expect(await page.locator('.app-body').innerHTML()).toBe('');
    expect(await page.locator('.titlebar .titlebar-logo').textContent()).toBe('岚栈 Sarvik');
    expect(await page.locator('.statusbar').isVisible()).toBe(true);
  });

  it('the settings button opens the settings and its tip shows two lines', async () => {
    const { page } = browser();
    await page.goto(app!.origin + '/');
    const gear = page.locator('.titlebar [data-tip^="设置"]');
    await gear.hover();
    const tip = page.locator('[role="tooltip"]');
    await tip.waitFor();
    expect(await tip.innerText()).toBe('设置\nAI 服务商、快捷键、截图与隐私选项');
    // Near the top edge the tip goes below its button, inside the window.
    const box = (await tip.boundingBox())!;
    const gearBox = (await gear.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(gearBox.y + gearBox.height);
    expect(box.x + box.width).toBeLessThanOrEqual(1100 - 8 + 0.5);
    // A press hides the tip; the pointer still resting there brings it back.
    // The tip comes back after 700 ms, so its going is watched in the page
    // rather than polled from here.
    await page.evaluate(() => {
      const w = window as unknown as { tipWentAway: boolean };
      w.tipWentAway = false;
      new MutationObserver((_, observer) => {
        if (!document.querySelector('[role="tooltip"]')) {
          w.tipWentAway = true;
          observer.disconnect();
        }
      }).observe(document.body, { childList: true });
    });
    await page.mouse.down();
    await expect.poll(() => page.evaluate(() => (window as unknown as { tipWentAway: boolean }).tipWentAway)).toBe(true);
    await page.mouse.up();
    await page.waitForURL('**/settings');
    // The address changes before the new page has rendered.
    await expect.poll(() => page.locator('.app-body h1').textContent()).toBe('设置');
    await tip.waitFor();
  });

  it.each([
    { stored: null, zoom: '100%' },
    { stored: '18', zoom: '128.571%' },
    { stored: 'abc', zoom: '' },
  ])('fontSize $stored zooms the body to "$zoom"', async ({ stored, zoom }) => {
    const { page } = browser();
    await page.evaluate((v) => (v === null ? localStorage.removeItem('fontSize') : localStorage.setItem('fontSize', v)), stored);
    await page.reload();
    await page.waitForSelector('.app-layout');
    expect(await page.evaluate(() => document.body.style.zoom)).toBe(zoom);
    await page.evaluate(() => localStorage.removeItem('fontSize'));
  });
});
