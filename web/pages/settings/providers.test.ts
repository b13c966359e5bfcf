import { describe, expect, it } from 'vitest';
import {
  builtinProviders,
  checkCustomProvider,
  planProviderSave,
  saveProviderConfig,
  submitCustomProvider,
  validateArgs,
  type Invoke,
  type ProviderEntry,
} from './providers';

const byId = (id: string) => builtinProviders.find((p) => p.id === id)!;
const custom: ProviderEntry = { id: 'custom_1', name: 'Mine', base_url: 'http://127.0.0.1:1/v1', models: [], custom: true };

// A fake command bridge: answers per command name, and the calls it got.
function fakeInvoke(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) return null;
    return answer(args);
  }) as Invoke;
  return { invoke, calls };
}
const fail = (text: string) => () => {
  throw text;
};

describe('what a provider save sends', () => {
  it.each([
    { what: 'a blank key stops before any call', entry: byId('openai'), key: '   ', model: 'gpt-4o', want: { error: '请先输入 API Key' } },
    {
      what: 'a key with blanks around it is tested and stored as typed',
      entry: byId('openai'),
      key: ' sk-1 ',
      model: 'gpt-4o-mini',
      want: { testKey: ' sk-1 ', config: { provider: { id: 'openai', name: 'OpenAI', base_url: 'https://api.openai.com/v1', model: 'gpt-4o-mini' }, api_key: ' sk-1 ' } },
    },
    {
      what: 'an empty model field falls back to the first model',
      entry: byId('qwen'),
      key: 'k',
      model: '',
      want: { testKey: 'k', config: { provider: { id: 'qwen', name: '阿里百炼 (通义千问)', base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1', model: 'qwen-vl-plus' }, api_key: 'k' } },
    },
    {
      what: "the free channel is tested with 'builtin' and stored without a key",
      entry: byId('sarvik-free'),
      key: '',
      model: '',
      want: { testKey: 'builtin', config: { provider: { id: 'sarvik-free', name: 'Sarvik 免费试用 (GLM-4.6V-Flash)', base_url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions', model: 'glm-4.6v-flash' }, api_key: '' } },
    },
    {
      what: "a custom provider's comma list stores its first name",
      entry: { ...custom, models: ['old'] },
      key: 'k',
      model: ' m1 ，m2, m3',
      want: { testKey: 'k', config: { provider: { id: 'custom_1', name: 'Mine', base_url: 'http://127.0.0.1:1/v1', model: 'm1' }, api_key: 'k' } },
    },
    {
      what: 'a custom provider without any model sends none',
      entry: custom,
      key: 'k',
      model: ' , ',
      want: { testKey: 'k', config: { provider: { id: 'custom_1', name: 'Mine', base_url: 'http://127.0.0.1:1/v1' }, api_key: 'k' } },
    },
  ])('$what', ({ entry, key, model, want }) => {
    expect(planProviderSave(entry, key, model)).toEqual(want);
  });

  it('tests before it stores: a failed test shows its text alone, except for the free channel', async () => {
    const refused = fakeInvoke({ test_api_key: fail('API Key 无效，请检查后重试') });
    expect(await saveProviderConfig(refused.invoke, byId('openai'), 'sk', '')).toEqual({ status: 'API Key 无效，请检查后重试' });
    expect(refused.calls.map((c) => c.cmd)).toEqual(['test_api_key']);

    const offline = fakeInvoke({ test_api_key: fail('Connection failed: refused') });
    const saved = await saveProviderConfig(offline.invoke, byId('sarvik-free'), '', '');
    expect(saved).toEqual({ status: '保存成功', saved: { model: 'glm-4.6v-flash', apiKey: '', configured: true } });
    expect(offline.calls.map((c) => c.cmd)).toEqual(['test_api_key', 'set_ai_config']);

    const storeFails = fakeInvoke({ set_ai_config: fail('disk I/O error') });
    expect(await saveProviderConfig(storeFails.invoke, byId('openai'), 'sk', '')).toEqual({ status: '保存失败: disk I/O error' });
  });
});

describe('the custom-provider form', () => {
  const form = { name: 'Local', baseUrl: ' https://x.test/v1 ', models: '', apiKey: ' k ' };
  it.each([
    { what: 'a missing key', change: { apiKey: '  ' }, want: '请填写完整的服务商信息' },
    { what: 'a scheme in capitals', change: { baseUrl: 'HTTPS://x.test/v1' }, want: '请输入正确的 API 地址，需以 http:// 或 https:// 开头' },
    { what: "a built-in provider's name in another case", change: { name: ' openai ' }, want: '服务商名称已存在，请使用不同的名称' },
    { what: "a custom provider's name", change: { name: 'MINE' }, want: '服务商名称已存在，请使用不同的名称' },
  ])('refuses $what before any call', ({ change, want }) => {
    expect(checkCustomProvider({ ...form, ...change }, [...builtinProviders, custom])).toEqual({ error: want });
  });

  it('validates without a model when none is typed, and with the first one otherwise', () => {
    const none = checkCustomProvider(form, builtinProviders);
    expect(validateArgs(none as never)).toEqual({ baseUrl: 'https://x.test/v1', apiKey: 'k' });
    const two = checkCustomProvider({ ...form, models: 'a，b, ,c' }, builtinProviders);
    expect(two).toMatchObject({ models: ['a', 'b', 'c'] });
    expect(validateArgs(two as never)).toEqual({ baseUrl: 'https://x.test/v1', apiKey: 'k', model: 'a' });
  });

  it('adds under a time-stamped id only after the test passed', async () => {
    const ok = fakeInvoke({});
    const out = await submitCustomProvider(ok.invoke, { ...form, models: 'm1,m2' }, builtinProviders, () => 1700000000123);
    expect(out.message).toBe('保存成功');
    expect(ok.calls[1]).toEqual({
      cmd: 'add_custom_provider',
      args: { provider: { id: 'custom_1700000000123', name: 'Local', base_url: 'https://x.test/v1', models: ['m1', 'm2'] }, apiKey: 'k' },
    });
    expect(out.added?.config).toEqual({ model: 'm1', apiKey: 'k', configured: true });

    const refused = fakeInvoke({ validate_custom_api: fail('API Key 无效，请检查后重试') });
    expect(await submitCustomProvider(refused.invoke, form, builtinProviders)).toEqual({ message: 'API 验证失败: API Key 无效，请检查后重试' });
    expect(refused.calls.map((c) => c.cmd)).toEqual(['validate_custom_api']);
  });
});
