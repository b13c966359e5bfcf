// The editor's AI tools against the real program, with the stub server as
// the language model: step generation from the tools menu with its domain
// list, the settings question, the two simplifications and the AI one's busy
// state across leaving the page, and the transcription's banner and results.

import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { openEditorInPage, saveRecording } from './editor_fixtures';
import { answerCommand, commandLog, failCommand, invoke, type CommandLog } from './fixtures';
import { emit, gotoListening, startApp, toggleDarkMode, useBrowser, type App } from './harness';
import { chatAnswer, CHAT_PATH, STUB_PROVIDER_ID, useStubModel } from './model_stub';
import { startStubServer } from './stub_server';

const stub = await startStubServer();
const app = await startApp();
afterAll(() => stub.stop());

const shots = process.env.SARVIK_E2E_SHOTS || join(tmpdir(), 'sarvik-e2e-shots');
mkdirSync(shots, { recursive: true });

const XSS_TITLE = '<img src=x onerror=alert(1)>';
// Generated titles are kept to ten characters.
const XSS_SHOWN = '<img src=x…';
const stepAnswer = (title: string) => chatAnswer({ title, description: `${title} 的描述`, action_type: 'click', tip: '' });
const storedTitles = async (id: string) =>
  (await invoke<{ steps: { title: string }[] }>(app!, 'load_recording', { id })).steps.map((s) => s.title);
const answerDialogs = (a: App, ...answers: unknown[]) => a.request('/__test/dialog-answers', { answers });
const shownDialogs = (a: App) => a.request('/__test/dialogs') as Promise<Array<Record<string, unknown>>>;

const seed = (title: string, titles: string[]) => saveRecording(app!, title, titles.map((t) => ({ title: t, description: '' })));

describe.skipIf(!app)('the editor AI tools', () => {
  let log: CommandLog;
  const alerts: string[] = [];
  const browser = useBrowser(app!, async (page) => {
    log = commandLog(page);
    page.on('dialog', (d) => {
      alerts.push(d.message());
      void d.accept();
    });
  });

  const toast = (page: Page) => page.locator('.editor-toast span').first();
  const rowTitles = (page: Page) => page.locator('.step-item-title').allTextContents();
  const simplifyLabel = (page: Page) => page.locator('.step-simplify-btn span').textContent();

  async function open(id: string) {
    const { page } = browser();
    await gotoListening(page, `${app!.origin}/editor/${id}`);
    await page.locator('.editor-layout').waitFor();
    log.clear();
    alerts.length = 0;
    return page;
  }
  async function generate(page: Page, domain: string) {
    await page.locator('.editor-tools-btn').click();
    await page.locator('.ai-domain-select').selectOption(domain);
    // Choosing in the list is no click on the row.
    expect(await page.locator('.tools-dropdown').count()).toBe(1);
    expect(log.calls('generate_ai_steps')).toHaveLength(0);
    await page.locator('.ai-generate-label').click();
    expect(await page.locator('.tools-dropdown').count()).toBe(0);
  }

  let id = '';
  it('"AI 生成" with "表格" sends spreadsheet, is busy until the model answers, shows the summary on the page, then lists the model\'s titles as text', async () => {
    await useStubModel(app!, stub);
    id = await seed('生成测试', ['第一步', '第二步']);
    const page = await open(id);
    stub.answer(CHAT_PATH, [chatAnswer({ title: XSS_TITLE, description: 'd', action_type: 'click', tip: '' }, 1500), stepAnswer('点击确定')]);
    await generate(page, 'spreadsheet');
    expect((await log.waitFor('generate_ai_steps'))[0].args).toEqual({ recordingId: id, domainMode: 'spreadsheet' });
    await page.locator('.ai-generation-banner').waitFor();
    expect(await page.locator('.ai-generation-banner').textContent()).toBe('AI 正在生成步骤说明…');
    await expect.poll(() => toast(page).textContent()).toBe('AI 生成完成：全部 2 个步骤已生成');
    // The summary is shown before the list is reloaded; the banner goes
    // once the reload is done.
    await page.locator('.ai-generation-banner').waitFor({ state: 'detached' });
    expect(alerts).toEqual([]);
    // The steps run side by side, so the answers may land in either order.
    await expect.poll(async () => (await rowTitles(page)).sort()).toEqual([XSS_SHOWN, '点击确定'].sort());
    expect((await storedTitles(id)).sort()).toEqual([XSS_SHOWN, '点击确定'].sort());
    expect(await page.locator('.step-item-title img, .step-detail img[src="x"]').count()).toBe(0);
    await log.waitFor('edit_history_sizes');
    expect(log.names((c) => ['load_recording', 'edit_history_sizes'].includes(c))).toEqual(['load_recording', 'edit_history_sizes']);
    expect(await page.locator('.ai-generate-row').count()).toBe(0);

    stub.answer(CHAT_PATH, stepAnswer('自动领域'));
    log.clear();
    alerts.length = 0;
    await generate(page, 'auto');
    expect((await log.waitFor('generate_ai_steps'))[0].args).toEqual({ recordingId: id, domainMode: null });
    await expect.poll(() => log.calls('load_recording').length).toBe(1);
    expect(await toast(page).textContent()).toBe('AI 生成完成：全部 2 个步骤已生成');
    expect(alerts).toEqual([]);
  });

  it('a provider without a key is refused at once with the settings question, and the AI tab says the free channel is missing', async () => {
    // This program has no free-channel keys; a provider saved without a key
    // is the default.
    await invoke(app!, 'set_ai_config', {
      config: { provider: { id: 'deepseek', name: 'DeepSeek', base_url: 'https://api.deepseek.com/v1', model: 'deepseek-chat' }, api_key: '' },
    });
    await invoke(app!, 'set_default_provider', { providerId: 'deepseek' });
    const page = await open(id);
    const before = await storedTitles(id);
    const requests = stub.requestsTo(CHAT_PATH).length;
    const asked = (await shownDialogs(app!)).length;
    await answerDialogs(app!, '前往设置');
    await generate(page, 'auto');
    await expect.poll(async () => (await shownDialogs(app!)).length).toBe(asked + 1);
    expect((await shownDialogs(app!))[asked]).toMatchObject({ message: '尚未配置 AI 服务商，是否前往设置页配置？', okButtonLabel: '前往设置' });
    await page.waitForURL('**/settings');
    expect(stub.requestsTo(CHAT_PATH).length).toBe(requests);
    expect(await storedTitles(id)).toEqual(before);
    expect(alerts).toEqual([]);

    await page.locator('.settings-provider-select').selectOption('sarvik-free');
    await expect.poll(() => page.locator('.settings-provider-panel .hint').first().textContent()).toContain('免费通道不可用');
    await invoke(app!, 'set_default_provider', { providerId: STUB_PROVIDER_ID });
  });

  it('a failure naming the provider configuration asks to go to the settings; "取消" changes nothing', async () => {
    const page = await open(id);
    const before = await storedTitles(id);
    // The text of a resolution that finds every stored configuration
    // damaged; this build's resolution falls back to the free channel
    // instead, so the failure is given at the bridge.
    const failed = await failCommand(page, 'generate_ai_steps', '共 1 条 AI 配置行损坏且无可用配置');
    const asked = (await shownDialogs(app!)).length;
    await answerDialogs(app!, '取消');
    await generate(page, 'auto');
    await expect.poll(async () => (await shownDialogs(app!)).length).toBe(asked + 1);
    expect((await shownDialogs(app!))[asked]).toMatchObject({
      message: '尚未配置 AI 服务商，是否前往设置页配置？',
      title: 'AI 生成',
      okButtonLabel: '前往设置',
      cancelButtonLabel: '取消',
    });
    await page.locator('.editor-tools-btn').click();
    await expect.poll(() => page.locator('.ai-generate-label').textContent()).toBe('AI 生成');
    await page.screenshot({ path: join(shots, 'editor-ai-tools-menu-light.png'), animations: 'disabled' });
    await page.locator('.ai-generate-row').hover();
    await page.locator('[role="tooltip"]').waitFor();
    expect(await page.locator('[role="tooltip"]').innerText()).toBe('AI 生成步骤说明\n让 AI 看每一步的截图，自动写出标题和操作描述；已有的描述会被覆盖');
    expect(new URL(page.url()).pathname).toBe(`/editor/${id}`);
    expect(alerts).toEqual([]);
    expect(log.calls('load_recording')).toHaveLength(0);
    expect(await storedTitles(id)).toEqual(before);

    await answerDialogs(app!, '前往设置');
    await page.locator('.ai-generate-label').click();
    await page.waitForURL('**/settings');
    await failed.restore();
  });

  it('"仅规则合并" with nothing to merge says so and still reloads', async () => {
    const page = await open(id);
    await page.locator('.step-simplify-btn').click();
    await page.locator('.simplify-rules-row').click();
    await expect.poll(() => toast(page).textContent()).toBe('没有检测到可合并的冗余步骤');
    expect(log.names((c) => ['auto_merge_steps', 'load_recording'].includes(c))).toEqual(['auto_merge_steps', 'load_recording']);

    // The preview shows neither the bar nor the translation menu.
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.step-simplify-bar, .translate-menu-btn').count()).toBe(0);
    await page.locator('.editor-preview-btn').click();
    expect(await page.locator('.step-simplify-bar, .translate-menu-btn').count()).toBe(2);
  });

  it('"AI 精简" stays busy across leaving and reopening the editor, and its job-done reloads the list', async () => {
    const three = await seed('精简测试', ['打开对话框', '点击第一项', '点击第二项']);
    const page = await open(three);
    // The answer is held until the test has seen the job busy after reopening.
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    stub.answer(CHAT_PATH, { ...chatAnswer({ groups: [[1], [2, 3]], removed: [] }), until: held });
    await page.locator('.step-simplify-btn').click();
    await page.screenshot({ path: join(shots, 'editor-simplify-menu-light.png'), animations: 'disabled' });
    await page.locator('.simplify-ai-row').click();
    await expect.poll(() => simplifyLabel(page)).toBe('AI 精简中…');
    expect(await page.locator('.step-simplify-btn').isDisabled()).toBe(true);

    await page.locator('.editor-back-btn').click();
    await page.locator('.dashboard-page').waitFor();
    await openEditorInPage(page, three);
    await page.locator('.step-simplify-btn').waitFor();
    expect(await simplifyLabel(page)).toBe('AI 精简中…');

    // A job of another kind changes nothing here.
    await emit(app!, 'sarvik://job-done', { recording_id: three, title: '精简测试', op: 'translate', ok: true, summary: '' });
    expect(await simplifyLabel(page)).toBe('AI 精简中…');
    release();
    await expect.poll(() => rowTitles(page)).toHaveLength(2);
    expect(await simplifyLabel(page)).toBe('精简');
    expect(await page.locator('.step-simplify-btn').isDisabled()).toBe(false);
  });

  it('"voice://done" for another recording is ignored; for this one it hides the banner and reports', async () => {
    const page = await recordWithVoice(false);
    const here = new URL(page.url()).pathname.split('/').pop()!;
    await page.locator('.transcription-banner').waitFor();
    // A recording without steps has no simplification bar.
    expect(await page.locator('.step-simplify-bar').count()).toBe(0);
    expect(await page.locator('.transcription-banner').textContent()).toBe('语音转写生成中…步骤描述将自动补全，请稍候×');
    await page.mouse.move(600, 500);
    await page.screenshot({ path: join(shots, 'editor-transcription-banner-light.png'), animations: 'disabled' });

    await emit(app!, 'voice://done', { recordingId: 'another', transcribed: 3, failed: 0, ok: true, summary: '' });
    await emit(app!, 'voice://done', { recordingId: here, transcribed: 0, failed: 1, ok: false, summary: '' });
    await expect.poll(() => toast(page).textContent()).toBe('语音转写失败：未知错误');
    expect(await page.locator('.transcription-banner').count()).toBe(0);

    // A run that filled steps reloads them.
    const other = await open(id);
    await emit(app!, 'voice://done', { recordingId: 'another', transcribed: 3, failed: 0, ok: true, summary: '' });
    await emit(app!, 'voice://done', { recordingId: id, transcribed: 2, failed: 0, ok: true, summary: '' });
    await expect.poll(() => toast(other).textContent()).toBe('语音转写完成，已为 2 个步骤补全语音说明');
    expect(log.calls('load_recording')).toHaveLength(1);
  });

  // Stops a recording made with the voice input on, through the title bar;
  // the microphone calls are answered here, as the simulated world has none.
  async function recordWithVoice(dark: boolean) {
    const { page } = browser();
    if (dark) {
      await gotoListening(page, `${app!.origin}/settings`);
      await toggleDarkMode(page);
      await page.locator('.app-layout.dark').waitFor();
      // The shell reads the stored choice only when it mounts; its toggle changes it.
      const voice = page.locator('.titlebar-btn-voice');
      if ((await voice.textContent()) === '语音关') await voice.click();
      await expect.poll(() => voice.textContent()).toBe('语音开');
    } else {
      await page.evaluate(() => localStorage.setItem('sarvik_voice_input', '1'));
      await gotoListening(page, `${app!.origin}/`);
    }
    const routes = await Promise.all([
      answerCommand(page, 'voice_mic_start', Date.now()),
      answerCommand(page, 'voice_mic_samples', 0),
      answerCommand(page, 'voice_mic_stop', 16_000),
      answerCommand(page, 'voice_mic_set_paused', null),
      answerCommand(page, 'voice_finish', null),
    ]);
    // The cloud-save question after a stop is not what these tests look at.
    await page.evaluate(() => sessionStorage.setItem('sarvik_login_prompt_dismissed', '1'));
    await emit(app!, 'shortcut-record', null);
    await page.locator('.titlebar-btn-stop').waitFor();
    await page.locator('.titlebar-btn-stop').click();
    await page.waitForURL('**/editor/*');
    for (const r of routes) await r.restore();
    await page.evaluate(() => localStorage.setItem('sarvik_voice_input', '0'));
    return page;
  }

  it('dark: the tools menu, the simplification menu and the banner', async () => {
    const page = await recordWithVoice(true);
    await page.locator('.transcription-banner').waitFor();
    await page.mouse.move(600, 500);
    await page.screenshot({ path: join(shots, 'editor-transcription-banner-dark.png'), animations: 'disabled' });
    await page.locator('.transcription-banner-close').click();
    expect(await page.locator('.transcription-banner').count()).toBe(0);

    await openEditorInPage(page, id);
    await page.locator('.step-simplify-btn').waitFor();
    await page.locator('.editor-tools-btn').click();
    await page.locator('.ai-generate-row').waitFor();
    await page.screenshot({ path: join(shots, 'editor-ai-tools-menu-dark.png'), animations: 'disabled' });
    await page.locator('.step-simplify-btn').click();
    await page.locator('.simplify-ai-row').hover();
    await page.locator('[role="tooltip"]').waitFor();
    await page.screenshot({ path: join(shots, 'editor-simplify-menu-dark.png'), animations: 'disabled' });
  });
});
