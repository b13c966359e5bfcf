import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { answerCommand, commandLog, failCommand, invoke, type CommandLog } from './fixtures';
import { desktopNotifications, emit, gotoListening, startApp, toggleDarkMode, useBrowser, windowState } from './harness';

const app = await startApp();

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

interface Active {
  id: string;
  is_paused: boolean;
}

describe.skipIf(!app)('recording controls', () => {
  // The page's timers run on Playwright's clock, paused, so that the
  // timer, the 200 ms wait and the shortcut debounce move only when a test
  // lets time pass. The program runs on the real clock.
  const start = new Date('2026-02-02T09:00:00Z').getTime();
  const dialogs: string[] = [];
  let log: CommandLog;
  const browser = useBrowser(app!, async (page) => {
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 60_000);
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    log = commandLog(page);
  });

  const badge = () => browser().page.locator('.titlebar-rec-badge');
  const badgeText = () => badge().textContent({ timeout: 2_000 }).catch(() => null);
  const minimized = async () => (await windowState(app!)).minimized;
  const active = () => invoke<Active | null>(app!, 'get_active_recording');

  // A fresh page on `path` with the stored keys set; the shell reads them at
  // mount and at start.
  async function freshPage(path = '/', local: Record<string, string> = {}) {
    const { page } = browser();
    await page.evaluate((entries) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [k, v] of entries) localStorage.setItem(k, v);
    }, Object.entries(local));
    await gotoListening(page, app!.origin + path);
    log.clear();
    dialogs.length = 0;
  }

  async function stopFromTitleBar() {
    const { page } = browser();
    await page.locator('.titlebar-btn-stop').click();
    await page.waitForURL('**/editor/*');
    await expect.poll(active).toBeNull();
  }

  it('shortcut, timer, pause, resume and STOP take a recording from start to the editor', async () => {
    const { page } = browser();
    await freshPage();
    await emit(app!, 'shortcut-record', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    await expect.poll(minimized).toBe(true);
    const running = await active();
    expect(running).toMatchObject({ is_paused: false });
    expect(await page.locator('.statusbar-right').textContent()).toBe('录制中');

    await page.clock.runFor(65_000);
    await expect.poll(badgeText).toBe('REC 1:05');
    await page.locator('.titlebar').screenshot({ path: join(shots, 'titlebar-recording-light.png'), animations: 'disabled' });

    await page.locator('.titlebar-btn-pause').click();
    await expect.poll(badgeText).toBe('PAUSED 1:05');
    await expect.poll(() => windowState(app!)).toMatchObject({ minimized: false, visible: true, focused: true });
    expect(await active()).toEqual({ id: running!.id, is_paused: true });
    // The count goes on through the pause.
    await page.clock.runFor(2_000);
    await expect.poll(badgeText).toBe('PAUSED 1:07');
    await page.locator('.titlebar').screenshot({ path: join(shots, 'titlebar-paused-light.png'), animations: 'disabled' });

    await page.locator('.titlebar-btn-resume').click();
    await expect.poll(badgeText).toBe('REC 1:07');
    expect(await minimized()).toBe(false);
    await page.clock.runFor(200);
    await expect.poll(minimized).toBe(true);

    await stopFromTitleBar();
    expect(new URL(page.url()).pathname).toBe(`/editor/${running!.id}`);
    expect(await badge().count()).toBe(0);
    expect(await windowState(app!)).toMatchObject({ minimized: false, focused: true });
    const stored = await invoke<{ id: string; title: string }[]>(app!, 'list_recordings');
    expect(stored.map((r) => r.id)).toContain(running!.id);
    expect(await page.evaluate(() => sessionStorage.getItem('sarvik_show_login_prompt'))).toBe('1');
    const recorder = ['start_recording', 'pause_recording', 'resume_recording', 'finish_recording', 'get_active_recording'];
    expect(log.names((c) => recorder.includes(c))).toEqual([
      'start_recording',
      'pause_recording',
      'resume_recording',
      'finish_recording',
    ]);
  });

  it('two pause shortcuts 100 ms apart pause once; a third one later resumes', async () => {
    const { page } = browser();
    await freshPage();
    await emit(app!, 'shortcut-record', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    await emit(app!, 'shortcut-pause', null);
    await log.waitFor('pause_recording');
    await page.clock.runFor(100);
    await emit(app!, 'shortcut-pause', null);
    // Events arrive in order, and a focus asks the native side: once that
    // ask is answered, the second press was seen before the clock moves on,
    // and no answer older than the third press is still on its way.
    const answered = page.waitForResponse(
      (r) => new URL(r.url()).pathname === '/ipc' && (r.request().postData() ?? '').includes('"get_active_recording"'),
    );
    await emit(app!, 'window://focus', null);
    await answered;
    await page.clock.runFor(300);
    // The third press finds the pause landed, not one still on its way.
    await expect.poll(badgeText).toMatch(/^PAUSED /);
    await emit(app!, 'shortcut-pause', null);
    await log.waitFor('resume_recording');
    expect(log.calls('pause_recording')).toHaveLength(1);
    expect(log.calls('resume_recording')).toHaveLength(1);
    await expect.poll(badgeText).toMatch(/^REC /);
    await page.clock.runFor(200);
    await emit(app!, 'shortcut-stop', null);
    await page.waitForURL('**/editor/*');
    await expect.poll(active).toBeNull();
  });

  it('a recording the native side runs shows after a window focus, on an editor route as the badge alone', async () => {
    const { page } = browser();
    await freshPage();
    const id = await invoke<string>(app!, 'start_recording', { recordSelf: false, targetWindow: null });
    expect(await badge().count()).toBe(0);
    await emit(app!, 'window://focus', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    expect(await page.locator('.titlebar-btn-stop').count()).toBe(1);
    expect(await page.locator('.statusbar-right').textContent()).toBe('录制中');

    await freshPage(`/editor/${id}`);
    await emit(app!, 'window://focus', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    expect(await page.locator('.titlebar-btn-voice, .titlebar-btn-pause, .titlebar-btn-resume, .titlebar-btn-stop').count()).toBe(0);
    expect(await page.locator('.titlebar-logo').count()).toBe(0);
    await invoke(app!, 'finish_recording', { id });
  });

  it('with voice on and a target without a name: targetWindow null, the microphone notice, then the minimize', async () => {
    const { page } = browser();
    await freshPage('/', { sarvik_voice_input: '1', sarvik_record_target: '1', sarvik_record_target_process: '' });
    expect(await page.locator('.titlebar-btn-voice').textContent()).toBe('语音开');
    await page.locator('.titlebar-btn-voice').hover();
    await page.locator('[role="tooltip"]').waitFor();
    expect(await page.locator('[role="tooltip"]').innerText()).toBe('语音输入：开（录制时边说边记，文字自动补充到对应步骤）');
    await emit(app!, 'shortcut-record', null);
    // The page's own minimize: a minimized window alone does not show the
    // start's calls have all been posted.
    await log.waitFor('plugin:window|minimize');
    await expect.poll(minimized).toBe(true);
    expect(log.calls('start_recording').map((c) => c.args)).toEqual([{ recordSelf: false, targetWindow: null }]);
    expect(log.names((c) => ['start_recording', 'voice_mic_start', 'plugin:window|minimize'].includes(c))).toEqual([
      'start_recording',
      'voice_mic_start',
      'plugin:window|minimize',
    ]);
    const micFailed = '麦克风开启失败：系统里没有可用的麦克风（没有默认输入设备），本次录制将以无语音方式继续';
    expect(await page.locator('.shell-notice-error').textContent()).toBe(`${micFailed}✕`);
    // Nobody sees the minimized page: the desktop tells it too.
    await log.waitFor('plugin:notification|notify');
    expect((await desktopNotifications(app!)).filter((n) => n.body === micFailed)).toEqual([{ title: 'Sarvik', body: micFailed }]);
    expect(await badgeText()).toBe('REC 0:00');
    // Voice stays on for the next recording; this one runs without it.
    expect(await page.locator('.titlebar-btn-voice').textContent()).toBe('语音开');
    // Long after the notice's own time, the window comes back and shows it again.
    await page.clock.runFor(60_000);
    expect(await page.locator('.shell-notice-error').count()).toBe(0);
    await stopFromTitleBar();
    expect(await page.locator('.shell-notice-error').textContent()).toBe(`${micFailed}✕`);
    expect(log.calls('voice_finish')).toHaveLength(0);
  });

  it('a microphone that starts: the live toggle, its switch-off, and the hand-over at STOP until voice://done', async () => {
    const { page } = browser();
    await freshPage('/', { sarvik_voice_input: '1' });
    // The simulated world has no microphone: the page's calls are answered here.
    const routes = await Promise.all([
      answerCommand(page, 'voice_mic_start', start),
      answerCommand(page, 'voice_mic_samples', 0),
      answerCommand(page, 'voice_mic_stop', 48_000),
      answerCommand(page, 'voice_mic_set_paused', null),
      answerCommand(page, 'voice_finish', null),
    ]);
    const voice = page.locator('.titlebar-btn-voice');
    await emit(app!, 'shortcut-record', null);
    await expect.poll(minimized).toBe(true);
    await expect.poll(() => voice.textContent()).toBe('语音');
    expect(await voice.evaluate((b) => [b.className, getComputedStyle(b).color])).toEqual([
      'titlebar-btn titlebar-btn-voice on',
      'rgb(255, 91, 91)',
    ]);
    await page.locator('.titlebar').screenshot({ path: join(shots, 'titlebar-recording-voice-light.png'), animations: 'disabled' });
    const id = (await active())!.id;

    await voice.click();
    await expect.poll(() => voice.textContent()).toBe('语音关');
    expect(log.calls('voice_mic_stop')).toHaveLength(1);
    expect(await page.evaluate(() => localStorage.getItem('sarvik_voice_input'))).toBe('0');
    // The press hid the tip; it comes back 700 ms later with the new text.
    await page.clock.runFor(700);
    await expect.poll(() => page.locator('[role="tooltip"]').innerText()).toBe('语音输入已关闭（点击在本段录制中开启）');

    await stopFromTitleBar();
    expect(log.calls('voice_finish').map((c) => c.args)).toEqual([{ recordingId: id }]);
    expect(log.calls('voice_mic_stop')).toHaveLength(1);
    await expect.poll(() => page.locator('.statusbar-right').textContent()).toBe('语音转写中…');
    await emit(app!, 'voice://done', { recordingId: id, transcribed: 2, failed: 0, ok: true, summary: '语音已转写到 2 个步骤' });
    await expect.poll(() => page.locator('.statusbar-right').textContent()).toBe('就绪');
    for (const r of routes) await r.restore();
  });

  it('a finish answered with an error alerts and leaves STOP working', async () => {
    const { page } = browser();
    await freshPage();
    await emit(app!, 'shortcut-record', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    const failed = await failCommand(page, 'finish_recording', 'Cannot finish recording from state Idle', { times: 1 });
    await page.locator('.titlebar-btn-stop').click();
    await expect.poll(() => dialogs).toEqual(['停止录制失败: Cannot finish recording from state Idle']);
    expect(failed.count()).toBe(1);
    expect(await badgeText()).toBe('REC 0:00');
    expect(await active()).not.toBeNull();
    await stopFromTitleBar();
    await failed.restore();
  });

  it('dark: the title bar recording and paused', async () => {
    const { page } = browser();
    await freshPage('/settings');
    await toggleDarkMode(page);
    await page.locator('.app-layout.dark').waitFor();
    await emit(app!, 'shortcut-record', null);
    await expect.poll(badgeText).toBe('REC 0:00');
    await page.locator('.titlebar-btn-stop').hover();
    await page.locator('[role="tooltip"]').waitFor();
    expect(await page.locator('[role="tooltip"]').innerText()).toBe(
      '停止录制并保存\n停止后会自动合并重复点击/连续输入，并把你说的语音转成文字补进步骤',
    );
    await page.screenshot({ path: join(shots, 'titlebar-recording-dark.png'), clip: { x: 0, y: 0, width: 1100, height: 140 }, animations: 'disabled' });
    await page.locator('.titlebar-btn-pause').click();
    await expect.poll(badgeText).toBe('PAUSED 0:00');
    await page.mouse.move(500, 400);
    await page.locator('.titlebar').screenshot({ path: join(shots, 'titlebar-paused-dark.png'), animations: 'disabled' });
    await stopFromTitleBar();
  });
});
