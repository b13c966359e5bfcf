import { describe, expect, it } from 'vitest';
import { createLimiter, cropBox, detailImageFrame, isNearUniform, nearest } from './crop';

describe('nearest', () => {
  it.each([
    [-0.5, 0],
    [-1.5, -1],
    [-0.6, -1],
    [2.5, 3],
    [2.4, 2],
  ])('%s gives %s', (v, n) => {
    expect(nearest(v)).toBe(n);
  });
});

describe('cropBox', () => {
  it.each([
    { name: 'click', W: 1920, H: 1080, x: 500, y: 300, cw: 100, ch: 40, type: 'click', box: { left: 442, top: 272, w: 116, h: 56 } },
    // e = 30: the box reaches 68 right of x and 98 left of it.
    { name: 'typing', W: 1920, H: 1080, x: 400, y: 300, cw: 90, ch: 30, type: 'type', box: { left: 317, top: 277, w: 136, h: 46 } },
    { name: 'drag, short anchor', W: 1920, H: 1080, x: 500, y: 500, cw: 100, ch: 50, type: 'drag', box: { left: 442, top: 417, w: 116, h: 166 } },
    { name: 'drag, tall anchor', W: 1920, H: 1080, x: 500, y: 500, cw: 100, ch: 300, type: 'drag', box: { left: 442, top: 252, w: 116, h: 496 } },
    { name: 'point without anchor', W: 1000, H: 800, x: 500, y: 400, cw: null, ch: null, type: 'click', box: { left: 300, top: 240, w: 400, h: 320 } },
    { name: 'zero anchor counts as none', W: 1000, H: 800, x: 500, y: 400, cw: 0, ch: 40, type: 'click', box: { left: 300, top: 240, w: 400, h: 320 } },
    { name: 'moved left at the right edge', W: 1920, H: 1080, x: 1910, y: 300, cw: 100, ch: 40, type: 'click', box: { left: 1804, top: 272, w: 116, h: 56 } },
    { name: 'anchor larger than the picture', W: 800, H: 600, x: 400, y: 300, cw: 3000, ch: 2000, type: 'click', box: { left: 0, top: 0, w: 800, h: 600 } },
    { name: 'negative point with an anchor', W: 1920, H: 1080, x: -20, y: -10, cw: 100, ch: 40, type: 'click', box: { left: 0, top: 0, w: 116, h: 56 } },
    { name: 'negative point without an anchor', W: 1920, H: 1080, x: -20, y: 10, cw: null, ch: null, type: 'click', box: null },
    { name: 'no point', W: 1920, H: 1080, x: null, y: null, cw: 100, ch: 40, type: 'click', box: null },
    { name: 'scroll', W: 1920, H: 1080, x: 500, y: 300, cw: 100, ch: 40, type: 'scroll', box: null },
    { name: 'nav', W: 1920, H: 1080, x: 500, y: 300, cw: 100, ch: 40, type: 'nav', box: null },
    { name: 'screenshot', W: 1920, H: 1080, x: 500, y: 300, cw: 100, ch: 40, type: 'screenshot', box: null },
    { name: 'empty picture', W: 0, H: 1080, x: 500, y: 300, cw: 100, ch: 40, type: 'click', box: null },
  ])('$name', ({ W, H, x, y, cw, ch, type, box }) => {
    expect(cropBox(W, H, x, y, cw, ch, type)).toEqual(box);
  });
});

describe('isNearUniform', () => {
  // 1920 x 1080 is sampled every 10th row and column.
  const W = 1920;
  const H = 1080;
  const grey = () => new Uint8ClampedArray(W * H * 4).fill(200);
  const set = (px: Uint8ClampedArray, row: number, col: number, channel: number, v: number) => {
    px[(row * W + col) * 4 + channel] = v;
  };

  it.each([
    { spread: 24, channel: 0, uniform: true },
    { spread: 25, channel: 0, uniform: false },
    { spread: 25, channel: 2, uniform: false },
  ])('a sampled pixel $spread above the rest in channel $channel: $uniform', ({ spread, channel, uniform }) => {
    const px = grey();
    set(px, 10, 1910, channel, 200 + spread);
    expect(isNearUniform(px, W, H)).toBe(uniform);
  });

  it('pixels between the samples are not looked at', () => {
    const px = grey();
    set(px, 15, 15, 1, 0);
    expect(isNearUniform(px, W, H)).toBe(true);
  });

  it('a small box is sampled at every pixel, and an empty one is never blank', () => {
    const px = new Uint8ClampedArray(3 * 2 * 4).fill(255);
    px[(1 * 3 + 2) * 4] = 0;
    expect(isNearUniform(px, 3, 2)).toBe(false);
    expect(isNearUniform(new Uint8ClampedArray(0), 0, 5)).toBe(false);
  });
});

describe('detailImageFrame', () => {
  it.each([
    { W: 1000, H: 2000, frame: { aspect: 0.5, maxWidth: 210, minHeight: 0 } },
    { W: 1920, H: 1080, frame: { aspect: 1920 / 1080, maxWidth: 747, minHeight: 0 } },
    { W: 0, H: 1080, frame: null },
    { W: 1920, H: -1, frame: null },
    { W: Number.NaN, H: 10, frame: null },
    { W: Number.POSITIVE_INFINITY, H: 10, frame: null },
  ])('$W x $H', ({ W, H, frame }) => {
    expect(detailImageFrame(W, H)).toEqual(frame);
  });
});

describe('createLimiter', () => {
  it('runs at most four at once, also while finished jobs hand over their place', async () => {
    const run = createLimiter(4);
    let running = 0;
    let most = 0;
    const job = async (ms: number) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, ms));
      running--;
      return ms;
    };
    const first = Array.from({ length: 6 }, (_, i) => run(() => job(i)));
    // Jobs that arrive while places are being handed over.
    await new Promise((r) => setTimeout(r, 1));
    const later = Array.from({ length: 6 }, () => run(() => job(0)));
    expect(await Promise.all([...first, ...later])).toEqual([0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0]);
    expect(most).toBe(4);
  });

  it('a failed job frees its place', async () => {
    const run = createLimiter(1);
    await expect(run(() => Promise.reject(new Error('x')))).rejects.toThrow('x');
    await expect(run(async () => 7)).resolves.toBe(7);
  });
});
