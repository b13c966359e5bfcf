import { describe, expect, it } from 'vitest';
import { DEADLINE_MS } from './deadline';
import { startApp, useBrowser, windowState } from './harness';

const app = await startApp();

describe.skipIf(!app)('window buttons', () => {
  const browser = useBrowser(app!);

  const until = async (check: () => Promise<boolean>) => {
    const deadline = Date.now() + DEADLINE_MS;
    while (Date.now() < deadline && !(await check())) await new Promise((r) => setTimeout(r, 100));
    return check();
  };

  it('maximize toggles the window and its icon follows', async () => {
    const { page } = browser();
    const button = page.locator('.titlebar-win-btn[aria-label="maximize"]');
    const icon = () => button.locator('svg').getAttribute('class');
    expect(await icon()).toContain('lucide-square');
    await button.click();
    expect(await until(async () => (await windowState(app!)).maximized)).toBe(true);
    expect(await until(async () => (await icon())!.includes('lucide-copy'))).toBe(true);
    await button.click();
    expect(await until(async () => !(await windowState(app!)).maximized)).toBe(true);
    expect(await until(async () => (await icon())!.includes('lucide-square'))).toBe(true);
  });

  it('a double press on the logo toggles maximize; a single press moves nothing', async () => {
    const { page } = browser();
    const logo = page.locator('.titlebar-drag');
    await logo.click();
    await new Promise((r) => setTimeout(r, 300));
    expect((await windowState(app!)).maximized).toBe(false);
    await logo.dblclick();
    expect(await until(async () => (await windowState(app!)).maximized)).toBe(true);
    await logo.dblclick();
    expect(await until(async () => !(await windowState(app!)).maximized)).toBe(true);
  });

  it('minimize, then close', async () => {
    const { page } = browser();
    await page.locator('.titlebar-win-btn[aria-label="minimize"]').click();
    expect(await until(async () => (await windowState(app!)).minimized)).toBe(true);
    await page.locator('.titlebar-win-btn[aria-label="close"]').click();
    expect(await until(async () => (await windowState(app!).catch(() => ({ closed: true }))).closed)).toBe(true);
  });
});
