// The editor page's side of the annotation dialog: opening it for a step,
// and storing what it hands back (the burnt-in picture, and for a crop the
// cut-out or the new crop anchor), then reloading the page.

import { useEffect } from 'react';
import { create } from 'zustand';
import { AnnotationEditor } from '../../components/annotation/AnnotationEditor';
import type { AnnotationResult, CropAnchor, Rect } from '../../components/annotation/model';
import { cropBox } from './crop';
import { jpegDataUrl } from './cropImage';
import { queueCommand } from './editing';
import { useEditorStore } from './editorStore';
import type { EditorStep } from './types';
import { isStepCropped } from './viewState';

export const NO_PICTURE_TO_MARK = '该步骤没有可标注的截图';
export const ANNOTATION_SAVED = '标注已保存';
export const ANNOTATION_SAVE_FAILED = '保存标注失败';
// Every stored screenshot is a `.jpg`; the dialog's lossless PNG is
// re-encoded before it is sent.
export const STORED_JPEG_QUALITY = 0.92;

export type SaveMode = 'full' | 'crop';

export interface AnnotationTarget {
  stepId: string;
  mode: SaveMode;
  imageUrl: string;
  actionType: string;
  initialCropRect: Rect | null;
}

export const useAnnotationStore = create<{ target: AnnotationTarget | null }>()(() => ({ target: null }));

// The box the crop view shows for a step with a stored crop size, as the
// rectangle a new crop selection starts from.
export function initialCropRectOf(step: Pick<EditorStep, 'x' | 'y' | 'crop_w' | 'crop_h' | 'action_type'>, W: number, H: number): Rect | null {
  if (!((step.crop_w ?? 0) > 0 && (step.crop_h ?? 0) > 0)) return null;
  const box = cropBox(W, H, step.x, step.y, step.crop_w, step.crop_h, step.action_type);
  return box && { x: box.left, y: box.top, width: box.w, height: box.h };
}

async function naturalSize(url: string): Promise<{ width: number; height: number } | null> {
  const image = new Image();
  image.src = url;
  try {
    await image.decode();
    return { width: image.naturalWidth, height: image.naturalHeight };
  } catch {
    return null;
  } finally {
    image.removeAttribute('src');
  }
}

export async function openAnnotation(stepId: string) {
  const editor = useEditorStore.getState();
  // The step as stored now, not as the press's render saw it.
  const step = editor.steps.find((s) => s.id === stepId);
  if (!step?.screenshot_base64) {
    editor.showToast('error', NO_PICTURE_TO_MARK);
    return;
  }
  const mode: SaveMode = isStepCropped(editor.view, stepId) ? 'crop' : 'full';
  const imageUrl = jpegDataUrl(step.screenshot_base64);
  let initialCropRect: Rect | null = null;
  if ((step.crop_w ?? 0) > 0 && (step.crop_h ?? 0) > 0) {
    const size = await naturalSize(imageUrl);
    if (size) initialCropRect = initialCropRectOf(step, size.width, size.height);
  }
  if (useEditorStore.getState().recordingId !== editor.recordingId) return;
  useAnnotationStore.setState({ target: { stepId, mode, imageUrl, actionType: step.action_type, initialCropRect } });
}

// What a finished dialog stores: which picture replaces the screenshot and
// what becomes of the crop anchor.
export interface SavePlan {
  picture: 'full' | 'cropped' | null;
  crop: CropAnchor | 'clear' | null;
}

export function savePlan(mode: SaveMode, result: AnnotationResult): SavePlan {
  if (result.anchor && result.cropped) {
    // A cut-out in the full view becomes the picture, and the old click
    // point and crop no longer belong to it.
    if (mode === 'full') return { picture: 'cropped', crop: 'clear' };
    return { picture: result.full ? 'full' : null, crop: result.anchor };
  }
  return { picture: result.full ? 'full' : null, crop: null };
}

const afterComma = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

// The dialog's PNG as Base64 JPEG.
async function storedJpeg(pngUrl: string): Promise<string> {
  const image = new Image();
  image.src = pngUrl;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('canvas 2d context 不可用');
    ctx.drawImage(image, 0, 0);
    return afterComma(canvas.toDataURL('image/jpeg', STORED_JPEG_QUALITY));
  } finally {
    canvas.width = canvas.height = 0;
    image.removeAttribute('src');
  }
}

export async function saveAnnotation(target: AnnotationTarget, result: AnnotationResult) {
  useAnnotationStore.setState({ target: null });
  const plan = savePlan(target.mode, result);
  if (plan.picture === null && plan.crop === null) return;
  const editor = useEditorStore.getState();
  const { stepId } = target;
  try {
    const base64 =
      plan.picture === 'full' ? await storedJpeg(result.full!) : plan.picture === 'cropped' ? afterComma(result.cropped!) : '';
    if (base64 !== '') await queueCommand('save_step_screenshot_full', { stepId, base64Data: base64 });
    if (plan.crop === 'clear') {
      await queueCommand('update_step_crop', { stepId, x: null, y: null, cropW: null, cropH: null });
    } else if (plan.crop) {
      const a = plan.crop;
      await queueCommand('update_step_crop', { stepId, x: a.x, y: a.y, cropW: a.cropW, cropH: a.cropH });
    }
    const steps = await editor.reloadRecording();
    await editor.recomputeCrops(steps);
    editor.showToast('success', ANNOTATION_SAVED);
  } catch (e) {
    console.error(`${ANNOTATION_SAVE_FAILED}:`, e);
    editor.showToast('error', ANNOTATION_SAVE_FAILED);
    // A crop whose second command failed is half stored: the page shows
    // what is stored, not what was asked for.
    try {
      await editor.recomputeCrops(await editor.reloadRecording());
    } catch {
      // the page keeps what it showed
    }
  }
  void editor.refreshHistorySizes();
}

// The dialog over the page while a step is being marked up.
export function AnnotationHost() {
  const target = useAnnotationStore((s) => s.target);
  useEffect(() => () => useAnnotationStore.setState({ target: null }), []);
  if (!target) return null;
  return (
    <AnnotationEditor
      key={target.stepId}
      imageUrl={target.imageUrl}
      annotations={[]}
      actionType={target.actionType}
      initialCropRect={target.initialCropRect}
      onSave={(_marks, result) => void saveAnnotation(target, result)}
      onClose={() => useAnnotationStore.setState({ target: null })}
    />
  );
}
