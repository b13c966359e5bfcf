// Which steps show their cropped picture, and the title bar's view switch;
// stored per recording in local storage and in the database as one JSON text.

import type { EditorStep } from './types';

export type GlobalView = 'full' | 'crop';

export interface ViewState {
  stepViewCropped: Record<string, boolean>;
  globalView: GlobalView;
}

export const VIEW_STORAGE_PREFIX = 'sarvik_view_';

export const emptyViewState = (): ViewState => ({ stepViewCropped: {}, globalView: 'full' });

// The stored text: `stepViewCropped` first, then `globalView`.
export function serializeViewState(state: ViewState): string {
  return JSON.stringify({ stepViewCropped: state.stepViewCropped, globalView: state.globalView });
}

// The view state a stored text holds, or null when it is not JSON.
export function parseViewText(text: string): ViewState | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  const stepViewCropped: Record<string, boolean> = {};
  let globalView: GlobalView = 'full';
  if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const fields = parsed as { stepViewCropped?: unknown; globalView?: unknown };
    const map = fields.stepViewCropped;
    if (map && typeof map === 'object' && !Array.isArray(map)) {
      for (const [id, flag] of Object.entries(map)) stepViewCropped[id] = flag === true;
    }
    if (fields.globalView === 'crop') globalView = 'crop';
  }
  return { stepViewCropped, globalView };
}

export function isStepCropped(state: ViewState, stepId: string): boolean {
  return Object.hasOwn(state.stepViewCropped, stepId) && state.stepViewCropped[stepId] === true;
}

export interface LoadedView {
  state: ViewState;
  // A text found only in local storage, to be copied to the database.
  copyToDatabase: string | null;
}

// The view state a load ends with, from the database's text (preferred) or
// local storage's; an unreadable text keeps the state as it was.
export function resolveLoadedView(databaseText: string | null, localText: string | null, current: ViewState): LoadedView {
  const text = databaseText ?? localText;
  if (text === null) return { state: emptyViewState(), copyToDatabase: null };
  const parsed = parseViewText(text);
  if (!parsed) return { state: current, copyToDatabase: null };
  return { state: parsed, copyToDatabase: databaseText === null ? text : null };
}

// The per-step switch. When every step now shows the same view the title
// bar's switch follows it; mixed views keep its value.
export function withStepView(state: ViewState, stepId: string, cropped: boolean, stepIds: readonly string[]): ViewState {
  const stepViewCropped = { ...state.stepViewCropped, [stepId]: cropped };
  const next: ViewState = { stepViewCropped, globalView: state.globalView };
  if (stepIds.every((id) => isStepCropped(next, id))) next.globalView = 'crop';
  else if (stepIds.every((id) => !isStepCropped(next, id))) next.globalView = 'full';
  return next;
}

// The title bar's switch sets every step of the list; entries of steps no
// longer in the list go.
export function withGlobalView(view: GlobalView, stepIds: readonly string[]): ViewState {
  const stepViewCropped: Record<string, boolean> = {};
  for (const id of stepIds) stepViewCropped[id] = view === 'crop';
  return { stepViewCropped, globalView: view };
}

// The Base64 picture a step shows in its view, or null: no picture, a crop
// the user removed, or a crop that is still computing or failed.
export function stepPicture(
  step: Pick<EditorStep, 'id' | 'screenshot_base64'>,
  view: ViewState,
  hiddenCrops: Readonly<Record<string, boolean>>,
  cropCache: Readonly<Record<string, string>>,
): string | null {
  if (!step.screenshot_base64) return null;
  if (!isStepCropped(view, step.id)) return step.screenshot_base64;
  if (hiddenCrops[step.id]) return null;
  return Object.hasOwn(cropCache, step.id) && cropCache[step.id] ? cropCache[step.id] : null;
}

// What a step's crop is computed from. Two lists are the same key when every
// step has the same inputs in the same place.
export type CropInputs = readonly unknown[];

export function cropInputs(steps: readonly EditorStep[]): CropInputs {
  const key: unknown[] = [];
  for (const s of steps) key.push(s.id, s.screenshot_base64, s.x, s.y, s.crop_w, s.crop_h, s.action_type);
  return key;
}

export function sameCropInputs(a: CropInputs, b: CropInputs): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}
