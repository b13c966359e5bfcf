import { describe, expect, it } from 'vitest';
import { mosaic, mosaicBox, mosaicDirect, mosaicRadius } from './mosaic';

// Random RGBA pixels with random alpha, the same for a given seed.
function pixels(w: number, h: number, seed: number): Uint8ClampedArray {
  const data = new Uint8ClampedArray(w * h * 4);
  let v = seed;
  for (let i = 0; i < data.length; i++) {
    v = (v * 1103515245 + 12345) % 2147483648;
    data[i] = v >> 16;
  }
  return data;
}

const alphaOf = (d: Uint8ClampedArray) => d.filter((_, i) => i % 4 === 3);

describe('the mosaic', () => {
  it.each([
    { name: '2 x 2', w: 2, h: 2, k: 1 },
    { name: 'one row of 17', w: 17, h: 2, k: 1 },
    { name: 'narrower than the radius', w: 5, h: 31, k: 1 },
    { name: 'k = 2', w: 40, h: 23, k: 2 },
    // r = 10, q = 3: the offsets -10, -7, ..., 8 are not symmetric.
    { name: 'k = 1.25', w: 29, h: 33, k: 1.25 },
    { name: 'tiny k', w: 9, h: 4, k: 0.01 },
  ])('separable and direct forms give the same bytes: $name', ({ w, h, k }) => {
    const { r, q } = mosaicRadius(k);
    const a = pixels(w, h, w * 31 + h);
    const b = a.slice();
    const alpha = alphaOf(a);
    mosaic(a, w, h, r, q);
    mosaicDirect(b, w, h, r, q);
    expect(a).toEqual(b);
    expect(alphaOf(a)).toEqual(alpha);
  });

  it('averages only the samples inside the box, on the offset grid', () => {
    // One row of 5 grey pixels, r = 2, q = 2: offsets -2, 0, 2.
    const row = [10, 20, 40, 80, 160];
    const data = new Uint8ClampedArray(row.flatMap((v) => [v, v, v, 7]));
    mosaic(data, 5, 1, 2, 2);
    const red = row.map((_, i) => data[i * 4]);
    expect(red).toEqual([Math.round((10 + 40) / 2), Math.round((20 + 80) / 2), Math.round((10 + 40 + 160) / 3), 50, 100]);
    expect(alphaOf(data)).toEqual(new Uint8ClampedArray([7, 7, 7, 7, 7]));
  });

  it('a pixel whose grid misses the box keeps its colour', () => {
    // r = 10, q = 3: from column 0 no offset lands on 0 or 1; from column 1,
    // only -1 does.
    const data = new Uint8ClampedArray([10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255]);
    const direct = data.slice();
    mosaic(data, 2, 2, 10, 3);
    mosaicDirect(direct, 2, 2, 10, 3);
    expect(data).toEqual(new Uint8ClampedArray([10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 10, 10, 10, 255]));
    expect(direct).toEqual(data);
  });

  it.each([
    [1, { r: 8, q: 2 }],
    [2, { r: 16, q: 4 }],
    [0.5, { r: 4, q: 1 }],
    [0.01, { r: 1, q: 1 }],
  ])('k = %s samples with %o', (k, rq) => {
    expect(mosaicRadius(k)).toEqual(rq);
  });

  it.each([
    { name: 'whole pixels around a fractional box', mark: { x: 10.5, y: 3.2, width: 5.6, height: 4 }, box: { x: 10, y: 3, w: 7, h: 5 } },
    { name: 'cut at the right and bottom edge', mark: { x: 95, y: 45, width: 30, height: 30 }, box: { x: 95, y: 45, w: 5, h: 5 } },
    // Moved beyond the left edge: only what is on the picture is blurred.
    { name: 'cut at the left and top edge', mark: { x: -8, y: -3, width: 12, height: 10 }, box: { x: 0, y: 0, w: 4, h: 7 } },
    { name: '2 x 2 is kept', mark: { x: 0, y: 0, width: 2, height: 2 }, box: { x: 0, y: 0, w: 2, h: 2 } },
    { name: 'cut below 2 pixels wide at the edge', mark: { x: 99, y: 10, width: 20, height: 20 }, box: null },
    { name: 'cut below 2 pixels high at the edge', mark: { x: 10, y: -9, width: 20, height: 10 }, box: null },
    { name: 'outside the picture', mark: { x: 120, y: 10, width: 20, height: 20 }, box: null },
  ])('the box: $name', ({ mark, box }) => {
    expect(mosaicBox(mark, 100, 50)).toEqual(box);
  });
});
