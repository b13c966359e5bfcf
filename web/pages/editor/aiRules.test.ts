import { describe, expect, it } from 'vitest';
import { asksForSettings, DOMAIN_OPTIONS, domainArg, ruleMergeText, simplifyLook, voiceDoneToast, type SimplifyKind } from './aiRules';

describe('the simplification bar', () => {
  // kind, simplifyingId, label, button off, AI row off, AI spinner, rules row off, rules spinner
  it.each<[SimplifyKind, string | null, string, boolean, boolean, boolean, boolean, boolean]>([
    [null, null, '精简', false, false, false, false, false],
    ['rules', null, '规则合并中…', true, true, false, true, true],
    ['ai', null, 'AI 精简中…', true, true, true, true, false],
    // opened again while this recording's AI run goes on: only the shared id knows
    [null, 'this', 'AI 精简中…', true, true, true, false, false],
    // another recording's run changes nothing here
    [null, 'other', '精简', false, false, false, false, false],
    ['rules', 'other', '规则合并中…', true, true, false, true, true],
  ])('kind %s, simplifying %s: %s', (kind, simplifyingId, label, button, aiRow, aiSpin, rulesRow, rulesSpin) => {
    const look = simplifyLook(kind, simplifyingId, 'this');
    expect([look.label, look.buttonDisabled, look.aiRowDisabled, look.aiRowSpinner, look.rulesRowDisabled, look.rulesRowSpinner]).toEqual([
      label,
      button,
      aiRow,
      aiSpin,
      rulesRow,
      rulesSpin,
    ]);
  });
});

describe('the generation', () => {
  it('sends "自动" as null and every other choice as its value', () => {
    expect(DOMAIN_OPTIONS.map((o) => [o.label, domainArg(o.value)])).toEqual([
      ['自动', null],
      ['表格', 'spreadsheet'],
      ['浏览器', 'browser'],
      ['代码', 'code'],
      ['终端', 'terminal'],
    ]);
  });

  it.each([
    ['共 2 条 AI 配置行损坏且无可用配置', true],
    ['AI 配置数据损坏，请重新保存配置（key=ai_config_x）', true],
    ['请先配置 AI 服务商', true],
    // the summary of a run that wrote nothing names the provider settings otherwise
    ['未生成任何步骤。请检查 AI 服务商配置', false],
    ['3 个步骤全部失败。原因：HTTP 500', false],
    ['AI配置', false],
  ])('%s asks for the settings: %s', (text, asks) => {
    expect(asksForSettings(text)).toBe(asks);
  });
});

describe('the messages of finished work', () => {
  it.each([
    [{ before: 9, after: 6, reduced: 3, kind: 'rules' }, '已自动合并：9 步 → 6 步（省 3 步）'],
    [{ before: 4, after: 4, reduced: 0, kind: 'rules' }, '没有检测到可合并的冗余步骤'],
  ])('rule merge %o', (summary, text) => {
    expect(ruleMergeText(summary)).toBe(text);
  });

  const done = (ok: boolean, transcribed: number, summary = '') => ({ recordingId: 'r', transcribed, failed: 0, ok, summary });
  it.each([
    [done(true, 3), { type: 'success', message: '语音转写完成，已为 3 个步骤补全语音说明', reload: true }],
    [done(true, 0), { type: 'success', message: '语音转写完成（未识别到有效语音）', reload: false }],
    [done(false, 2, '网络错误'), { type: 'error', message: '语音转写失败：网络错误', reload: false }],
    [done(false, 0), { type: 'error', message: '语音转写失败：未知错误', reload: false }],
  ])('transcription %o', (payload, toast) => {
    expect(voiceDoneToast(payload)).toEqual(toast);
  });
});
