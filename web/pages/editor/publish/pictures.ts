// The canvas half of publishing: pictures scaled to a width and encoded as
// JPEG, and the detail score the automatic cover is chosen by.

import { createLimiter } from '../crop';
import { DETAIL_SIDE, detailOfPixels } from './rules';

export const UPLOAD_MAX_WIDTH = 1280;
export const UPLOAD_QUALITY = 0.82;
export const COVER_MAX_WIDTH = 720;
export const COVER_QUALITY = 0.85;
// A chosen cover file larger than this is refused before it is read.
export const COVER_FILE_MAX_BYTES = 20 * 1024 * 1024;
export const COVER_REFUSED = '无法使用这张图片作为封面';

interface Decoded {
  source: CanvasImageSource;
  width: number;
  height: number;
  release(): void;
}

function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',');
  const head = dataUrl.slice(0, comma);
  const type = /^data:([^;,]+)/.exec(head)?.[1] ?? 'application/octet-stream';
  const body = dataUrl.slice(comma + 1);
  if (!/;base64$/i.test(head)) return new Blob([decodeURIComponent(body)], { type });
  const text = atob(body);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type });
}

// Rejects when the picture cannot be decoded.
export async function decodeDataUrl(dataUrl: string): Promise<Decoded> {
  if (typeof createImageBitmap === 'function') {
    const bitmap = await createImageBitmap(dataUrlBlob(dataUrl));
    return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() };
  }
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return { source: image, width: image.naturalWidth, height: image.naturalHeight, release: () => image.removeAttribute('src') };
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// At most this many pictures are decoded at once: 200 full-HD screenshots
// decoded together would hold more than a gigabyte.
const slots = createLimiter(4);

// The picture at most `maxWidth` wide (only the width is limited), encoded
// as a JPEG data URL; the input unchanged when it cannot be decoded, drawn
// or encoded.
export function downscaleImage(dataUrl: string, maxWidth = UPLOAD_MAX_WIDTH, quality = UPLOAD_QUALITY): Promise<string> {
  return slots(async () => {
    let decoded: Decoded | null = null;
    const canvas = document.createElement('canvas');
    try {
      decoded = await decodeDataUrl(dataUrl);
      const scale = Math.min(1, maxWidth / decoded.width);
      canvas.width = Math.max(1, Math.round(decoded.width * scale));
      canvas.height = Math.max(1, Math.round(decoded.height * scale));
      const ctx = canvas.getContext('2d');
      if (!ctx) return dataUrl;
      ctx.drawImage(decoded.source, 0, 0, canvas.width, canvas.height);
      decoded.release();
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
      if (!blob) return dataUrl;
      return await blobToDataUrl(blob);
    } catch {
      return dataUrl;
    } finally {
      decoded?.release();
      canvas.width = 0;
      canvas.height = 0;
    }
  });
}

// The picture drawn at 24 x 24; rejects when it cannot be decoded or read.
async function smallPixels(dataUrl: string): Promise<Uint8ClampedArray> {
  const decoded = await decodeDataUrl(dataUrl);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = DETAIL_SIDE;
    canvas.height = DETAIL_SIDE;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('no canvas');
    ctx.drawImage(decoded.source, 0, 0, DETAIL_SIDE, DETAIL_SIDE);
    return ctx.getImageData(0, 0, DETAIL_SIDE, DETAIL_SIDE).data;
  } finally {
    decoded.release();
  }
}

// 0 to 1, higher for a picture with more going on; 0.5 when it cannot be read.
export async function detailScore(
  dataUrl: string,
  pixelsOf: (dataUrl: string) => Promise<ArrayLike<number>> = (u) => slots(() => smallPixels(u)),
): Promise<number> {
  try {
    return detailOfPixels(await pixelsOf(dataUrl));
  } catch {
    return 0.5;
  }
}

// A chosen cover file as a data URL at most 720 px wide, or null when it is
// too large or no picture the page can decode.
export async function coverFromFile(file: Blob): Promise<string | null> {
  if (file.size > COVER_FILE_MAX_BYTES) return null;
  let dataUrl: string;
  try {
    dataUrl = await blobToDataUrl(file);
    (await decodeDataUrl(dataUrl)).release();
  } catch {
    return null;
  }
  return downscaleImage(dataUrl, COVER_MAX_WIDTH, COVER_QUALITY);
}
