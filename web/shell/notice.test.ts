import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNoticeSlot, NOTICE_MS, statusText } from './notice';

describe('createNoticeSlot', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a second notice replaces the first and stays the full 10 s', () => {
    const slot = createNoticeSlot(() => {});
    slot.show('error', 'first');
    vi.advanceTimersByTime(6_000);
    slot.show('success', 'second');
    vi.advanceTimersByTime(NOTICE_MS - 1);
    expect(slot.current()).toEqual({ type: 'success', message: 'second' });
    vi.advanceTimersByTime(1);
    expect(slot.current()).toBeNull();
  });

  it('closing removes the notice at once and its timer changes nothing later', () => {
    const seen: unknown[] = [];
    const slot = createNoticeSlot((n) => seen.push(n));
    slot.show('success', 'x');
    slot.clear();
    vi.advanceTimersByTime(NOTICE_MS);
    expect(seen).toEqual([{ type: 'success', message: 'x' }, null]);
  });
});

describe('statusText', () => {
  it.each([
    [true, true, '语音转写中…'],
    [true, false, '语音转写中…'],
    [false, true, '录制中'],
    [false, false, '就绪'],
  ])('transcribing=%s recording=%s reads %s', (t, r, text) => {
    expect(statusText(t, r)).toBe(text);
  });
});
