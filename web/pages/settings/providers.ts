// The AI tab's rules: the built-in providers, what a save sends, the checks
// of the custom-provider form, and the two flows that test before they store.
// `invoke` is injected so that the flows run under Vitest with scripted answers.

import { errorText } from '../../services/bridge';

export interface ProviderEntry {
  id: string;
  name: string;
  base_url: string;
  models: string[];
  // Page-only: the entry came from list_custom_providers or the form.
  custom?: boolean;
}

export interface ProviderConfigState {
  model: string;
  apiKey: string;
  configured: boolean;
}

export interface AiConfig {
  provider: { id: string; name: string; base_url: string; model?: string };
  api_key: string;
}

export interface CustomProvider {
  id: string;
  name: string;
  base_url: string;
  models: string[];
}

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const FREE_PROVIDER_ID = 'sarvik-free';
export const CUSTOM_OPTION = '__custom__';
// The key value that tells the native side to use the free channel's own key.
export const FREE_TEST_KEY = 'builtin';

export const SAVED_TEXT = '保存成功';
export const KEY_HINT = '密钥保存在本机：有系统密钥环时存入密钥环，否则存入仅当前用户可读的本地数据库；仅用于 AI 功能调用';

// The origins are those of the native provider table (src/ai/endpoints.cpp):
// the key tests go there, and the chat client to these bases.
export const builtinProviders: readonly ProviderEntry[] = [
  { id: 'sarvik-free', name: 'Sarvik 免费试用 (GLM-4.6V-Flash)', base_url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions', models: ['glm-4.6v-flash'] },
  { id: 'zhipu', name: '智谱 AI', base_url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions', models: ['glm-4v', 'glm-4-flash', 'glm-4.6v-flash'] },
  { id: 'qwen', name: '阿里百炼 (通义千问)', base_url: 'https://dashscope.aliyuncs.com/compatible-mode/v1', models: ['qwen-vl-plus', 'qwen-vl-max'] },
  { id: 'doubao', name: '字节豆包', base_url: 'https://ark.cn-beijing.volces.com/api/v3', models: ['doubao-vision-pro-32k'] },
  { id: 'yi', name: '零一万物 Yi', base_url: 'https://api.lingyiwanwu.com/v1', models: ['yi-vision'] },
  { id: 'openai', name: 'OpenAI', base_url: 'https://api.openai.com/v1', models: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo'] },
  { id: 'anthropic', name: 'Anthropic Claude', base_url: 'https://api.anthropic.com/v1', models: ['claude-3.5-sonnet', 'claude-3-opus', 'claude-3-haiku'] },
  { id: 'gemini', name: 'Google Gemini', base_url: 'https://generativelanguage.googleapis.com/v1beta', models: ['gemini-1.5-pro', 'gemini-1.5-flash'] },
];

export const EMPTY_CONFIG: ProviderConfigState = { model: '', apiKey: '', configured: false };

// Model names typed as one text: split at "," and "，", trimmed, blanks dropped.
export function splitModels(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((m) => m.trim())
    .filter((m) => m !== '');
}

// The model field's text when a provider is selected.
export function modelFieldFor(entry: ProviderEntry | undefined, config: ProviderConfigState | undefined): string {
  return config?.model || entry?.models[0] || '';
}

export interface LoadedSettings {
  providers: ProviderEntry[];
  configs: Record<string, ProviderConfigState>;
  defaultId: string;
  // False when this build has no keys for the free channel; a failed ask
  // keeps the row as it always was.
  freeChannel: boolean;
}

export const FREE_CHANNEL_HINT = '内置 API Key，无需配置';
export const NO_FREE_CHANNEL_HINT =
  '此版本没有内置免费通道的 API Key，免费通道不可用。请在上方选择一家服务商填写自己的 API Key 并保存（或选择「-- 自定义服务商 --」添加一家），再点「设为默认」。';

// Every configuration is read again each time the page opens, one provider
// at a time; what cannot be read shows as not configured.
export async function loadProviderSettings(invoke: Invoke): Promise<LoadedSettings> {
  let defaultId = FREE_PROVIDER_ID;
  const configs: Record<string, ProviderConfigState> = {};
  const providers: ProviderEntry[] = [...builtinProviders];
  let freeChannel = true;
  try {
    defaultId = await invoke<string>('get_default_provider');
  } catch {
    return { providers, configs, defaultId: FREE_PROVIDER_ID, freeChannel };
  }
  try {
    freeChannel = (await invoke<boolean>('get_free_channel_available')) !== false;
  } catch {
    // shown as available then
  }
  try {
    const custom = await invoke<CustomProvider[]>('list_custom_providers');
    for (const c of custom ?? []) providers.push({ ...c, models: c.models ?? [], custom: true });
  } catch {
    // no custom providers then
  }
  for (const p of providers) {
    try {
      const config = await invoke<AiConfig | null>('get_ai_config', { providerId: p.id });
      configs[p.id] = config ? { model: config.provider.model ?? '', apiKey: config.api_key, configured: true } : { ...EMPTY_CONFIG };
    } catch {
      configs[p.id] = { ...EMPTY_CONFIG };
    }
  }
  return { providers, configs, defaultId, freeChannel };
}

// What the panel's save sends: the key test's key and the stored object, or
// the reason it stops before any call. The key goes as typed (blanks around
// it included); a custom provider's model text is split like the form's, its
// first name becoming the model.
export type SavePlan = { error: string } | { testKey: string; config: AiConfig };

export function planProviderSave(entry: ProviderEntry, keyField: string, modelField: string): SavePlan {
  const free = entry.id === FREE_PROVIDER_ID;
  if (!free && keyField.trim() === '') return { error: '请先输入 API Key' };
  const typed = entry.custom ? (splitModels(modelField)[0] ?? '') : modelField;
  const model = typed || entry.models[0] || '';
  const provider: AiConfig['provider'] = { id: entry.id, name: entry.name, base_url: entry.base_url };
  // A provider without a model goes without one, and the command says why.
  if (model) provider.model = model;
  return { testKey: free ? FREE_TEST_KEY : keyField, config: { provider, api_key: free ? '' : keyField } };
}

export interface SaveOutcome {
  status: string;
  // The entry's new state when it was stored.
  saved?: ProviderConfigState;
}

export async function saveProviderConfig(invoke: Invoke, entry: ProviderEntry, keyField: string, modelField: string): Promise<SaveOutcome> {
  const plan = planProviderSave(entry, keyField, modelField);
  if ('error' in plan) return { status: plan.error };
  try {
    await invoke('test_api_key', { providerId: entry.id, apiKey: plan.testKey });
  } catch (e) {
    // The free channel's test fails without a network; it is saved anyway.
    if (entry.id !== FREE_PROVIDER_ID) return { status: errorText(e) };
  }
  try {
    await invoke('set_ai_config', { config: plan.config });
  } catch (e) {
    return { status: '保存失败: ' + errorText(e) };
  }
  return { status: SAVED_TEXT, saved: { model: plan.config.provider.model ?? '', apiKey: keyField, configured: true } };
}

export interface CustomForm {
  name: string;
  baseUrl: string;
  models: string;
  apiKey: string;
}

export const EMPTY_FORM: CustomForm = { name: '', baseUrl: '', models: '', apiKey: '' };

export interface CheckedCustom {
  name: string;
  baseUrl: string;
  apiKey: string;
  models: string[];
}

// The form's three checks, in order, before any command.
export function checkCustomProvider(form: CustomForm, providers: readonly ProviderEntry[]): { error: string } | CheckedCustom {
  const name = form.name.trim();
  const baseUrl = form.baseUrl.trim();
  const apiKey = form.apiKey.trim();
  if (!name || !baseUrl || !apiKey) return { error: '请填写完整的服务商信息' };
  if (!baseUrl.startsWith('http://') && !baseUrl.startsWith('https://')) return { error: '请输入正确的 API 地址，需以 http:// 或 https:// 开头' };
  const lower = name.toLowerCase();
  if (providers.some((p) => p.name.toLowerCase() === lower)) return { error: '服务商名称已存在，请使用不同的名称' };
  return { name, baseUrl, apiKey, models: splitModels(form.models) };
}

// The one-token test's arguments; `model` is left out when none was typed.
export function validateArgs(c: CheckedCustom): Record<string, unknown> {
  const args: Record<string, unknown> = { baseUrl: c.baseUrl, apiKey: c.apiKey };
  if (c.models.length > 0) args.model = c.models[0];
  return args;
}

export interface SubmitOutcome {
  message: string;
  added?: { entry: ProviderEntry; config: ProviderConfigState };
}

export async function submitCustomProvider(
  invoke: Invoke,
  form: CustomForm,
  providers: readonly ProviderEntry[],
  now: () => number = Date.now,
): Promise<SubmitOutcome> {
  const checked = checkCustomProvider(form, providers);
  if ('error' in checked) return { message: checked.error };
  try {
    await invoke('validate_custom_api', validateArgs(checked));
  } catch (e) {
    return { message: 'API 验证失败: ' + errorText(e) };
  }
  const provider: CustomProvider = { id: `custom_${now()}`, name: checked.name, base_url: checked.baseUrl, models: checked.models };
  try {
    await invoke('add_custom_provider', { provider, apiKey: checked.apiKey });
  } catch (e) {
    return { message: '保存失败: ' + errorText(e) };
  }
  return {
    message: SAVED_TEXT,
    added: { entry: { ...provider, custom: true }, config: { model: checked.models[0] ?? '', apiKey: checked.apiKey, configured: true } },
  };
}

// Deleting a custom provider also drops its stored key, then asks which
// provider is the default now, so no panel is left on a missing id. Failures
// go to the console only; the entry leaves the page either way.
export async function deleteCustomProvider(invoke: Invoke, providerId: string): Promise<{ defaultId: string | null }> {
  try {
    await invoke('remove_custom_provider', { providerId });
  } catch (e) {
    console.error('remove_custom_provider failed:', e);
  }
  try {
    await invoke('remove_ai_config', { providerId });
  } catch (e) {
    console.error('remove_ai_config failed:', e);
  }
  try {
    return { defaultId: await invoke<string>('get_default_provider') };
  } catch (e) {
    console.error('get_default_provider failed:', e);
    return { defaultId: null };
  }
}
