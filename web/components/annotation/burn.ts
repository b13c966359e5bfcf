// Finishing the dialog: the marks burnt into a copy of the picture at its
// natural size (PNG, the lossless source of a cut), the crop anchor of the
// selection, and the selection cut out of that copy as JPEG.

import { drawAnnotation } from './draw';
import { fitCropAnchor } from './geometry';
import { CROPPED_JPEG_QUALITY, pictureFactor, type Annotation, type AnnotationResult, type Rect } from './model';

export const NO_CONTEXT = 'canvas 2d context 不可用';
export const CUT_SOURCE_FAILED = '裁剪源图加载失败';
export const BURN_FAILED_LOG = '标注烧录失败：';

// Loads a picture; a web address is fetched with anonymous cross-origin
// access, so the canvas it is drawn into stays readable.
export function loadPicture(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (/^https?:\/\//.test(url)) image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(CUT_SOURCE_FAILED));
    image.src = url;
  });
}

function canvasOf(width: number, height: number) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// The picture with every mark drawn in list order, or null without a
// drawing context.
export function burnInto(picture: HTMLImageElement, marks: readonly Annotation[]): HTMLCanvasElement | null {
  const W = picture.naturalWidth;
  const H = picture.naturalHeight;
  const canvas = canvasOf(W, H);
  const ctx = canvas.getContext('2d', { willReadFrequently: marks.some((m) => m.type === 'blur') });
  if (!ctx) return null;
  ctx.drawImage(picture, 0, 0);
  const k = pictureFactor(H);
  for (const mark of marks) drawAnnotation(ctx, { ...mark }, k);
  return canvas;
}

// The rectangle of a picture given as a data URL, as a JPEG data URL.
export async function cutOut(fullUrl: string, r: Rect): Promise<string> {
  let source: HTMLImageElement;
  try {
    source = await loadPicture(fullUrl);
  } catch {
    throw new Error(CUT_SOURCE_FAILED);
  }
  const x = Math.round(r.x);
  const y = Math.round(r.y);
  const canvas = canvasOf(Math.max(1, Math.round(r.width)), Math.max(1, Math.round(r.height)));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(NO_CONTEXT);
  ctx.drawImage(source, x, y, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/jpeg', CROPPED_JPEG_QUALITY);
}

// What the dialog hands back. A failure anywhere gives a result with nothing
// in it, which the page takes as nothing to store.
export async function finishAnnotation(
  picture: HTMLImageElement,
  marks: readonly Annotation[],
  selection: Rect | null,
  actionType: string,
): Promise<AnnotationResult> {
  try {
    const canvas = burnInto(picture, marks);
    const full = canvas ? canvas.toDataURL('image/png') : undefined;
    if (canvas) canvas.width = canvas.height = 0;
    if (!selection) return { full, anchor: null };
    const anchor = fitCropAnchor(selection, actionType, picture.naturalWidth, picture.naturalHeight);
    const cropped = full ? await cutOut(full, selection) : undefined;
    return { full, anchor, cropped };
  } catch (e) {
    console.error(BURN_FAILED_LOG, e);
    return { anchor: null };
  }
}
