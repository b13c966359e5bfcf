// Replacing and deleting a step's main picture. A chosen or pasted file is
// decoded on the page and sent re-encoded as JPEG: the stored file is named
// `.jpg` and every picture of the page is shown as a JPEG data URL, so a PNG
// or WebP stored as it came would be shown, cropped and exported wrongly.

import { errorText } from '../../services/bridge';
import { blobToBase64 } from './cropImage';
import { currentVisit, queueCommand, restoreAfterFailure } from './editing';
import { forgetAwaitedPicture, useEditorStore } from './editorStore';
import { isStepCropped } from './viewState';

export const UPLOAD_MAX_BYTES = 40 * 2 ** 20;
export const UPLOAD_MAX_SIDE = 16_384;
export const UPLOAD_MAX_PIXELS = 50_000_000;
export const UPLOAD_JPEG_QUALITY = 0.92;

export const NOT_A_PICTURE = '上传失败：不是可读取的图片';
export const TOO_LARGE = '上传失败：图片过大';

// Why a picture is refused before it is decoded (its size in bytes) or once
// its size in pixels is known; null when it may go.
export function uploadRefusal(bytes: number, width?: number, height?: number): string | null {
  if (bytes > UPLOAD_MAX_BYTES) return TOO_LARGE;
  if (width === undefined || height === undefined) return null;
  if (!(width > 0 && height > 0)) return NOT_A_PICTURE;
  if (width > UPLOAD_MAX_SIDE || height > UPLOAD_MAX_SIDE || width * height > UPLOAD_MAX_PIXELS) return TOO_LARGE;
  return null;
}

class Refused extends Error {}

// The picture as Base64 JPEG; a refusal throws with its text.
async function asJpeg(blob: Blob): Promise<string> {
  const early = uploadRefusal(blob.size);
  if (early) throw new Refused(early);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    throw new Refused(NOT_A_PICTURE);
  }
  try {
    const refused = uploadRefusal(blob.size, bitmap.width, bitmap.height);
    if (refused) throw new Refused(refused);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Refused(NOT_A_PICTURE);
    // JPEG has no transparency: transparent areas become white, not black.
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(bitmap, 0, 0);
    const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', UPLOAD_JPEG_QUALITY));
    canvas.width = canvas.height = 0;
    if (!jpeg) throw new Refused(NOT_A_PICTURE);
    return await blobToBase64(jpeg);
  } finally {
    bitmap.close();
  }
}

export async function uploadPicture(stepId: string, blob: Blob) {
  let base64: string;
  try {
    base64 = await asJpeg(blob);
  } catch (e) {
    if (e instanceof Refused) useEditorStore.getState().showToast('error', e.message);
    else console.error('Upload failed:', e);
    return;
  }
  let stored: unknown;
  try {
    stored = await queueCommand('upload_step_screenshot', { stepId, base64Data: base64, isAfter: false, isMarked: false });
  } catch (e) {
    console.error('Upload failed:', errorText(e));
    return;
  }
  const editor = useEditorStore.getState();
  const i = editor.steps.findIndex((s) => s.id === stepId);
  if (i < 0) return;
  forgetAwaitedPicture(stepId);
  const steps = editor.steps.slice();
  // The reply names the new file; the list's thumbnail is asked for anew.
  const path = typeof stored === 'string' && stored ? stored : steps[i].screenshot_path || 'uploaded';
  steps[i] = { ...steps[i], screenshot_base64: base64, screenshot_path: path };
  // The stored crop anchor belongs to the old picture: the step shows the
  // new one whole.
  useEditorStore.setState({ steps, hiddenCrops: { ...editor.hiddenCrops, [stepId]: false } });
  useEditorStore.getState().picturesChanged();
  useEditorStore.getState().setStepView(stepId, false);
  void useEditorStore.getState().refreshHistorySizes();
}

// The first picture on the system clipboard, or nothing (text only, or the
// read refused).
export async function pastePicture(stepId: string) {
  try {
    const items = await navigator.clipboard.read();
    for (const item of items) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (type) {
        await uploadPicture(stepId, await item.getType(type));
        return;
      }
    }
    console.log('Clipboard read failed or no image');
  } catch {
    console.log('Clipboard read failed or no image');
  }
}

// The "✕" of the picture: in the cropped view it only hides the crop on this
// page; otherwise it deletes the stored main picture.
export function deletePicture(stepId: string) {
  const editor = useEditorStore.getState();
  if (isStepCropped(editor.view, stepId)) {
    if (!window.confirm('确定删除裁剪图？')) return;
    useEditorStore.setState({ hiddenCrops: { ...editor.hiddenCrops, [stepId]: true } });
    return;
  }
  if (!window.confirm('确定删除截图？')) return;
  const { recordingId } = editor;
  const visit = currentVisit();
  queueCommand('delete_step_screenshot', { stepId, isAfter: true }).then(
    () => useEditorStore.getState().recordingId === recordingId && void useEditorStore.getState().refreshHistorySizes(),
    (e) => {
      console.error('Delete screenshot failed:', e);
      void restoreAfterFailure('删除截图失败: ', e, visit, recordingId);
    },
  );
  const now = useEditorStore.getState();
  forgetAwaitedPicture(stepId);
  useEditorStore.setState({
    steps: now.steps.map((s) => (s.id === stepId ? { ...s, screenshot_base64: null, screenshot_path: '' } : s)),
    hiddenCrops: { ...now.hiddenCrops, [stepId]: false },
  });
  useEditorStore.getState().setStepView(stepId, false);
}
