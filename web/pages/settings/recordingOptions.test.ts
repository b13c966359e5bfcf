import { describe, expect, it } from 'vitest';
import { followVoiceInput, joinHotwords, saveHotwords, splitHotwords, type CorrectionState } from './recordingOptions';
import type { Invoke } from './providers';

describe('hot words', () => {
  it.each([
    { text: '绘图模式，XLOOKUP、截图工具;a；b,c', want: ['绘图模式', 'XLOOKUP', '截图工具', 'a', 'b', 'c'] },
    { text: '\n\n 甲 ，，、;\r\n乙\n\n', want: ['甲', '乙'] },
    { text: '  ', want: [] },
    { text: '重复,重复', want: ['重复', '重复'] },
  ])('splits $text', ({ text, want }) => {
    expect(splitHotwords(text)).toEqual(want);
  });

  it('a stored list shows joined by full-width commas', () => {
    expect(joinHotwords(['a', 'b'])).toBe('a，b');
  });

  it('101 words are refused without a call; 100 are sent', async () => {
    const calls: unknown[] = [];
    const invoke = (async (_cmd: string, args: unknown) => {
      calls.push(args);
      return null;
    }) as Invoke;
    const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join('\n');
    expect(await saveHotwords(invoke, words(101))).toBe('最多 100 个热词，请删减后再保存');
    expect(calls).toEqual([]);
    expect(await saveHotwords(invoke, words(100))).toBe('已保存 100 个热词，下次语音转写生效');
    expect((calls[0] as { words: string[] }).words).toHaveLength(100);
    const failing = (async () => {
      throw '热词最多 100 个';
    }) as Invoke;
    expect(await saveHotwords(failing, 'a')).toBe('保存失败：热词最多 100 个');
  });
});

describe('correction follows voice input', () => {
  // Each step: the voice-input value heard, and the state and store after it.
  it.each([
    {
      what: 'off then on restores a correction that was on',
      start: { voiceInput: true, correction: true, remembered: null },
      steps: [
        { voice: false, correction: false, store: false },
        { voice: true, correction: true, store: true },
      ],
    },
    {
      what: 'off then on keeps a correction that was off',
      start: { voiceInput: true, correction: false, remembered: null },
      steps: [
        { voice: false, correction: false, store: false },
        { voice: true, correction: false, store: false },
      ],
    },
    {
      what: 'the same value heard twice (this page sends and hears its event) changes nothing',
      start: { voiceInput: false, correction: true, remembered: null },
      steps: [
        { voice: false, correction: true, store: null },
        { voice: true, correction: true, store: null },
        { voice: true, correction: true, store: null },
      ],
    },
  ])('$what', ({ start, steps }) => {
    let state: CorrectionState = start;
    for (const step of steps) {
      const next = followVoiceInput(state, step.voice);
      state = next.state;
      expect([state.voiceInput, state.correction, next.store]).toEqual([step.voice, step.correction, step.store]);
    }
  });
});
