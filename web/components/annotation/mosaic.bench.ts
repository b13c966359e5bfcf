// The mosaic of a 1920 x 1080 blur box on a 2160-line picture (k = 2), in
// its separable form and summed over each pixel's grid directly. Run with
// `npm run bench`; the report gives the ratio of the two.

import { bench, describe } from 'vitest';
import { mosaic, mosaicDirect, mosaicRadius } from './mosaic';

const W = 1920;
const H = 1080;
const { r, q } = mosaicRadius(2);
const source = new Uint8ClampedArray(W * H * 4);
for (let i = 0; i < source.length; i++) source[i] = (i * 2654435761) >>> 24;
const work = new Uint8ClampedArray(source.length);

describe('mosaic of 1920 x 1080 at k = 2', () => {
  // The first calls run before the JIT has compiled the loops.
  const options = { time: 3000, iterations: 8, warmupIterations: 5 };
  bench(
    'separable',
    () => {
      work.set(source);
      mosaic(work, W, H, r, q);
    },
    options,
  );
  bench(
    'direct',
    () => {
      work.set(source);
      mosaicDirect(work, W, H, r, q);
    },
    options,
  );
});
