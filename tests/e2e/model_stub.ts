// The stub server as the language model of the program under test: a custom
// provider on the stub, made the default over the bridge, so every model job
// (generation, simplification, translation) sends its chat request there.

import { invoke } from './fixtures';
import type { App } from './harness';
import type { StubAnswer, StubServer } from './stub_server';

export const CHAT_PATH = '/llm/v1/chat/completions';
export const STUB_PROVIDER_ID = 'custom_1700000000001';

export async function useStubModel(app: App, stub: StubServer) {
  await invoke(app, 'add_custom_provider', {
    provider: { id: STUB_PROVIDER_ID, name: 'Stub LLM', base_url: `${stub.url}/llm/v1`, models: ['stub-vision'] },
    apiKey: 'ck-stub',
  });
  await invoke(app, 'set_default_provider', { providerId: STUB_PROVIDER_ID });
}

// A chat-completion answer whose message is `content` (an object goes as its JSON).
export function chatAnswer(content: unknown, delayMs?: number): StubAnswer {
  const text = typeof content === 'string' ? content : JSON.stringify(content);
  return { status: 200, delayMs, body: { choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }] } };
}
