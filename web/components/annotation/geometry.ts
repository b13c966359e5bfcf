// The geometry of the annotation dialog on plain numbers: new shapes from a
// drag, hit testing, moving a mark, the crop selection's handles and drags,
// and the crop anchor whose crop box (the editor page's rule) is the
// selection.

import { cropBox, CROP_MARGIN_PX, DRAG_HEIGHTENING_SHARE, DRAG_MIN_HEIGHTENING_PX, nearest } from '../../pages/editor/crop';
import {
  MIN_ARROW_LENGTH,
  MIN_BOX_SIDE,
  MIN_CROP,
  type Annotation,
  type AnnotationType,
  type CropAnchor,
  type Point,
  type Rect,
} from './model';

// The box two corners span, whatever the order of the corners.
export function spanRect(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export interface Pen {
  color: string;
  strokeWidth: number;
}

// The mark a finished drag makes, or null when it is too small to be meant:
// a box more than 5 by more than 5 pixels, an arrow longer than 10.
export function shapeFromDrag(type: Exclude<AnnotationType, 'text'>, start: Point, end: Point, pen: Pen, id: string): Annotation | null {
  if (type === 'arrow') {
    if (!(Math.hypot(end.x - start.x, end.y - start.y) > MIN_ARROW_LENGTH)) return null;
    return { id, type, x: start.x, y: start.y, endX: end.x, endY: end.y, color: pen.color, strokeWidth: pen.strokeWidth };
  }
  const box = spanRect(start, end);
  if (!(box.width > MIN_BOX_SIDE) || !(box.height > MIN_BOX_SIDE)) return null;
  return { id, type, ...box, color: pen.color, strokeWidth: pen.strokeWidth };
}

function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function hitsMark(mark: Annotation, p: Point, boxTolerance: number, arrowTolerance: number): boolean {
  if (mark.type === 'arrow') {
    const end = { x: mark.endX ?? mark.x, y: mark.endY ?? mark.y };
    // A zero-length arrow has no line to be near.
    if (end.x === mark.x && end.y === mark.y) return false;
    return distanceToSegment(p, mark, end) < arrowTolerance;
  }
  const w = mark.width ?? 0;
  const h = mark.height ?? 0;
  return (
    p.x >= mark.x - boxTolerance &&
    p.x <= mark.x + w + boxTolerance &&
    p.y >= mark.y - boxTolerance &&
    p.y <= mark.y + h + boxTolerance
  );
}

// The index of the topmost mark under the point (the last drawn wins), or -1.
export function hitTest(marks: readonly Annotation[], p: Point, boxTolerance: number, arrowTolerance: number): number {
  for (let i = marks.length - 1; i >= 0; i--) if (hitsMark(marks[i], p, boxTolerance, arrowTolerance)) return i;
  return -1;
}

// The mark with its top left at (x, y); an arrow's head moves with it.
export function moveMarkTo(mark: Annotation, x: number, y: number): Annotation {
  const moved = { ...mark, x, y };
  if (mark.type === 'arrow') {
    moved.endX = (mark.endX ?? mark.x) + (x - mark.x);
    moved.endY = (mark.endY ?? mark.y) + (y - mark.y);
  }
  return moved;
}

// ---- the crop selection ----

export type CropHandle = 'nw' | 'ne' | 'sw' | 'se' | 'n' | 's' | 'w' | 'e' | 'move';

export const CROP_CURSORS: Record<CropHandle, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  w: 'ew-resize',
  e: 'ew-resize',
  move: 'move',
};

// A new selection starts from the given rectangle when it has an area, else
// from the whole picture.
export function cropStartRect(initial: Rect | null, width: number, height: number): Rect {
  if (initial && initial.width > 0 && initial.height > 0) return { ...initial };
  return { x: 0, y: 0, width, height };
}

// The handle under the point, corners before edges before the inside.
export function cropHandleAt(r: Rect, p: Point, cornerTolerance: number, edgeTolerance: number): CropHandle | null {
  const left = r.x;
  const right = r.x + r.width;
  const top = r.y;
  const bottom = r.y + r.height;
  const near = (v: number, edge: number, t: number) => Math.abs(v - edge) <= t;
  const corners: [CropHandle, number, number][] = [
    ['nw', left, top],
    ['ne', right, top],
    ['sw', left, bottom],
    ['se', right, bottom],
  ];
  for (const [handle, cx, cy] of corners) {
    if (near(p.x, cx, cornerTolerance) && near(p.y, cy, cornerTolerance)) return handle;
  }
  const betweenSides = p.x >= left && p.x <= right;
  const betweenTopAndBottom = p.y >= top && p.y <= bottom;
  if (betweenSides && near(p.y, top, edgeTolerance)) return 'n';
  if (betweenSides && near(p.y, bottom, edgeTolerance)) return 's';
  if (betweenTopAndBottom && near(p.x, left, edgeTolerance)) return 'w';
  if (betweenTopAndBottom && near(p.x, right, edgeTolerance)) return 'e';
  if (p.x > left && p.x < right && p.y > top && p.y < bottom) return 'move';
  return null;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

// At least the smallest selection, at most the picture, inside the picture.
function wholeRect(r: Rect, W: number, H: number): Rect {
  const width = Math.min(Math.max(r.width, MIN_CROP), W);
  const height = Math.min(Math.max(r.height, MIN_CROP), H);
  return { x: clamp(r.x, 0, W - width), y: clamp(r.y, 0, H - height), width, height };
}

// The selection after dragging `handle` by (dx, dy) from the press, applied
// to the selection as it was at the press.
export function dragCrop(atPress: Rect, handle: CropHandle, dx: number, dy: number, W: number, H: number): Rect {
  const r = wholeRect(atPress, W, H);
  let left = r.x;
  let top = r.y;
  let right = r.x + r.width;
  let bottom = r.y + r.height;
  if (handle === 'move') {
    left = clamp(r.x + dx, 0, W - r.width);
    top = clamp(r.y + dy, 0, H - r.height);
    right = left + r.width;
    bottom = top + r.height;
  } else {
    if (handle.includes('w')) left = clamp(left + dx, 0, right - MIN_CROP);
    if (handle.includes('e')) right = clamp(right + dx, left + MIN_CROP, W);
    if (handle.includes('n')) top = clamp(top + dy, 0, bottom - MIN_CROP);
    if (handle.includes('s')) bottom = clamp(bottom + dy, top + MIN_CROP, H);
  }
  const x = Math.round(left);
  const y = Math.round(top);
  return { x, y, width: Math.round(right) - x, height: Math.round(bottom) - y };
}

// ---- the crop anchor ----

const FIT_ROUNDS = 8;

function roundedAnchor(a: CropAnchor): CropAnchor {
  return { x: Math.round(a.x), y: Math.round(a.y), cropW: Math.max(1, Math.round(a.cropW)), cropH: Math.max(1, Math.round(a.cropH)) };
}

// The crop anchor whose crop box on a W x H picture is the selection, or the
// closest one found: the crop view's box around a point can only be moved
// inside the picture, and a typing box widens by a third, so not every box
// has an exact anchor. Each guess is rounded before it is judged, because the
// stored anchor is whole pixels; the best guess of a first one and at most 8
// corrections is kept.
export function fitCropAnchor(sel: Rect, actionType: string, W: number, H: number): CropAnchor {
  const margin = 2 * CROP_MARGIN_PX;
  let cropW: number;
  let cropH: number;
  let x = sel.x + sel.width / 2;
  const y = sel.y + sel.height / 2;
  if (actionType === 'type') {
    cropW = Math.round(((sel.width - margin) * 3) / 4);
    cropH = sel.height - margin;
    x += Math.round(cropW / 3) / 2;
  } else if (actionType === 'drag') {
    cropW = sel.width - margin;
    cropH = Math.max(1, Math.round((sel.height - margin - 100) / 1.8));
  } else {
    cropW = sel.width - margin;
    cropH = sel.height - margin;
  }
  let guess = roundedAnchor({ x, y, cropW, cropH });
  let best = guess;
  let bestMiss = Infinity;
  for (let round = 0; round <= FIT_ROUNDS; round++) {
    const box = cropBox(W, H, guess.x, guess.y, guess.cropW, guess.cropH, actionType) ?? { left: 0, top: 0, w: W, h: H };
    const dLeft = sel.x - box.left;
    const dTop = sel.y - box.top;
    const dW = sel.width - box.w;
    const dH = sel.height - box.h;
    const miss = Math.abs(dLeft) + Math.abs(dTop) + Math.abs(dW) + Math.abs(dH);
    if (miss < bestMiss) {
      best = guess;
      bestMiss = miss;
    }
    if (miss === 0) break;
    // A typing box grows by 4/3 of the anchor width and a tall drag box by
    // 1.6 of the anchor height: the size is corrected by that slope, or the
    // guesses would swing around the answer instead of reaching it.
    const slopeW = actionType === 'type' ? 4 / 3 : 1;
    const slopeH = actionType === 'drag' && nearest(guess.cropH * DRAG_HEIGHTENING_SHARE) > DRAG_MIN_HEIGHTENING_PX ? 1.6 : 1;
    guess = roundedAnchor({ x: guess.x + dLeft, y: guess.y + dTop, cropW: guess.cropW + dW / slopeW, cropH: guess.cropH + dH / slopeH });
  }
  return best;
}
