// The rules of a step's cropped picture and of the detail picture's frame,
// apart from the canvas work: the box around the recorded action, the blank
// test on its pixels, and the frame that keeps a picture at most 420 px high.

export const CROP_MARGIN_PX = 8;
export const DRAG_MIN_HEIGHTENING_PX = 100;
export const DRAG_HEIGHTENING_SHARE = 0.6;
export const FALLBACK_SHARE = 0.4;
export const UNIFORMITY_TOLERANCE = 24;
export const UNIFORMITY_SAMPLE_BUDGET = 20_000;
export const CROP_JPEG_QUALITY = 0.85;
export const FRAME_HEIGHT_PX = 420;

// Action types whose picture is about the whole screen, never one control.
const WHOLE_PICTURE_ACTIONS = new Set(['scroll', 'nav', 'screenshot']);

// Halves go up, towards positive infinity (-0.5 gives 0, not -1).
export function nearest(v: number): number {
  return Math.floor(v + 0.5);
}

export interface CropBox {
  left: number;
  top: number;
  w: number;
  h: number;
}

const present = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

// The box of a W x H picture to show for a step, or null where the whole
// picture is shown unchanged.
export function cropBox(
  W: number,
  H: number,
  x: number | null | undefined,
  y: number | null | undefined,
  cropW: number | null | undefined,
  cropH: number | null | undefined,
  actionType: string,
): CropBox | null {
  if (!(W > 0) || !(H > 0)) return null;
  if (WHOLE_PICTURE_ACTIONS.has(actionType)) return null;
  if (!present(x) || !present(y)) return null;
  let w: number;
  let h: number;
  let left: number;
  let top: number;
  if (present(cropW) && present(cropH) && cropW > 0 && cropH > 0) {
    w = cropW + 2 * CROP_MARGIN_PX;
    h = cropH + 2 * CROP_MARGIN_PX;
    if (actionType === 'type') {
      // Typed text runs to the left of the caret, where the field's label is.
      const e = nearest(cropW / 3);
      w += e;
      left = nearest(x - w / 2 - e / 2);
      top = nearest(y - h / 2);
    } else if (actionType === 'drag') {
      h += Math.max(nearest(cropH * DRAG_HEIGHTENING_SHARE), DRAG_MIN_HEIGHTENING_PX);
      left = nearest(x - w / 2);
      top = nearest(y - h / 2);
    } else {
      left = nearest(x - w / 2);
      top = nearest(y - h / 2);
    }
  } else if (x >= 0 && y >= 0) {
    w = Math.max(1, nearest(W * FALLBACK_SHARE));
    h = Math.max(1, nearest(H * FALLBACK_SHARE));
    left = nearest(x - w / 2);
    top = nearest(y - h / 2);
  } else {
    return null;
  }
  // Moved inside the picture rather than cut, so the box keeps its size.
  w = Math.min(w, W);
  h = Math.min(h, H);
  left = Math.min(Math.max(0, left), Math.max(0, W - w));
  top = Math.min(Math.max(0, top), Math.max(0, H - h));
  if (w <= 0 || h <= 0) return null;
  return { left, top, w, h };
}

// Whether RGBA pixels are all about one colour, judged on a grid of about
// 20,000 samples whatever the size.
export function isNearUniform(pixels: ArrayLike<number>, width: number, height: number): boolean {
  if (!(width > 0) || !(height > 0)) return false;
  const s = Math.max(1, Math.floor(Math.sqrt((width * height) / UNIFORMITY_SAMPLE_BUDGET)));
  let minR = 255, minG = 255, minB = 255;
  let maxR = 0, maxG = 0, maxB = 0;
  for (let row = 0; row < height; row += s) {
    for (let col = 0; col < width; col += s) {
      const i = (row * width + col) * 4;
      const r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
      if (r < minR) minR = r;
      if (r > maxR) maxR = r;
      if (g < minG) minG = g;
      if (g > maxG) maxG = g;
      if (b < minB) minB = b;
      if (b > maxB) maxB = b;
    }
  }
  return (
    maxR - minR <= UNIFORMITY_TOLERANCE && maxG - minG <= UNIFORMITY_TOLERANCE && maxB - minB <= UNIFORMITY_TOLERANCE
  );
}

export interface ImageFrame {
  aspect: number;
  maxWidth: number;
  minHeight: number;
}

export function detailImageFrame(W: number, H: number): ImageFrame | null {
  if (!(W > 0) || !(H > 0)) return null;
  const aspect = W / H;
  if (!Number.isFinite(aspect) || !(aspect > 0)) return null;
  return { aspect, maxWidth: nearest(FRAME_HEIGHT_PX * aspect), minHeight: 0 };
}

// At most `n` jobs run at once; the others wait in arrival order. A job
// that ends hands its place straight to the next waiting one.
export function createLimiter(n: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  const release = () => {
    const next = waiting.shift();
    if (next) next();
    else running--;
  };
  return async function run<T>(job: () => Promise<T>): Promise<T> {
    if (running >= n) await new Promise<void>((resolve) => waiting.push(resolve));
    else running++;
    try {
      return await job();
    } finally {
      release();
    }
  };
}
