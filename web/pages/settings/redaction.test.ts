import { describe, expect, it } from 'vitest';
import { createRedactionSaver, normalizeRedactionConfig, toggleCategory, type RedactionConfig, type RedactionView } from './redaction';
import type { Invoke } from './providers';

describe('the redaction object as the page holds it', () => {
  it.each([
    { what: 'older objects name the categories enabled_kinds', stored: { enabled_kinds: ['phone'], mode: 'block' }, want: { enabled: ['phone'], custom_patterns: [], mode: 'block', redact_before_export: false } },
    { what: 'enabled wins over enabled_kinds', stored: { enabled: ['email'], enabled_kinds: ['phone'], redact_before_export: true }, want: { enabled: ['email'], custom_patterns: [], mode: 'blur', redact_before_export: true } },
    { what: 'the default object has no mode', stored: { enabled: [], custom_patterns: ['x'] }, want: { enabled: [], custom_patterns: ['x'], mode: 'blur', redact_before_export: false } },
    { what: 'nothing usable', stored: null, want: { enabled: [], custom_patterns: [], mode: 'blur', redact_before_export: false } },
  ])('$what', ({ stored, want }) => {
    expect(normalizeRedactionConfig(stored)).toEqual(want);
  });

  it('checking a category appends it, so the stored order follows the clicks', () => {
    expect(toggleCategory(['phone', 'email'], 'id_card', true)).toEqual(['phone', 'email', 'id_card']);
    expect(toggleCategory(['phone', 'email'], 'phone', false)).toEqual(['email']);
  });
});

// Two changes whose saves are both still unanswered, then the answers in
// the order given; the page must end on what the native side stored.
describe('two saves in flight', () => {
  const start: RedactionConfig = { enabled: ['phone'], custom_patterns: [], mode: 'blur', redact_before_export: true };
  const addEmail = (c: RedactionConfig) => ({ ...c, enabled: [...c.enabled, 'email'] });
  const toBlock = (c: RedactionConfig) => ({ ...c, mode: 'block' as const });

  it.each([
    { outcomes: ['ok', 'fail'], enabled: ['phone', 'email'], mode: 'blur', message: '保存失败: locked' },
    { outcomes: ['fail', 'ok'], enabled: ['phone', 'email'], mode: 'block', message: '已保存' },
    { outcomes: ['fail', 'fail'], enabled: ['phone'], mode: 'blur', message: '保存失败: locked' },
    { outcomes: ['ok', 'ok'], enabled: ['phone', 'email'], mode: 'block', message: '已保存' },
  ])('$outcomes', async ({ outcomes, enabled, mode, message }) => {
    const answers: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    const sent: unknown[] = [];
    const invoke = ((_cmd: string, args: Record<string, unknown>) => {
      sent.push(args.config);
      return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
    }) as Invoke;
    const views: RedactionView[] = [];
    const saver = createRedactionSaver(invoke, (v) => views.push(v));
    saver.loaded(start);
    const first = saver.change(addEmail);
    const second = saver.change(toBlock);
    // Shown at once, both; the second goes out only once the first answered.
    expect(saver.current()).toEqual({ ...start, enabled: ['phone', 'email'], mode: 'block' });
    await Promise.resolve();
    expect(sent).toHaveLength(1);
    const settle = async (i: number, done: Promise<void>) => {
      while (answers.length <= i) await new Promise((r) => setTimeout(r, 0));
      if (outcomes[i] === 'ok') answers[i].resolve();
      else answers[i].reject('locked');
      await done;
    };
    await settle(0, first);
    await settle(1, second);
    expect(sent).toEqual([
      { ...start, enabled: ['phone', 'email'] },
      { ...start, enabled: ['phone', 'email'], mode: 'block' },
    ]);
    expect(views.at(-1)).toEqual({ config: { ...start, enabled, mode }, message });
  });
});
