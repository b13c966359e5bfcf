import { describe, expect, it } from 'vitest';
import { emit, gotoListening, startApp, useBrowser } from './harness';

const app = await startApp();

const JOB_DONE = 'sarvik://job-done';

describe.skipIf(!app)('job cards', () => {
  // The page's timers run on Playwright's clock, paused, so that time
  // passes only when a test lets it.
  const start = new Date('2026-01-05T09:00:00Z').getTime();
  const browser = useBrowser(app!, async (page) => {
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 3_600_000);
  });

  const cards = () => browser().page.locator('.job-card');
  const job = (over: Record<string, unknown>) => ({
    recording_id: 'rec-1',
    title: '报销流程',
    op: 'export',
    ok: true,
    summary: '已导出 3 个步骤',
    ...over,
  });

  it('a successful job shows its card, which goes after 9 s; a failed one stays', async () => {
    const { page } = browser();
    await emit(app!, JOB_DONE, job({}));
    await emit(app!, JOB_DONE, job({ op: 'translate', ok: false, summary: '翻译服务不可用', recording_id: 'rec-2' }));
    await emit(app!, JOB_DONE, job({ op: 'foo', title: '' }));
    await expect.poll(() => cards().count()).toBe(3);
    expect(await cards().allInnerTexts()).toEqual([
      '导出完成\n×\n《报销流程》\n已导出 3 个步骤\n点击查看教程',
      '翻译失败\n×\n《报销流程》\n翻译服务不可用\n点击查看教程',
      'foo完成\n×\n《未命名教程》\n已导出 3 个步骤\n点击查看教程',
    ]);
    // The newest card is the lowest.
    const boxes = await Promise.all([0, 1, 2].map(async (i) => (await cards().nth(i).boundingBox())!.y));
    expect(boxes[0]).toBeLessThan(boxes[1]);
    expect(boxes[1]).toBeLessThan(boxes[2]);

    await page.clock.runFor(8_900);
    expect(await cards().count()).toBe(3);
    await page.clock.runFor(200);
    await expect.poll(() => cards().allInnerTexts()).toEqual(['翻译失败\n×\n《报销流程》\n翻译服务不可用\n点击查看教程']);
    await page.clock.runFor(60_000);
    expect(await cards().count()).toBe(1);
  });

  it('× closes a card without opening the editor; a click on the card opens it and the card stays', async () => {
    const { page } = browser();
    await gotoListening(page, app!.origin + '/');
    await emit(app!, JOB_DONE, job({ ok: false, recording_id: 'rec-7', op: 'scan_redact' }));
    await emit(app!, JOB_DONE, job({ ok: false, recording_id: 'rec-8', op: 'scan_redact' }));
    await expect.poll(() => cards().count()).toBe(2);
    await cards().nth(0).locator('.job-card-close').click();
    await expect.poll(() => cards().count()).toBe(1);
    expect(new URL(page.url()).pathname).toBe('/');
    await cards().nth(0).locator('.job-card-summary').click();
    await page.waitForURL('**/editor/rec-8');
    expect(await cards().count()).toBe(1);
    await cards().nth(0).locator('.job-card-close').click();
    await expect.poll(() => cards().count()).toBe(0);
  });

  it('a title with markup shows as text', async () => {
    const { page } = browser();
    const evil = '<img src=x onerror=alert(1)>';
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      void d.dismiss();
    });
    await emit(app!, JOB_DONE, job({ title: evil, summary: '<b>粗体</b>', ok: false }));
    await expect.poll(() => cards().count()).toBe(1);
    expect(await cards().locator('.job-card-title').textContent()).toBe(`《${evil}》`);
    expect(await cards().locator('.job-card-summary').textContent()).toBe('<b>粗体</b>');
    expect(await cards().locator('img, b').count()).toBe(0);
    expect(dialogs).toBe(0);
    await cards().locator('.job-card-close').click();
  });

  it('a finished transcription shows the shell notice for 10 s', async () => {
    const { page } = browser();
    await emit(app!, 'voice://done', { recordingId: 'rec-1', transcribed: 2, failed: 1, ok: true, summary: '2 段转写成功，1 段失败' });
    const notice = page.locator('.shell-notice');
    await notice.waitFor();
    expect(await notice.getAttribute('class')).toContain('shell-notice-error');
    expect(await notice.locator('.shell-notice-text').textContent()).toBe('2 段转写成功，1 段失败');
    await page.clock.runFor(9_900);
    expect(await notice.count()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(() => notice.count()).toBe(0);
  });
});
