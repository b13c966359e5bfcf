// The canvas half of a step's cropped picture. Only what WebKitGTK has too:
// `createImageBitmap` (or an `Image` where it is missing), a canvas element
// and JPEG `toBlob`.

import { CROP_JPEG_QUALITY, cropBox, createLimiter, isNearUniform } from './crop';
import type { EditorStep } from './types';

export const DECODE_FAILED = '截图解码失败';

export const jpegDataUrl = (base64: string) => `data:image/jpeg;base64,${base64}`;

interface Decoded {
  source: CanvasImageSource;
  width: number;
  height: number;
  release(): void;
}

// The engine's own decoder where it has one: the loop over `atob`'s text
// held the main thread for milliseconds per screenshot.
const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array<ArrayBuffer> }).fromBase64;

export function base64Bytes(base64: string): Uint8Array<ArrayBuffer> {
  if (fromBase64) return fromBase64(base64);
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function jpegBlob(base64: string): Blob {
  return new Blob([base64Bytes(base64)], { type: 'image/jpeg' });
}

async function decodePicture(base64: string): Promise<Decoded> {
  try {
    if (typeof createImageBitmap === 'function') {
      const blob = jpegBlob(base64);
      const bitmap = await createImageBitmap(blob);
      return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() };
    }
    const image = new Image();
    image.src = jpegDataUrl(base64);
    await image.decode();
    return {
      source: image,
      width: image.naturalWidth,
      height: image.naturalHeight,
      release: () => image.removeAttribute('src'),
    };
  } catch {
    throw new Error(DECODE_FAILED);
  }
}

export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// The step's cropped picture as Base64 JPEG, or the picture itself where no
// crop applies; rejects only when the picture cannot be decoded.
export async function computeStepCrop(
  picture: string,
  x: number | null,
  y: number | null,
  cropW: number | null,
  cropH: number | null,
  actionType: string,
): Promise<string> {
  const decoded = await decodePicture(picture);
  const canvas = document.createElement('canvas');
  try {
    const box = cropBox(decoded.width, decoded.height, x, y, cropW, cropH, actionType);
    if (!box) return picture;
    canvas.width = box.w;
    canvas.height = box.h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return picture;
    ctx.drawImage(decoded.source, box.left, box.top, box.w, box.h, 0, 0, box.w, box.h);
    // The decoded screenshot is the large part; it goes before the encoding.
    decoded.release();
    // A blank box is never shown as a crop.
    if (isNearUniform(ctx.getImageData(0, 0, box.w, box.h).data, box.w, box.h)) return picture;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', CROP_JPEG_QUALITY));
    if (!blob) return picture;
    return await blobToBase64(blob);
  } finally {
    decoded.release();
    canvas.width = 0;
    canvas.height = 0;
  }
}

// A 200-step recording of 1080p screenshots would hold about 1.6 GB of
// decoded pictures if every crop ran at once.
const cropSlots = createLimiter(4);

// The crop of one step: the empty text when it failed. A crop waits for its
// slot; `wanted` is asked when the slot comes, and one no longer wanted (its
// page left, or a newer pass asked for every crop again) is not made: the
// queue of a 200-step list held the main thread for seconds after the page
// had gone.
export function cropOfStep(step: EditorStep, wanted: () => boolean = () => true): Promise<string> {
  return cropSlots(async () =>
    wanted()
      ? computeStepCrop(step.screenshot_base64 ?? '', step.x, step.y, step.crop_w, step.crop_h, step.action_type)
      : '',
  ).catch(() => '');
}

// Each picture's data URL is built once, so a render hands the same text to
// the same element and nothing is copied again.
const pictureUrls = new Map<string, string>();

export function pictureUrl(base64: string): string {
  let url = pictureUrls.get(base64);
  if (url === undefined) {
    url = jpegDataUrl(base64);
    pictureUrls.set(base64, url);
  }
  return url;
}

export function forgetPictureUrls() {
  pictureUrls.clear();
}
