// The mosaic of a blur mark on plain RGBA pixels: every pixel of the box
// takes the mean colour of a sparse grid of samples around it, read from the
// box as it was and counting only samples inside the box; alpha stays.

import type { Rect } from './model';

export interface PixelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The mark's box widened to whole pixels and cut at the picture's edge, or
// null when less than 2 by 2 pixels remain (nothing to average).
export function mosaicBox(mark: Rect, W: number, H: number): PixelBox | null {
  const x = Math.max(0, Math.floor(mark.x));
  const y = Math.max(0, Math.floor(mark.y));
  const right = Math.min(W, Math.ceil(mark.x + mark.width));
  const bottom = Math.min(H, Math.ceil(mark.y + mark.height));
  const w = right - x;
  const h = bottom - y;
  if (!(w >= 2) || !(h >= 2)) return null;
  return { x, y, w, h };
}

// The sampling radius and step for picture factor k: the radius is given for
// 1080 lines, and about nine samples per direction keep the cost flat.
export function mosaicRadius(k: number): { r: number; q: number } {
  const r = Math.max(1, Math.round(8 * k));
  return { r, q: Math.max(1, Math.round(r / 4)) };
}

// For every position 0..n-1 the first and last sample position inside
// 0..n-1 among p - r, p - r + q, ... up to p + r, and their count (0 where
// none lands inside, which a narrow box and a radius that is no multiple of
// the step can give).
function sampleSpans(n: number, r: number, q: number) {
  const first = new Int32Array(n);
  const last = new Int32Array(n);
  const count = new Int32Array(n);
  const steps = Math.floor((2 * r) / q);
  for (let p = 0; p < n; p++) {
    const i0 = Math.max(0, Math.ceil((r - p) / q));
    const i1 = Math.min(steps, Math.floor((n - 1 - p + r) / q));
    first[p] = p - r + i0 * q;
    last[p] = p - r + i1 * q;
    count[p] = Math.max(0, i1 - i0 + 1);
  }
  return { first, last, count };
}

// Row sums: for every pixel, the sum over its valid horizontal offsets.
// Pixels q apart sample the same columns shifted by one sample, so along each
// of the q interleaved runs the window slides: one sample leaves, one comes in.
function rowSumsOf(data: Uint8ClampedArray | Uint8Array, w: number, h: number, r: number, q: number): Int32Array {
  const rowSums = new Int32Array(w * h * 3);
  const span = Math.floor((2 * r) / q) * q;
  for (let py = 0; py < h; py++) {
    const row = py * w;
    for (let c0 = 0; c0 < q && c0 < w; c0++) {
      let sr = 0, sg = 0, sb = 0;
      for (let sx = c0 - r; sx <= c0 - r + span; sx += q) {
        if (sx < 0 || sx >= w) continue;
        const i = (row + sx) * 4;
        sr += data[i];
        sg += data[i + 1];
        sb += data[i + 2];
      }
      for (let px = c0; px < w; px += q) {
        if (px !== c0) {
          const out = px - q - r;
          if (out >= 0 && out < w) {
            const i = (row + out) * 4;
            sr -= data[i];
            sg -= data[i + 1];
            sb -= data[i + 2];
          }
          const come = px - r + span;
          if (come >= 0 && come < w) {
            const i = (row + come) * 4;
            sr += data[i];
            sg += data[i + 1];
            sb += data[i + 2];
          }
        }
        const o = (row + px) * 3;
        rowSums[o] = sr;
        rowSums[o + 1] = sg;
        rowSums[o + 2] = sb;
      }
    }
  }
  return rowSums;
}

// The means of one output row: the rows a pixel samples depend only on its
// row, so every sampled row of row sums is added in one sweep along memory.
function meanRow(
  data: Uint8ClampedArray | Uint8Array,
  rowSums: Int32Array,
  sums: Int32Array,
  w: number,
  py: number,
  first: number,
  last: number,
  q: number,
  countY: number,
  countX: Int32Array,
) {
  const rowLength = w * 3;
  sums.fill(0);
  for (let sy = first; sy <= last; sy += q) {
    const base = sy * rowLength;
    for (let o = 0; o < rowLength; o++) sums[o] += rowSums[base + o];
  }
  for (let px = 0; px < w; px++) {
    const n = countX[px] * countY;
    if (n === 0) continue;
    const o = px * 3;
    const i = (py * w + px) * 4;
    data[i] = Math.round(sums[o] / n);
    data[i + 1] = Math.round(sums[o + 1] / n);
    data[i + 2] = Math.round(sums[o + 2] / n);
  }
}

// The mosaic of a w x h box held in `data` (RGBA, row after row), in place.
// Separable: the valid offsets of a pixel form a product of its valid
// horizontal and vertical offsets, so the sum over the grid is a sum of row
// sums; one division per channel at the end gives the same bytes as summing
// the grid directly. A pixel without any sample inside the box keeps its
// colour.
export function mosaic(data: Uint8ClampedArray | Uint8Array, w: number, h: number, r: number, q: number): void {
  if (w < 1 || h < 1) return;
  const xs = sampleSpans(w, r, q);
  const ys = sampleSpans(h, r, q);
  const rowSums = rowSumsOf(data, w, h, r, q);
  const sums = new Int32Array(w * 3);
  for (let py = 0; py < h; py++) {
    if (ys.count[py] > 0) meanRow(data, rowSums, sums, w, py, ys.first[py], ys.last[py], q, ys.count[py], xs.count);
  }
}

// The same mosaic summed over the grid of each pixel directly: the reference
// the separable form is checked and measured against.
export function mosaicDirect(data: Uint8ClampedArray | Uint8Array, w: number, h: number, r: number, q: number): void {
  if (w < 1 || h < 1) return;
  const source = data.slice();
  const xs = sampleSpans(w, r, q);
  const ys = sampleSpans(h, r, q);
  for (let py = 0; py < h; py++) {
    for (let px = 0; px < w; px++) {
      const n = xs.count[px] * ys.count[py];
      if (n === 0) continue;
      let sr = 0, sg = 0, sb = 0;
      for (let sy = ys.first[py]; sy <= ys.last[py]; sy += q) {
        const end = (sy * w + xs.last[px]) * 4;
        for (let i = (sy * w + xs.first[px]) * 4; i <= end; i += 4 * q) {
          sr += source[i];
          sg += source[i + 1];
          sb += source[i + 2];
        }
      }
      const i = (py * w + px) * 4;
      data[i] = Math.round(sr / n);
      data[i + 1] = Math.round(sg / n);
      data[i + 2] = Math.round(sb / n);
    }
  }
}
