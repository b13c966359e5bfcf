import { describe, expect, it } from 'vitest';
import { displayScale, freeAreaOfWindow, pictureFactor, pictureTolerance, pointerToPicture } from './model';

describe('the picture factor k', () => {
  it.each([
    [1080, 1],
    [2160, 2],
    [540, 0.5],
    [0, 1],
    [-5, 1],
    [NaN, 1],
    [Infinity, 1],
    [undefined, 1],
  ])('H = %s gives %s', (H, k) => {
    expect(pictureFactor(H)).toBe(k);
  });
});

describe('display scale and pointer mapping', () => {
  it.each([
    { name: 'a small picture is never enlarged', free: { width: 1020, height: 604 }, pic: { width: 400, height: 300 }, s: 1 },
    { name: 'a wide picture is held by the width', free: { width: 1000, height: 600 }, pic: { width: 2000, height: 800 }, s: 0.5 },
    { name: 'a tall picture is held by the height', free: { width: 1000, height: 600 }, pic: { width: 1000, height: 1200 }, s: 0.5 },
    { name: 'no picture yet', free: { width: 1000, height: 600 }, pic: null, s: 1 },
    { name: 'no free area yet', free: null, pic: { width: 3840, height: 2160 }, s: 1 },
  ])('$name', ({ free, pic, s }) => {
    expect(displayScale(free, pic)).toBe(s);
  });

  it('the window fallback takes the tool bar and the margins off, never below 0', () => {
    expect(freeAreaOfWindow(1100, 780)).toEqual({ width: 1020, height: 644 });
    expect(freeAreaOfWindow(50, 100)).toEqual({ width: 0, height: 0 });
  });

  it('tolerances keep their screen size and at least one picture pixel', () => {
    expect(pictureTolerance(8, 0.5)).toBe(16);
    expect(pictureTolerance(8, 16)).toBe(1);
    expect(pictureTolerance(8, 0)).toBe(8);
    expect(pictureTolerance(8, NaN)).toBe(8);
  });

  it('a pointer maps by the ratio of pixel size to shown size', () => {
    const shown = { left: 40, top: 96, width: 960, height: 540 };
    expect(pointerToPicture(40 + 480, 96 + 270, shown, { width: 3840, height: 2160 })).toEqual({ x: 1920, y: 1080 });
  });
});
