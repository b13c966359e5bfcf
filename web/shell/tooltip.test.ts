import { describe, expect, it } from 'vitest';
import { anchorTip, clampTipX, tipText } from './tooltip';

describe('anchorTip', () => {
  const box = (top: number) => ({ left: 100, top, width: 40, height: 20 });
  it.each([
    { top: 60, scroll: false, placement: 'bottom', y: 88 },
    { top: 120, scroll: false, placement: 'top', y: 112 },
    { top: 100, scroll: false, placement: 'bottom', y: 128 },
    { top: 101, scroll: false, placement: 'top', y: 93 },
    { top: 120, scroll: true, placement: 'bottom', y: 148 },
    { top: 141, scroll: true, placement: 'top', y: 133 },
  ])('element at $top px (scrolling area: $scroll) gets its tip $placement', ({ top, scroll, placement, y }) => {
    expect(anchorTip(box(top), scroll)).toEqual({ placement, x: 120, y });
  });
});

describe('clampTipX', () => {
  it.each([
    { name: 'free space keeps the anchor', x: 500, width: 100, win: 1100, want: 500 },
    { name: 'near the right edge ends 8 px before it', x: 1080, width: 100, win: 1100, want: 1042 },
    { name: 'near the left edge starts 8 px after it', x: 10, width: 100, win: 1100, want: 58 },
    { name: 'less than half a pixel keeps the anchor', x: 1042.3, width: 100, win: 1100, want: 1042.3 },
    { name: 'a tip wider than the window sticks to the left', x: 50, width: 300, win: 200, want: 158 },
  ])('$name', ({ x, width, win, want }) => {
    expect(clampTipX(x, width, win)).toBeCloseTo(want, 6);
  });
});

describe('tipText', () => {
  it('trims blanks and keeps inner line breaks', () => {
    expect(tipText('  设置\nAI  ')).toBe('设置\nAI');
    expect(tipText('   ')).toBe('');
    expect(tipText(null)).toBe('');
  });
});
