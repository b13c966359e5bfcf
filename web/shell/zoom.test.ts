import { describe, expect, it } from 'vitest';
import { zoomForFontSize } from './zoom';

describe('zoomForFontSize', () => {
  it.each([
    [null, '100%'],
    ['14', '100%'],
    ['16', '114.28571428571428%'],
    ['12', '85.71428571428571%'],
    ['18', '128.57142857142858%'],
    ['abc', 'NaN%'],
  ])('%s gives %s', (stored, zoom) => {
    expect(zoomForFontSize(stored)).toBe(zoom);
  });
});
