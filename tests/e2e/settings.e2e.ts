// The settings page against the real program: provider keys tested at a
// stub standing in for every built-in provider, keys in the database and in
// a real Secret Service, the redaction rules and their marks, and the
// recording options over the simulated windows.

import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { builtinProviders } from '../../web/pages/settings/providers';
import { commandLog, failCommand, invoke } from './fixtures';
import { startApp, useBrowser, type App } from './harness';
import { startStubServer, type StubServer } from './stub_server';

// Every built-in origin of the page's provider table goes to the stub, under
// a prefix naming the host: a provider whose native origin differs from the
// page's would miss the stub and fail its test.
function endpointsFor(stub: StubServer): string {
  const map: Record<string, string> = {};
  for (const p of builtinProviders) {
    const origin = new URL(p.base_url).origin;
    map[origin] = `${stub.url}/o/${new URL(origin).host}`;
  }
  return JSON.stringify(map);
}

const FREE_KEY = 'free-pool-key-1';

async function openSettings(app: App, page: Page, hash = '') {
  await page.goto(`${app.origin}/settings${hash}`);
  await page.locator('.settings-page').waitFor();
  if (!hash) await page.locator('.settings-provider-select').waitFor();
}

const panelStatus = (page: Page) => page.locator('.settings-provider-panel .settings-status');

async function saveKey(page: Page, id: string, key: string) {
  await page.locator('.settings-provider-select').selectOption(id);
  await page.locator('#settings-api-key').fill(key);
  await page.locator('.settings-provider-panel .settings-save').click();
  await expect.poll(() => panelStatus(page).textContent()).not.toBeNull();
}

const aiConfig = (app: App, providerId: string) => invoke<{ provider: { model: string }; api_key: string } | null>(app, 'get_ai_config', { providerId });

const stub = await startStubServer();
const app = await startApp({ env: { SARVIK_TEST_ENDPOINTS: endpointsFor(stub), SARVIK_FREE_CHANNEL_KEYS: FREE_KEY } });
afterAll(() => stub.stop());

describe.skipIf(!app)('AI providers against the stub', () => {
  const browser = useBrowser(app!);

  it('a first start selects the free channel as the default, nothing configured', async () => {
    const { page } = browser();
    await openSettings(app!, page);
    expect(await page.locator('.settings-provider-select').inputValue()).toBe('sarvik-free');
    expect(await page.locator('.settings-default-mark').textContent()).toContain('默认');
    expect(await page.locator('.settings-provider-select option').allTextContents()).not.toContainEqual(expect.stringContaining('✓'));
    expect(await page.locator('.settings-provider-panel').textContent()).toContain('内置 API Key，无需配置');
  });

  it('a refused key shows the test\'s text and stores nothing', async () => {
    const { page } = browser();
    const path = '/o/api.lingyiwanwu.com/v1/models';
    stub.answer(path, { status: 401, body: { error: { message: 'Invalid API key provided' } } });
    await saveKey(page, 'yi', 'sk-bad');
    expect(await panelStatus(page).textContent()).toBe('API Key 无效，请检查后重试');
    expect(await aiConfig(app!, 'yi')).toBeNull();
    expect(await page.locator('.settings-remove-config').count()).toBe(0);
    stub.answer(path, { status: 200, body: { data: [] } });
  });

  // Where each provider's key test goes, and how it carries the key.
  const KEY_TESTS: Record<string, { path: string; carries: (r: { headers: Record<string, unknown>; query: URLSearchParams }, key: string) => void }> = {
    zhipu: { path: '/o/open.bigmodel.cn/api/paas/v4/models', carries: (r, k) => expect(r.headers.authorization).toBe(`Bearer ${k}`) },
    qwen: { path: '/o/dashscope.aliyuncs.com/compatible-mode/v1/models', carries: (r, k) => expect(r.headers.authorization).toBe(`Bearer ${k}`) },
    doubao: { path: '/o/ark.cn-beijing.volces.com/api/v3/models', carries: (r, k) => expect(r.headers.authorization).toBe(`Bearer ${k}`) },
    yi: { path: '/o/api.lingyiwanwu.com/v1/models', carries: (r, k) => expect(r.headers.authorization).toBe(`Bearer ${k}`) },
    openai: { path: '/o/api.openai.com/v1/models', carries: (r, k) => expect(r.headers.authorization).toBe(`Bearer ${k}`) },
    anthropic: {
      path: '/o/api.anthropic.com/v1/models',
      carries: (r, k) => {
        expect(r.headers['x-api-key']).toBe(k);
        expect(r.headers['anthropic-version']).toBe('2023-06-01');
      },
    },
    gemini: { path: '/o/generativelanguage.googleapis.com/v1beta/models', carries: (r, k) => expect(r.query.get('key')).toBe(k) },
  };

  it('saving each built-in provider sends its key test to its own endpoint', async () => {
    const { page } = browser();
    const keyed = builtinProviders.filter((p) => p.id !== 'sarvik-free');
    expect(keyed.map((p) => p.id).sort()).toEqual(Object.keys(KEY_TESTS).sort());
    for (const p of keyed) {
      stub.clear();
      const key = `sk-${p.id}-1234`;
      await saveKey(page, p.id, key);
      expect(await panelStatus(page).textContent(), p.id).toBe('保存成功');
      const sent = stub.requests();
      expect(sent.map((r) => `${r.method} ${r.path}`), p.id).toEqual([`GET ${KEY_TESTS[p.id].path}`]);
      KEY_TESTS[p.id].carries(sent[0] as never, key);
      const stored = await aiConfig(app!, p.id);
      expect([stored?.api_key, stored?.provider.model], p.id).toEqual([key, p.models[0]]);
      expect(await page.locator(`.settings-provider-select option[value="${p.id}"]`).textContent()).toContain('✓');
    }
  });

  it('a saved key shows after reopening; without a Secret Service it lies in its settings row', async () => {
    const { page } = browser();
    await openSettings(app!, page);
    await page.locator('.settings-provider-select').selectOption('openai');
    expect(await page.locator('#settings-api-key').inputValue()).toBe('sk-openai-1234');
    expect(await page.locator('.settings-remove-config').isVisible()).toBe(true);
    expect(await invoke<string>(app!, 'get_setting', { key: 'ai_config_openai' })).toContain('sk-openai-1234');
  });

  it('a custom provider on the stub is validated, added and deleted with its key', async () => {
    const { page } = browser();
    stub.clear();
    await page.locator('.settings-provider-select').selectOption('__custom__');
    await page.locator('#custom-name').fill('Stub LLM');
    await page.locator('#custom-base-url').fill(`${stub.url}/custom/v1/`);
    await page.locator('#custom-models').fill('stub-model， other-model');
    await page.locator('#custom-api-key').fill(' ck-12345678 ');
    await page.locator('.settings-custom-form .settings-save').click();
    await expect.poll(() => page.locator('.settings-custom-form .settings-status').textContent()).toBe('保存成功');
    const [validate] = stub.requestsTo('/custom/v1/chat/completions');
    expect(validate.method).toBe('POST');
    expect(validate.headers.authorization).toBe('Bearer ck-12345678');
    expect(JSON.parse(validate.body)).toMatchObject({ model: 'stub-model', max_tokens: 1 });
    expect(await page.locator('#custom-name').inputValue()).toBe('');

    const listed = await invoke<{ id: string; models: string[] }[]>(app!, 'list_custom_providers');
    expect(listed).toHaveLength(1);
    const id = listed[0].id;
    expect(id).toMatch(/^custom_\d{13}$/);
    expect(listed[0].models).toEqual(['stub-model', 'other-model']);
    expect(await page.locator(`.settings-provider-select option[value="${id}"]`).textContent()).toContain('✓');

    await page.locator('.settings-provider-select').selectOption(id);
    expect(await page.locator('#settings-model').inputValue()).toBe('stub-model');
    expect(await page.locator('.settings-custom-item').allTextContents()).toEqual(['Stub LLM']);
    await page.locator('.settings-delete-custom').click();
    await expect.poll(() => page.locator(`.settings-provider-select option[value="${id}"]`).count()).toBe(0);
    expect(await page.locator('.settings-provider-select').inputValue()).toBe('sarvik-free');
    expect(await invoke(app!, 'list_custom_providers')).toEqual([]);
    expect(await aiConfig(app!, id)).toBeNull();
  });

  // Last: the stub is gone for good after it.
  it('the free channel saves with its test failing, and stores an empty key', async () => {
    const { page } = browser();
    await stub.stop();
    await page.locator('.settings-provider-select').selectOption('sarvik-free');
    await page.locator('.settings-provider-panel .settings-save').click();
    await expect.poll(() => panelStatus(page).textContent()).toBe('保存成功');
    expect((await aiConfig(app!, 'sarvik-free'))?.api_key).toBe('');
  });
});

// A private session bus with gnome-keyring's secrets component, unlocked,
// as the native key tests set it up; null when the tools are missing.
function startKeyring(): { env: NodeJS.ProcessEnv; stop: () => void } | null {
  try {
    execSync('command -v dbus-daemon && command -v gnome-keyring-daemon && command -v secret-tool', { stdio: 'ignore' });
  } catch {
    return null;
  }
  const script = fileURLToPath(new URL('../support/private-keyring.sh', import.meta.url));
  const dir = mkdtempSync(join(tmpdir(), 'sarvik-keyring-'));
  mkdirSync(join(dir, 'home'));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  const base = {
    PATH: process.env.PATH,
    SARVIK_TEST_RUN: process.env.SARVIK_TEST_RUN,
    HOME: join(dir, 'home'),
    XDG_RUNTIME_DIR: join(dir, 'run'),
  };
  const [address, busPid, keyringPid] = execFileSync(script, ['start'], { env: base }).toString().trim().split('\n');
  return {
    env: { ...base, DBUS_SESSION_BUS_ADDRESS: address },
    stop() {
      execFileSync(script, ['stop', busPid, keyringPid]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const keyring = app ? startKeyring() : null;
const keyStub = keyring ? await startStubServer() : null;
const keyringApp = keyring && keyStub ? await startApp({ env: { SARVIK_TEST_ENDPOINTS: endpointsFor(keyStub), DBUS_SESSION_BUS_ADDRESS: keyring.env.DBUS_SESSION_BUS_ADDRESS } }) : null;
afterAll(async () => {
  await keyStub?.stop();
  keyring?.stop();
});

describe.skipIf(!keyringApp)('keys in a Secret Service', () => {
  const browser = useBrowser(keyringApp!);

  it('the key goes to the keyring, its settings row holds none, and the page shows it again', async () => {
    const { page } = browser();
    await openSettings(keyringApp!, page);
    await saveKey(page, 'openai', 'sk-keyring-5678');
    expect(await panelStatus(page).textContent()).toBe('保存成功');
    const found = execFileSync('secret-tool', ['lookup', 'kind', 'ai_provider', 'provider', 'openai'], { env: keyring!.env }).toString();
    expect(found).toBe('sk-keyring-5678');
    const row = await invoke<string>(keyringApp!, 'get_setting', { key: 'ai_config_openai' });
    expect(row).not.toContain('sk-keyring');
    expect(row).toContain('"api_key":""');
    await openSettings(keyringApp!, page);
    await page.locator('.settings-provider-select').selectOption('openai');
    expect(await page.locator('#settings-api-key').inputValue()).toBe('sk-keyring-5678');
  });
});

const redactionApp = await startApp();

describe.skipIf(!redactionApp)('the redaction tab', () => {
  const browser = useBrowser(redactionApp!);
  const rows = (page: Page) => page.locator('.settings-pattern');
  const saved = (page: Page) => expect.poll(() => page.locator('.settings-pane-redaction .settings-status').textContent()).toBe('已保存');
  const category = (page: Page, key: string) => page.locator(`.settings-category-grid input[value="${key}"]`);

  it('opens on "#redaction", round-trips every field and marks the patterns the detector skips', async () => {
    const { page } = browser();
    await openSettings(redactionApp!, page, '#redaction');
    expect(await page.locator('.settings-tab.active').textContent()).toContain('脱敏');
    const master = page.locator('.settings-pane-redaction [role="switch"]');
    await expect.poll(() => master.getAttribute('aria-checked')).toBe('true');

    await master.click();
    await saved(page);
    await category(page, 'phone').uncheck();
    await saved(page);
    await category(page, 'phone').check();
    await saved(page);
    await page.locator('input[name="redaction-mode"][value="block"]').check();
    await saved(page);
    const patterns = ['(?=x)', '[', '(?i)abc'];
    for (const p of patterns) {
      await page.locator('.settings-pattern-add').click();
      await rows(page).last().locator('input').fill(p);
    }
    await saved(page);

    const marks = async () => Promise.all((await rows(page).all()).map((r) => r.locator('.settings-pattern-error').textContent({ timeout: 200 }).catch(() => null)));
    const expectMarks = async () => {
      // Judge the texts of the same reading the poll accepted: a row re-rendered
      // by a later check may be between texts at a second reading.
      let seen: (string | null)[] = [];
      await expect
        .poll(async () => {
          seen = await marks();
          return seen.map((m) => m !== null);
        })
        .toEqual([true, true, false]);
      for (const m of seen.slice(0, 2)) expect(m).toMatch(/^此规则无效，脱敏时会被跳过：.+/);
    };
    await expectMarks();

    // The last save may still be on its way when the message shows.
    await expect.poll(() => invoke(redactionApp!, 'get_redaction_config')).toEqual({
      enabled: ['id_card', 'bank_card', 'email', 'api_key', 'credit_code', 'qq_wechat', 'password_field', 'ip_mac', 'custom', 'phone'],
      custom_patterns: patterns,
      mode: 'block',
      redact_before_export: false,
    });

    await openSettings(redactionApp!, page, '#redaction');
    await expect.poll(() => rows(page).count()).toBe(3);
    expect(await master.getAttribute('aria-checked')).toBe('false');
    expect(await category(page, 'phone').isChecked()).toBe(true);
    expect(await page.locator('input[name="redaction-mode"][value="block"]').isChecked()).toBe(true);
    expect(await Promise.all((await rows(page).all()).map((r) => r.locator('input').inputValue()))).toEqual(patterns);
    await expectMarks();
  });

  it('a failed save shows the object last stored', async () => {
    const { page } = browser();
    const failing = await failCommand(page, 'set_redaction_config', 'database is locked', { times: 1 });
    // A click, not uncheck(): the box is meant to come back checked.
    await category(page, 'email').click();
    await expect.poll(() => page.locator('.settings-pane-redaction .settings-status').textContent()).toBe('保存失败: database is locked');
    expect(await category(page, 'email').isChecked()).toBe(true);
    await failing.restore();
    expect((await invoke<{ enabled: string[] }>(redactionApp!, 'get_redaction_config')).enabled).toContain('email');
  });
});

const SIM_WINDOWS = [
  { title: '报销单.xlsx - Excel', exe: '/opt/office/excel.exe' },
  { title: '无标题', exe: '/usr/bin/gedit' },
  { title: '新标签页 - Chrome 浏览器', exe: '/opt/google/chrome.exe' },
  { title: 'Chrome', exe: '/opt/google/chrome.exe' },
];
const recordingApp = await startApp({ env: { SARVIK_SIM_WINDOWS: JSON.stringify(SIM_WINDOWS) } });

describe.skipIf(!recordingApp)('the recording tab', () => {
  const browser = useBrowser(recordingApp!);
  const tab = (page: Page) => page.locator('.settings-tab', { hasText: '录制' }).click();
  const switchOf = (page: Page, section: string) => page.locator(`.settings-pane-recording .${section} [role="switch"]`);

  it('the simulated windows fill the application list, one per process', async () => {
    const { page } = browser();
    await openSettings(recordingApp!, page);
    await tab(page);
    await switchOf(page, 'settings-target').click();
    await expect.poll(() => page.locator('.settings-windows-status').textContent()).toBe('找到 3 个正在运行的软件');
    expect(await page.locator('.settings-target-select option').allTextContents()).toEqual([
      '请选择要录制的软件...',
      'excel.exe — Microsoft Excel',
      'gedit',
      'chrome.exe — Chrome 浏览器',
    ]);
    await page.locator('.settings-target-select').selectOption('chrome.exe');
    expect(await page.locator('.settings-target-chosen').textContent()).toContain('已选择：chrome.exe');
    expect(await page.evaluate(() => [localStorage.getItem('sarvik_record_target'), localStorage.getItem('sarvik_record_target_process')])).toEqual(['1', 'chrome.exe']);
  });

  it('the title-bar voice switch and this one agree, and correction follows voice input', async () => {
    const { page } = browser();
    const log = commandLog(page);
    const voice = switchOf(page, 'settings-voice-input');
    const correction = switchOf(page, 'settings-correction');
    const titleBarVoice = page.locator('.titlebar-btn-voice');
    expect(await voice.getAttribute('aria-checked')).toBe('false');
    await expect.poll(() => correction.getAttribute('aria-checked')).toBe('true');

    await titleBarVoice.click();
    await expect.poll(() => voice.getAttribute('aria-checked')).toBe('true');
    await voice.click();
    await expect.poll(() => titleBarVoice.getAttribute('class')).not.toContain(' on');
    expect(await correction.getAttribute('aria-checked')).toBe('false');
    await titleBarVoice.click();
    await expect.poll(() => correction.getAttribute('aria-checked')).toBe('true');
    expect(log.calls('voice_set_correction_enabled').map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }]);
    expect(await page.evaluate(() => localStorage.getItem('sarvik_voice_input'))).toBe('1');
    expect(await invoke(recordingApp!, 'voice_get_correction_enabled')).toBe(true);
    log.stop();
  });

  it('hot words and the two stored switches round-trip', async () => {
    const { page } = browser();
    await page.locator('#settings-hotwords').fill('绘图模式、XLOOKUP\n\n截图工具；绘图模式');
    await page.locator('.settings-save-hotwords').click();
    await expect.poll(() => page.locator('.settings-pane-recording .settings-status').textContent()).toBe('已保存 4 个热词，下次语音转写生效');
    expect(await invoke(recordingApp!, 'voice_get_hotwords')).toEqual(['绘图模式', 'XLOOKUP', '截图工具', '绘图模式']);
    await switchOf(page, 'settings-auto-enhance').click();
    await switchOf(page, 'settings-replace-mode').click();
    await expect.poll(() => invoke(recordingApp!, 'get_setting', { key: 'replay_type_mode' })).toBe('replace');
    expect(await invoke(recordingApp!, 'get_setting', { key: 'ai_auto_enhance' })).toBe('true');

    await openSettings(recordingApp!, page);
    await tab(page);
    await expect.poll(() => page.locator('#settings-hotwords').inputValue()).toBe('绘图模式，XLOOKUP，截图工具，绘图模式');
    await expect.poll(() => switchOf(page, 'settings-auto-enhance').getAttribute('aria-checked')).toBe('true');
    expect(await switchOf(page, 'settings-replace-mode').getAttribute('aria-checked')).toBe('true');
  });
});
