import { describe, expect, it } from 'vitest';
import {
  filterRecordings,
  formatRelativeTime,
  menuPosition,
  parseStoredPage,
  parseUtc,
  statusLabel,
  storedTitle,
  toggleHeader,
  totalPages,
  type RecordingSummary,
} from './dashboard';

const rec = (title: string, app_name = ''): RecordingSummary => ({
  id: title,
  title,
  app_name,
  status: 'completed',
  total_steps: 0,
  created_at: '2026-01-01 00:00:00',
  ai_generated: false,
  text_redacted: false,
  scan_redacted: false,
});

describe('stored page', () => {
  it.each([
    ['5', 5],
    ['abc', 1],
    ['0', 1],
    [' 7.9', 7],
    ['-2', 1],
    [null, 1],
  ])('%j reads as %d', (stored, page) => {
    expect(parseStoredPage(stored)).toBe(page);
  });

  it('23 recordings make three pages, none make one', () => {
    expect(totalPages(23)).toBe(3);
    expect(totalPages(0)).toBe(1);
    expect(totalPages(10)).toBe(1);
  });
});

describe('search', () => {
  const list = [rec('x ab'), rec('ab'), rec('other', 'NotepadAB')];
  it.each([
    [' ab', ['x ab']],
    ['   ', ['x ab', 'ab', 'other']],
    ['AB', ['x ab', 'ab', 'other']],
    ['zzz', []],
  ])('%j keeps %j', (search, titles) => {
    expect(filterRecordings(list, search).map((r) => r.title)).toEqual(titles);
  });
});

describe('header checkbox', () => {
  it.each([
    [['c'], ['a', 'b'], ['c', 'a', 'b']],
    [['b', 'c'], ['a', 'b'], ['b', 'c', 'a']],
    [['b', 'c', 'a'], ['a', 'b'], ['c']],
    [[], [], []],
  ])('selected %j, page %j gives %j', (selected, page, after) => {
    expect(toggleHeader(selected, page)).toEqual(after);
  });
});

describe('menu position', () => {
  it('opens below the button, ending at its right edge', () => {
    expect(menuPosition({ top: 100, bottom: 124, right: 900 }, 200, 780)).toEqual({ top: 128, left: 740 });
  });
  it('opens above when it would pass the window bottom', () => {
    expect(menuPosition({ top: 700, bottom: 724, right: 900 }, 200, 780)).toEqual({ top: 496, left: 740 });
    expect(menuPosition({ top: 100, bottom: 124, right: 900 }, 700, 780)).toEqual({ top: 8, left: 740 });
  });
});

describe('formatRelativeTime', () => {
  const now = parseUtc('2026-03-13 12:00:00');
  const ago = (ms: number) => {
    const d = new Date(now - ms);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
  };
  const MIN = 60_000;
  const HOUR = 60 * MIN;
  const DAY = 24 * HOUR;
  it.each([
    [30_000, '刚刚'],
    [-5 * MIN, '刚刚'],
    [59 * MIN, '59 分钟前'],
    [23 * HOUR + 59 * MIN, '23 小时前'],
    [24 * HOUR, '昨天'],
    [47 * HOUR, '昨天'],
    [48 * HOUR, '2 天前'],
    [6 * DAY + 23 * HOUR, '6 天前'],
  ])('%d ms ago: %s', (ms, text) => {
    expect(formatRelativeTime(ago(ms), now)).toBe(text);
  });

  it('reads the database time as UTC', () => {
    expect(parseUtc('2026-03-13 11:59:00')).toBe(Date.UTC(2026, 2, 13, 11, 59, 0));
  });

  it('shows a date for older times, with the year when it differs', () => {
    const march5 = new Date(2026, 2, 5, 12).getTime();
    const iso = new Date(march5).toISOString().replace('T', ' ').slice(0, 19);
    expect(formatRelativeTime(iso, march5 + 8 * DAY)).toBe('3月5日');
    const dec30 = new Date(2025, 11, 30, 12).getTime();
    const iso2 = new Date(dec30).toISOString().replace('T', ' ').slice(0, 19);
    expect(formatRelativeTime(iso2, new Date(2026, 0, 10, 12).getTime())).toBe('2025/12/30');
  });
});

describe('row texts', () => {
  it.each([
    [{ scan_redacted: true, text_redacted: true, ai_generated: true }, '扫/文/ai'],
    [{ scan_redacted: false, text_redacted: true, ai_generated: true }, '文/ai'],
    [{ scan_redacted: false, text_redacted: false, ai_generated: false }, '未生成'],
  ])('%j: %s', (flags, label) => {
    expect(statusLabel(flags)).toBe(label);
  });

  it.each([
    ['  name  ', 'name'],
    ['一'.repeat(35), '一'.repeat(30)],
    ['标题（', '标题'],
  ])('renamed %j shows %j', (sent, shown) => {
    expect(storedTitle(sent)).toBe(shown);
  });
});
