import { describe, expect, it } from 'vitest';
import { cropBox } from '../../pages/editor/crop';
import { cropHandleAt, cropStartRect, dragCrop, fitCropAnchor, hitTest, moveMarkTo, shapeFromDrag, type CropHandle } from './geometry';
import type { Annotation, Rect } from './model';

const pen = { color: '#2196F3', strokeWidth: 4 };

describe('new shapes from a drag', () => {
  it.each([
    { name: '6 x 6 highlight is kept', type: 'highlight', from: [10, 10], to: [16, 16], kept: true },
    { name: '5 wide highlight is not', type: 'highlight', from: [10, 10], to: [15, 60], kept: false },
    { name: '5 high blur is not', type: 'blur', from: [10, 10], to: [60, 5], kept: false },
    { name: 'a blur dragged up and left', type: 'blur', from: [60, 40], to: [20, 10], kept: true },
    { name: '10 long arrow is not', type: 'arrow', from: [0, 0], to: [6, 8], kept: false },
    { name: '10.05 long arrow is', type: 'arrow', from: [0, 0], to: [10.05, 0], kept: true },
  ] as const)('$name', ({ type, from, to, kept }) => {
    const mark = shapeFromDrag(type, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, pen, 'a_1');
    expect(mark !== null).toBe(kept);
  });

  it('a box spans the two points from its smallest corner; an arrow runs press to release', () => {
    expect(shapeFromDrag('blur', { x: 60, y: 40 }, { x: 20, y: 10 }, pen, 'a_1')).toEqual({
      id: 'a_1', type: 'blur', x: 20, y: 10, width: 40, height: 30, color: '#2196F3', strokeWidth: 4,
    });
    expect(shapeFromDrag('arrow', { x: 50, y: 50 }, { x: 10, y: 20 }, pen, 'a_2')).toMatchObject({ x: 50, y: 50, endX: 10, endY: 20 });
  });
});

describe('hit testing', () => {
  const marks: Annotation[] = [
    { id: 'under', type: 'highlight', x: 100, y: 100, width: 200, height: 100 },
    { id: 'over', type: 'text', x: 150, y: 120, width: 80, height: 28, content: 'x' },
    { id: 'arrow', type: 'arrow', x: 400, y: 400, endX: 500, endY: 400 },
    { id: 'dot', type: 'arrow', x: 600, y: 600, endX: 600, endY: 600 },
  ];
  it.each([
    { name: 'the last drawn wins where marks overlap', p: [160, 130], hit: 'over' },
    { name: 'the lower mark where only it lies', p: [110, 190], hit: 'under' },
    { name: 'a box within its tolerance', p: [92, 100], hit: 'under' },
    { name: 'a box beyond its tolerance', p: [91, 100], hit: null },
    { name: 'near an arrow line', p: [450, 411], hit: 'arrow' },
    { name: 'an arrow at exactly its tolerance', p: [450, 412], hit: null },
    { name: 'past an arrow end, by the distance to the end', p: [510, 400], hit: 'arrow' },
    { name: 'a zero-length arrow never', p: [600, 600], hit: null },
  ])('$name', ({ p, hit }) => {
    const i = hitTest(marks, { x: p[0], y: p[1] }, 8, 12);
    expect(i < 0 ? null : marks[i].id).toBe(hit);
  });

  it('moving an arrow moves its head by the same amount', () => {
    expect(moveMarkTo(marks[2], 410, 390)).toMatchObject({ x: 410, y: 390, endX: 510, endY: 390 });
    expect(moveMarkTo(marks[0], -50, 10)).toMatchObject({ x: -50, y: 10, width: 200, height: 100 });
  });
});

describe('the crop selection', () => {
  const W = 1000;
  const H = 600;
  const sel: Rect = { x: 100, y: 100, width: 400, height: 200 };

  it.each([
    { p: [100, 100], handle: 'nw' },
    { p: [514, 86], handle: 'ne' },
    { p: [90, 310], handle: 'sw' },
    { p: [500, 300], handle: 'se' },
    { p: [300, 90], handle: 'n' },
    { p: [300, 312], handle: 's' },
    { p: [88, 200], handle: 'w' },
    { p: [511, 200], handle: 'e' },
    { p: [300, 200], handle: 'move' },
    { p: [300, 330], handle: null },
    // Within the edge tolerance of the top but outside the sides: no handle.
    { p: [530, 100], handle: null },
  ] as const)('$handle at $p', ({ p, handle }) => {
    expect(cropHandleAt(sel, { x: p[0], y: p[1] }, 16, 14)).toBe(handle);
  });

  it('a small selection: corners come before edges and the inside', () => {
    const small = { x: 100, y: 100, width: 20, height: 20 };
    expect(cropHandleAt(small, { x: 110, y: 110 }, 16, 14)).toBe('nw');
  });

  it.each([
    { handle: 'w', d: [-50, 0], r: { x: 50, y: 100, width: 450, height: 200 } },
    { handle: 'w', d: [390, 0], r: { x: 480, y: 100, width: 20, height: 200 } },
    { handle: 'w', d: [-500, 0], r: { x: 0, y: 100, width: 500, height: 200 } },
    { handle: 'e', d: [-1000, 0], r: { x: 100, y: 100, width: 20, height: 200 } },
    { handle: 'e', d: [900, 0], r: { x: 100, y: 100, width: 900, height: 200 } },
    { handle: 'n', d: [0, 500], r: { x: 100, y: 280, width: 400, height: 20 } },
    { handle: 's', d: [0, 400], r: { x: 100, y: 100, width: 400, height: 500 } },
    { handle: 'nw', d: [-200, -200], r: { x: 0, y: 0, width: 500, height: 300 } },
    { handle: 'se', d: [10.4, 20.6], r: { x: 100, y: 100, width: 410, height: 221 } },
    { handle: 'ne', d: [30, -30], r: { x: 100, y: 70, width: 430, height: 230 } },
    { handle: 'sw', d: [500, 500], r: { x: 480, y: 100, width: 20, height: 500 } },
    { handle: 'move', d: [-300, 50], r: { x: 0, y: 150, width: 400, height: 200 } },
    { handle: 'move', d: [900, 900], r: { x: 600, y: 400, width: 400, height: 200 } },
  ] as { handle: CropHandle; d: number[]; r: Rect }[])('$handle by $d', ({ handle, d, r }) => {
    expect(dragCrop(sel, handle, d[0], d[1], W, H)).toEqual(r);
  });

  it('a selection smaller than 20 or beyond the picture is made whole before the drag', () => {
    expect(dragCrop({ x: 990, y: -5, width: 4, height: 4 }, 'move', 0, 0, W, H)).toEqual({ x: 980, y: 0, width: 20, height: 20 });
    expect(dragCrop({ x: -10, y: 0, width: 2000, height: 600 }, 'e', -100, 0, W, H)).toEqual({ x: 0, y: 0, width: 900, height: 600 });
  });

  it('starts from the given rectangle when it has an area, else the whole picture', () => {
    expect(cropStartRect({ x: 5, y: 6, width: 70, height: 80 }, W, H)).toEqual({ x: 5, y: 6, width: 70, height: 80 });
    expect(cropStartRect({ x: 5, y: 6, width: 0, height: 80 }, W, H)).toEqual({ x: 0, y: 0, width: W, height: H });
    expect(cropStartRect(null, W, H)).toEqual({ x: 0, y: 0, width: W, height: H });
  });
});

describe('the crop anchor of a selection', () => {
  const W = 1920;
  const H = 1080;
  const boxOf = (a: { x: number; y: number; cropW: number; cropH: number }, type: string) => {
    const b = cropBox(W, H, a.x, a.y, a.cropW, a.cropH, type)!;
    return { x: b.left, y: b.top, width: b.w, height: b.h };
  };
  const miss = (a: Rect, b: Rect) => Math.abs(a.x - b.x) + Math.abs(a.y - b.y) + Math.abs(a.width - b.width) + Math.abs(a.height - b.height);

  // Selections away from the edges, odd and even sizes and positions.
  const inner: Rect[] = [];
  for (let i = 0; i < 40; i++) {
    inner.push({ x: 300 + ((i * 37) % 200), y: 200 + ((i * 53) % 150), width: 120 + ((i * 71) % 600), height: 140 + ((i * 29) % 400) });
  }

  // Whether some whole anchor gives a box of the selection's size: a typing
  // box grows by a third of the anchor width and a tall drag box by 60 % of
  // the anchor height, so some sizes are skipped.
  const anchors = Array.from({ length: 1500 }, (_, i) => i + 1);
  const sizeReachable = (sel: Rect, type: string) =>
    anchors.some((c) => boxOf({ x: 960, y: 540, cropW: c, cropH: 1 }, type).width === sel.width) &&
    anchors.some((c) => boxOf({ x: 960, y: 540, cropW: 1, cropH: c }, type).height === sel.height);

  it.each(['click', 'type', 'drag', 'rightclick'])('%s: the crop box is the selection away from the edges', (type) => {
    let exact = 0;
    for (const sel of inner) {
      const a = fitCropAnchor(sel, type, W, H);
      expect(Number.isInteger(a.x) && Number.isInteger(a.y) && Number.isInteger(a.cropW) && Number.isInteger(a.cropH)).toBe(true);
      // A skipped size is missed by a pixel, and the box's place by half of it.
      const reachable = sizeReachable(sel, type);
      expect(miss(boxOf(a, type), sel)).toBeLessThanOrEqual(reachable ? 0 : 2);
      if (reachable) exact++;
    }
    expect(exact).toBeGreaterThan(inner.length / 2);
  });

  it('a drag box lower than its smallest height gets the closest one', () => {
    // A drag box is at least the anchor, the margins and 100 high.
    const sel = { x: 500, y: 500, width: 300, height: 60 };
    const a = fitCropAnchor(sel, 'drag', W, H);
    expect(a.cropH).toBe(1);
    // Kept at the selection's top: a centred box would miss the top as well.
    expect(boxOf(a, 'drag')).toEqual({ x: 500, y: 500, width: 300, height: 117 });
  });

  it.each([
    { name: 'at the top left corner', sel: { x: 0, y: 0, width: 300, height: 200 } },
    { name: 'at the right edge', sel: { x: 1620, y: 400, width: 300, height: 200 } },
    { name: 'the whole picture', sel: { x: 0, y: 0, width: W, height: H } },
  ])('$name, where boxes are held inside the picture', ({ sel }) => {
    for (const type of ['click', 'type', 'drag']) {
      expect(miss(boxOf(fitCropAnchor(sel, type, W, H), type), sel)).toBeLessThanOrEqual(1);
    }
  });

  it('action types shown whole keep the first guess', () => {
    expect(fitCropAnchor({ x: 100, y: 100, width: 216, height: 116 }, 'scroll', W, H)).toEqual({ x: 208, y: 158, cropW: 200, cropH: 100 });
  });
});
