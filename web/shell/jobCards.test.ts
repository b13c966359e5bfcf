import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createJobCardList, jobCardHeading, jobCardTitle, JOB_CARD_MS, voiceDoneNotice, type JobDonePayload } from './jobCards';

describe('job card labels', () => {
  it.each([
    ['export', true, '导出完成'],
    ['scan_redact', false, '扫描脱敏失败'],
    ['translate', false, '翻译失败'],
    ['ai_simplify', true, 'AI 精简完成'],
    ['voice', true, '语音转写完成'],
    ['foo', true, 'foo完成'],
    ['toString', true, 'toString完成'],
  ])('%s ok=%s reads %s', (op, ok, heading) => {
    expect(jobCardHeading(op, ok)).toBe(heading);
  });

  it('names an untitled recording', () => {
    expect(jobCardTitle('')).toBe('《未命名教程》');
    expect(jobCardTitle('报销流程')).toBe('《报销流程》');
  });

  it.each([
    [{ ok: true, failed: 0 }, 'success'],
    [{ ok: true, failed: 2 }, 'error'],
    [{ ok: false, failed: 0 }, 'error'],
  ])('voice notice for %o is %s', (p, type) => {
    expect(voiceDoneNotice({ recordingId: 'r', transcribed: 1, summary: 's', ...p })).toEqual({ type, message: 's' });
  });
});

describe('createJobCardList', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const payload = (over: Partial<JobDonePayload> = {}): JobDonePayload => ({
    recording_id: 'rec-1',
    title: 't',
    op: 'export',
    ok: true,
    summary: 'done',
    ...over,
  });

  it('removes a successful card after 9 s and keeps a failed one', () => {
    const changes: number[] = [];
    const list = createJobCardList((cards) => changes.push(cards.length));
    const ok = list.add(payload());
    const failed = list.add(payload({ ok: false, op: 'translate' }));
    expect(list.cards().map((c) => c.id)).toEqual([ok.id, failed.id]);

    vi.advanceTimersByTime(JOB_CARD_MS - 1);
    expect(list.cards()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(list.cards().map((c) => c.id)).toEqual([failed.id]);
    vi.advanceTimersByTime(60_000);
    expect(list.cards().map((c) => c.id)).toEqual([failed.id]);
    expect(changes).toEqual([1, 2, 1]);
  });

  it('gives new ids in arrival order, never reused after a close', () => {
    const list = createJobCardList(() => {});
    const a = list.add(payload());
    const b = list.add(payload());
    list.remove(a.id);
    const c = list.add(payload());
    expect([a.id, b.id, c.id]).toEqual([1, 2, 3]);
    expect(list.cards().map((x) => x.id)).toEqual([2, 3]);
  });

  it('ignores the timer of a card closed early', () => {
    let changes = 0;
    const list = createJobCardList(() => changes++);
    const a = list.add(payload());
    list.remove(a.id);
    const before = changes;
    vi.advanceTimersByTime(JOB_CARD_MS);
    expect(changes).toBe(before);
    expect(list.cards()).toEqual([]);
  });

  it('stops its timers when disposed', () => {
    const list = createJobCardList(() => {});
    list.add(payload());
    list.dispose();
    vi.advanceTimersByTime(JOB_CARD_MS);
    expect(list.cards()).toHaveLength(1);
  });
});
