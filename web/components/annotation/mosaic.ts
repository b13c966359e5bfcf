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

// The sample offsets -r, -r + q, ... up to r.
function offsets(r: number, q: number): number[] {
  const list: number[] = [];
  for (let d = -r; d <= r; d += q) list.push(d);
  return list;
}

// The mosaic of a w x h box held in `data` (RGBA, row after row), in place.
// Separable: the valid offsets of a pixel form a product of its valid
// horizontal and vertical offsets, so the sum over the grid is a sum of row
// sums; one division per channel at the end gives the same bytes as summing
// the grid directly.
export function mosaic(data: Uint8ClampedArray | Uint8Array, w: number, h: number, r: number, q: number): void {
  if (w < 1 || h < 1) return;
  const ds = offsets(r, q);
  // Row sums: for every pixel, the sum over its valid horizontal offsets.
  const rowSums = new Float64Array(w * h * 3);
  const countX = new Int32Array(w);
  for (let px = 0; px < w; px++) {
    let n = 0;
    for (const d of ds) if (px + d >= 0 && px + d < w) n++;
    countX[px] = n;
  }
  for (let py = 0; py < h; py++) {
    const row = py * w;
    for (let px = 0; px < w; px++) {
      let sr = 0, sg = 0, sb = 0;
      for (const d of ds) {
        const sx = px + d;
        if (sx < 0 || sx >= w) continue;
        const i = (row + sx) * 4;
        sr += data[i];
        sg += data[i + 1];
        sb += data[i + 2];
      }
      const o = (row + px) * 3;
      rowSums[o] = sr;
      rowSums[o + 1] = sg;
      rowSums[o + 2] = sb;
    }
  }
  for (let py = 0; py < h; py++) {
    let countY = 0;
    for (const d of ds) if (py + d >= 0 && py + d < h) countY++;
    for (let px = 0; px < w; px++) {
      let sr = 0, sg = 0, sb = 0;
      for (const d of ds) {
        const sy = py + d;
        if (sy < 0 || sy >= h) continue;
        const o = (sy * w + px) * 3;
        sr += rowSums[o];
        sg += rowSums[o + 1];
        sb += rowSums[o + 2];
      }
      const n = countX[px] * countY;
      const i = (py * w + px) * 4;
      data[i] = Math.round(sr / n);
      data[i + 1] = Math.round(sg / n);
      data[i + 2] = Math.round(sb / n);
    }
  }
}

// The same mosaic summed over the grid of each pixel directly: the reference
// the separable form is checked and measured against.
export function mosaicDirect(data: Uint8ClampedArray | Uint8Array, w: number, h: number, r: number, q: number): void {
  const source = data.slice();
  const ds = offsets(r, q);
  for (let py = 0; py < h; py++) {
    for (let px = 0; px < w; px++) {
      let sr = 0, sg = 0, sb = 0, n = 0;
      for (const dy of ds) {
        const sy = py + dy;
        if (sy < 0 || sy >= h) continue;
        for (const dx of ds) {
          const sx = px + dx;
          if (sx < 0 || sx >= w) continue;
          const i = (sy * w + sx) * 4;
          sr += source[i];
          sg += source[i + 1];
          sb += source[i + 2];
          n++;
        }
      }
      const i = (py * w + px) * 4;
      data[i] = Math.round(sr / n);
      data[i + 1] = Math.round(sg / n);
      data[i + 2] = Math.round(sb / n);
    }
  }
}
