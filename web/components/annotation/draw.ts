// Drawing on a canvas that holds the picture at natural size: the marks
// (the same code on screen and when burning in), the previews of a shape
// being dragged, and the decorations that only serve the user. Mark sizes are
// given for 1080 lines and multiplied by k; decorations are given in screen
// pixels and divided by the display scale s.

import { mosaic, mosaicBox, mosaicRadius } from './mosaic';
import {
  DEFAULT_COLOR,
  DEFAULT_FONT_SIZE,
  DEFAULT_STROKE,
  HANDLE_RADIUS,
  SELECTION_GAP,
  TEXT_MARKER_ARM,
  type Annotation,
  type AnnotationType,
  type Point,
  type Rect,
} from './model';

type Ctx = CanvasRenderingContext2D;

export const TEXT_FONT_FAMILY = '"Noto Sans SC", "Noto Sans CJK SC", "Microsoft YaHei", sans-serif';
export const textFont = (size: number) => `bold ${size}px ${TEXT_FONT_FAMILY}`;

const colorOf = (m: { color?: string }) => m.color ?? DEFAULT_COLOR;
const strokeOf = (m: Annotation) => m.strokeWidth ?? DEFAULT_STROKE[m.type];
// The colour at alpha 0x20.
const tint = (color: string) => `${color}20`;

function arrowHead(ctx: Ctx, from: Point, to: Point, length: number) {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  ctx.beginPath();
  ctx.moveTo(to.x, to.y);
  ctx.lineTo(to.x - length * Math.cos(angle - Math.PI / 6), to.y - length * Math.sin(angle - Math.PI / 6));
  ctx.lineTo(to.x - length * Math.cos(angle + Math.PI / 6), to.y - length * Math.sin(angle + Math.PI / 6));
  ctx.closePath();
  ctx.fill();
}

function line(ctx: Ctx, a: Point, b: Point) {
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
}

// Draws one mark. A text mark's width and height become its measured size,
// which hit testing and the selection frame use.
export function drawAnnotation(ctx: Ctx, mark: Annotation, k: number) {
  ctx.save();
  try {
    const color = colorOf(mark);
    switch (mark.type) {
      case 'highlight': {
        const w = mark.width ?? 0;
        const h = mark.height ?? 0;
        ctx.fillStyle = tint(color);
        ctx.fillRect(mark.x, mark.y, w, h);
        ctx.strokeStyle = color;
        ctx.lineWidth = strokeOf(mark) * k;
        ctx.strokeRect(mark.x, mark.y, w, h);
        break;
      }
      case 'arrow': {
        const sw = strokeOf(mark);
        const end = { x: mark.endX ?? mark.x, y: mark.endY ?? mark.y };
        ctx.strokeStyle = color;
        ctx.fillStyle = color;
        ctx.lineWidth = sw * k;
        ctx.lineCap = 'round';
        line(ctx, mark, end);
        arrowHead(ctx, mark, end, (14 + 2 * sw) * k);
        break;
      }
      case 'blur': {
        const rect = { x: mark.x, y: mark.y, width: mark.width ?? 0, height: mark.height ?? 0 };
        const box = mosaicBox(rect, ctx.canvas.width, ctx.canvas.height);
        if (!box) break;
        const image = ctx.getImageData(box.x, box.y, box.w, box.h);
        const { r, q } = mosaicRadius(k);
        mosaic(image.data, box.w, box.h, r, q);
        ctx.putImageData(image, box.x, box.y);
        ctx.strokeStyle = color;
        ctx.lineWidth = strokeOf(mark) * k;
        ctx.setLineDash([4 * k, 4 * k]);
        ctx.strokeRect(rect.x, rect.y, rect.width, rect.height);
        break;
      }
      case 'text': {
        if (!mark.content) break;
        const size = (mark.fontSize ?? DEFAULT_FONT_SIZE) * k;
        ctx.font = textFont(size);
        ctx.textBaseline = 'top';
        ctx.fillStyle = color;
        ctx.fillText(mark.content, mark.x, mark.y);
        mark.width = ctx.measureText(mark.content).width;
        mark.height = size + 4 * k;
        break;
      }
    }
  } finally {
    ctx.restore();
  }
}

export interface ShapePreview {
  type: Exclude<AnnotationType, 'text'>;
  start: Point;
  end: Point;
  color: string;
  strokeWidth: number;
}

// The shape being dragged, dashed in screen pixels.
export function drawPreview(ctx: Ctx, p: ShapePreview, k: number, s: number) {
  ctx.save();
  const box = {
    x: Math.min(p.start.x, p.end.x),
    y: Math.min(p.start.y, p.end.y),
    w: Math.abs(p.end.x - p.start.x),
    h: Math.abs(p.end.y - p.start.y),
  };
  if (p.type === 'highlight') {
    ctx.fillStyle = tint(p.color);
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.strokeStyle = p.color;
    ctx.lineWidth = p.strokeWidth * k;
    ctx.setLineDash([5 / s, 5 / s]);
    ctx.strokeRect(box.x, box.y, box.w, box.h);
  } else if (p.type === 'arrow') {
    ctx.strokeStyle = p.color;
    ctx.lineWidth = p.strokeWidth * k;
    ctx.lineCap = 'round';
    ctx.setLineDash([5 / s, 5 / s]);
    line(ctx, p.start, p.end);
  } else {
    ctx.fillStyle = 'rgba(255, 255, 255, 0.3)';
    ctx.fillRect(box.x, box.y, box.w, box.h);
    ctx.strokeStyle = p.color;
    ctx.lineWidth = 1 / s;
    ctx.setLineDash([4 / s, 4 / s]);
    ctx.strokeRect(box.x, box.y, box.w, box.h);
  }
  ctx.restore();
}

export function drawTextMarker(ctx: Ctx, at: Point, s: number) {
  const arm = TEXT_MARKER_ARM / s;
  ctx.save();
  ctx.strokeStyle = '#FF6B35';
  ctx.lineWidth = 1 / s;
  ctx.setLineDash([3 / s, 3 / s]);
  line(ctx, { x: at.x - arm, y: at.y }, { x: at.x + arm, y: at.y });
  line(ctx, { x: at.x, y: at.y - arm }, { x: at.x, y: at.y + arm });
  ctx.restore();
}

function handle(ctx: Ctx, at: Point, s: number) {
  ctx.beginPath();
  ctx.arc(at.x, at.y, HANDLE_RADIUS / s, 0, 2 * Math.PI);
  ctx.fill();
  ctx.stroke();
}

// The selected mark's frame and handles; the handles only show that the
// mark is selected, it is moved by dragging anywhere on it.
export function drawSelection(ctx: Ctx, mark: Annotation, s: number) {
  ctx.save();
  ctx.strokeStyle = '#999';
  ctx.lineWidth = 1 / s;
  ctx.setLineDash([3 / s, 3 / s]);
  let corners: Point[];
  if (mark.type === 'arrow') {
    const end = { x: mark.endX ?? mark.x, y: mark.endY ?? mark.y };
    line(ctx, mark, end);
    corners = [{ x: mark.x, y: mark.y }, end];
  } else {
    const g = SELECTION_GAP / s;
    const x = mark.x - g;
    const y = mark.y - g;
    const w = (mark.width ?? 0) + 2 * g;
    const h = (mark.height ?? 0) + 2 * g;
    ctx.strokeRect(x, y, w, h);
    corners = [
      { x, y },
      { x: x + w, y },
      { x, y: y + h },
      { x: x + w, y: y + h },
    ];
  }
  ctx.setLineDash([]);
  ctx.fillStyle = '#fff';
  ctx.lineWidth = 1.5 / s;
  for (const c of corners) handle(ctx, c, s);
  ctx.restore();
}

const CROP_HANDLE_SIDE = 8;

// Everything outside the selection shaded, the selection framed, and small
// squares where its handles are.
export function drawCropFrame(ctx: Ctx, r: Rect, s: number) {
  const W = ctx.canvas.width;
  const H = ctx.canvas.height;
  ctx.save();
  ctx.fillStyle = 'rgba(0,0,0,0.5)';
  ctx.beginPath();
  ctx.rect(0, 0, W, H);
  ctx.rect(r.x, r.y, r.width, r.height);
  ctx.fill('evenodd');
  ctx.strokeStyle = '#fff';
  ctx.lineWidth = 1.5 / s;
  ctx.setLineDash([6 / s, 3 / s]);
  ctx.strokeRect(r.x, r.y, r.width, r.height);
  ctx.fillStyle = '#fff';
  const side = CROP_HANDLE_SIDE / s;
  const xs = [r.x, r.x + r.width / 2, r.x + r.width];
  const ys = [r.y, r.y + r.height / 2, r.y + r.height];
  for (const x of xs) {
    for (const y of ys) {
      if (x === xs[1] && y === ys[1]) continue;
      ctx.fillRect(x - side / 2, y - side / 2, side, side);
    }
  }
  ctx.restore();
}
