import { describe, expect, it } from 'vitest';
import { masterSwitchOff, scanMode, scanOutcome, scanPercent, ScanSession, scanStripText, textReport, type ScanResult } from './redaction';

// Places in the list differ from order_index: the fault is labelling by index.
const steps = [
  { order_index: 4, title: '打开设置' },
  { order_index: 7, title: '' },
  { order_index: 9, title: '<img src=x onerror=alert(1)>' },
];

describe('the text redaction report', () => {
  it.each([
    ['changed steps by their place', { changed: 2, droppedTranslations: 0, changedIndices: [7, 4] }, ['第 2 步 · ', '第 1 步 · 打开设置']],
    ['an index no longer listed', { changed: 1, droppedTranslations: 0, changedIndices: [3] }, ['步骤 4']],
    ['a count when no indices come', { changed: 3, droppedTranslations: 0, changedIndices: [] }, ['共 3 个步骤的文本被脱敏']],
    [
      'the voided translations last',
      { changed: 3, droppedTranslations: 2, changedIndices: [4, 7, 9] },
      ['第 1 步 · 打开设置', '第 2 步 · ', '第 3 步 · <img src=x onerror=alert(1)>', '另有 2 条含敏感信息的旧译文已作废（导出时回退已脱敏原文）'],
    ],
  ])('lists %s', (_, reply, lines) => {
    expect(textReport(reply, steps)).toEqual({ title: '文本脱敏完成', lines });
  });

  it('opens no dialog when nothing changed, even with voided translations', () => {
    expect(textReport({ changed: 0, droppedTranslations: 2, changedIndices: [] }, steps)).toBeNull();
  });
});

describe('the scan strip', () => {
  it.each([
    [2, 10, 20, '正在扫描脱敏 20%'],
    [1, 3, 33, '正在扫描脱敏 33%'],
    [0, 0, null, '正在扫描脱敏...'],
    [12, 10, 100, '正在扫描脱敏 100%'],
  ])('done %i of %i fills %s', (done, total, percent, text) => {
    expect(scanPercent({ done, total })).toBe(percent);
    expect(scanStripText({ done, total })).toBe(text);
  });
});

describe('the configuration as the tools read it', () => {
  it.each([
    [{ redact_before_export: false, mode: 'block' }, true, 'block'],
    [{ redact_before_export: true, mode: 'Block' }, false, 'blur'],
    [{ mode: 'mosaic' }, false, 'blur'],
    [null, false, 'blur'],
  ])('%j refuses %s and scans with %s', (config, off, mode) => {
    expect(masterSwitchOff(config)).toBe(off);
    expect(scanMode(config)).toBe(mode);
  });
});

describe('the scan outcome', () => {
  const result = (over: Partial<ScanResult>): ScanResult => ({
    total: 6,
    processed: 6,
    redactedCount: 0,
    failedCount: 0,
    cancelled: false,
    redactedSteps: [],
    ...over,
  });

  it.each([
    ['a cancel before anything else', { cancelled: true, total: 0, redactedCount: 2, failedCount: 1 }, [['success', '扫描已取消']], null],
    ['no pictures', { total: 0, processed: 0 }, [['success', '没有可扫描的截图']], null],
    ['every picture failed', { failedCount: 6 }, [['error', '扫描完成，未检测到敏感信息']], null],
    ['nothing found', {}, [['success', '未检测到敏感信息']], null],
    ['masked steps', { redactedCount: 2, redactedSteps: [9, 4] }, [], ['第 3 步 · <img src=x onerror=alert(1)>', '第 1 步 · 打开设置']],
    ['a count without steps', { redactedCount: 2, redactedSteps: null }, [], ['共 2 张截图中的敏感区域被遮盖']],
    ['masked with some skipped', { redactedCount: 1, failedCount: 2, redactedSteps: [7] }, [['error', '部分截图识别失败（2 张已跳过）']], ['第 2 步 · ']],
  ])('tells %s', (_, over, notices, lines) => {
    const outcome = scanOutcome(result(over), steps);
    expect(outcome.notices.map((n) => [n.type, n.message])).toEqual(notices);
    expect(outcome.report).toEqual(lines === null ? null : { title: '截图扫描脱敏完成', lines });
  });
});

describe('which scan endings the page takes', () => {
  type Step = 'start' | 'take' | 'fail' | 'jobDone';
  const run = (steps: Step[]) => {
    const s = new ScanSession();
    return steps.map((step) => {
      if (step === 'start') return s.start();
      if (step === 'take') return s.take();
      if (step === 'fail') return s.fail();
      return s.foreignJobDone();
    });
  };
  it.each<[string, Step[], (boolean | undefined)[]]>([
    ['a done event with no scan running', ['take'], [false]],
    ['the event, then the reply: told once', ['start', 'take', 'take'], [undefined, true, false]],
    ['the own job-done after the ending reloads nothing', ['start', 'take', 'jobDone'], [undefined, true, false]],
    ['another scan of this recording reloads', ['start', 'take', 'jobDone', 'jobDone'], [undefined, true, false, true]],
    ['a refused scan sends no job-done', ['start', 'fail', 'jobDone', 'take'], [undefined, undefined, true, false]],
  ])('%s', (_, steps, answers) => {
    expect(run(steps)).toEqual(answers);
  });
});
