// Editing the open recording: the detail's fields and their automatic save,
// the variable mark, inserting and deleting steps, and the queue every
// changing command of the page goes through.

import { create } from 'zustand';
import { errorText, invoke } from '../../services/bridge';
import { useEditorStore } from './editorStore';
import { firstFreeParamName, newStepData, renumber, selectionAfterDelete } from './stepRules';
import type { EditorStep } from './types';

// Requests on separate connections can reach the native side out of order
// (an insert overtaking the delete before it), so the page's changing
// commands go out one at a time, each once the previous one answered. The
// queue is the module's, not the page's: a save sent while leaving still goes.
let tail: Promise<unknown> = Promise.resolve();
export function queueCommand<T = unknown>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const run = tail.then(() => invoke<T>(cmd, args));
  tail = run.catch(() => {});
  return run;
}

export const AUTO_SAVE_MS = 800;
export const SAVED_MARK_MS = 1_500;

export interface Fields {
  title: string;
  description: string;
  variable: boolean;
  paramName: string;
}

interface EditingState {
  // The step the fields were last filled from, and the values they got.
  fieldsStepId: string;
  fields: Fields;
  filled: Fields;
  tipOpen: boolean;
  autoSavedMark: boolean;
  deleteConfirmStepId: string | null;
}

const emptyFields = (): Fields => ({ title: '', description: '', variable: false, paramName: '' });

const initialState = (): EditingState => ({
  fieldsStepId: '',
  fields: emptyFields(),
  filled: emptyFields(),
  tipOpen: false,
  autoSavedMark: false,
  deleteConfirmStepId: null,
});

export const useEditingStore = create<EditingState>()(() => initialState());

const fieldsOf = (step: EditorStep): Fields => ({
  title: step.title ?? '',
  description: step.description ?? '',
  variable: Boolean(step.is_variable),
  paramName: step.param_name ?? '',
});

// Fills the fields from the selected step. A forced fill (another step, an
// undo, a replacement) takes every value; otherwise a field the user changed
// since the last fill keeps its text, so that typing while a save is on its
// way survives the save's answer; its own timer saves it.
export function refillFields(force: boolean) {
  const { steps, selectedStepId } = useEditorStore.getState();
  const step = steps.find((s) => s.id === selectedStepId);
  const from = step ? fieldsOf(step) : emptyFields();
  const s = useEditingStore.getState();
  if (force || s.fieldsStepId !== selectedStepId) {
    useEditingStore.setState({ fieldsStepId: selectedStepId, fields: from, filled: from, tipOpen: false });
    return;
  }
  const fields = { ...from };
  for (const key of Object.keys(fields) as (keyof Fields)[]) {
    if (s.fields[key] !== s.filled[key]) (fields as Record<keyof Fields, unknown>)[key] = s.fields[key];
  }
  useEditingStore.setState({ fields, filled: from, tipOpen: false });
}

// Counts the page's visits, so that an answer arriving after the page was
// left or turned to another recording touches nothing.
let visit = 0;
export const currentVisit = () => visit;
const sameVisit = (v: number, recordingId: string) => v === visit && useEditorStore.getState().recordingId === recordingId;

const refreshSizes = () => void useEditorStore.getState().refreshHistorySizes();

// ---- the automatic save ----

interface PendingSave {
  timer: ReturnType<typeof setTimeout>;
  stepId: string;
  args: Record<string, unknown>;
}
let pending: PendingSave | null = null;
let markTimer: ReturnType<typeof setTimeout> | null = null;

function hideSavedMark() {
  if (markTimer !== null) clearTimeout(markTimer);
  markTimer = null;
  if (useEditingStore.getState().autoSavedMark) useEditingStore.setState({ autoSavedMark: false });
}

function showSavedMark() {
  hideSavedMark();
  useEditingStore.setState({ autoSavedMark: true });
  markTimer = setTimeout(() => {
    markTimer = null;
    useEditingStore.setState({ autoSavedMark: false });
  }, SAVED_MARK_MS);
}

// Updates a step of the list where it still is (the page may have been left
// and opened again in the meantime: the answer then belongs to the new load).
function updateStep(stepId: string, change: Partial<EditorStep>): boolean {
  const { steps, setSteps } = useEditorStore.getState();
  const i = steps.findIndex((s) => s.id === stepId);
  if (i < 0) return false;
  const next = steps.slice();
  next[i] = { ...steps[i], ...change };
  setSteps(next);
  return true;
}

async function sendSave(save: PendingSave) {
  try {
    await queueCommand('update_step', save.args);
    const saved = updateStep(save.stepId, { title: save.args.title as string, description: save.args.description as string });
    if (saved) {
      showSavedMark();
      refreshSizes();
    }
  } catch (e) {
    console.error('Auto-save failed:', e);
  }
}

export function dropPendingSave() {
  if (pending) clearTimeout(pending.timer);
  pending = null;
}

// Sends the pending save now instead of dropping it: another step is being
// selected, or the page is being left (its back button promises that the
// changes are saved).
export function flushPendingSave() {
  const save = pending;
  if (!save) return;
  clearTimeout(save.timer);
  pending = null;
  void sendSave(save);
}

function scheduleSave(step: EditorStep, title: string, description: string) {
  hideSavedMark();
  dropPendingSave();
  const save: PendingSave = {
    stepId: step.id,
    args: { stepId: step.id, title, description, actionType: step.action_type, tip: step.tip ?? '' },
    timer: setTimeout(() => {
      if (pending === save) pending = null;
      void sendSave(save);
    }, AUTO_SAVE_MS),
  };
  pending = save;
}

const selectedStep = () => {
  const { steps, selectedStepId } = useEditorStore.getState();
  return steps.find((s) => s.id === selectedStepId) ?? null;
};

export function changeText(key: 'title' | 'description', value: string) {
  const step = selectedStep();
  const fields = { ...useEditingStore.getState().fields, [key]: value };
  useEditingStore.setState({ fields });
  if (step && (fields.title !== step.title || fields.description !== step.description)) {
    scheduleSave(step, fields.title, fields.description);
  }
}

// ---- the variable mark ----

async function saveVariableMark(step: EditorStep, variable: boolean, paramName: string) {
  const { title, description } = useEditingStore.getState().fields;
  const args = {
    stepId: step.id,
    title,
    description,
    actionType: step.action_type,
    tip: step.tip ?? '',
    isVariable: variable,
    paramName,
  };
  try {
    await queueCommand('update_step', args);
    if (updateStep(step.id, { title, description, is_variable: variable, param_name: paramName })) refreshSizes();
  } catch (e) {
    console.error('Save variable mark failed:', e);
  }
}

export function toggleVariable() {
  const step = selectedStep();
  if (!step) return;
  const { fields } = useEditingStore.getState();
  const variable = !fields.variable;
  let paramName = fields.paramName.trim();
  if (variable && paramName === '') paramName = firstFreeParamName(useEditorStore.getState().steps);
  useEditingStore.setState({ fields: { ...fields, variable, paramName } });
  void saveVariableMark(step, variable, paramName);
}

export function changeParamName(value: string) {
  useEditingStore.setState((s) => ({ fields: { ...s.fields, paramName: value } }));
}

export function commitParamName() {
  const step = selectedStep();
  if (!step) return;
  const { fields } = useEditingStore.getState();
  const name = fields.paramName.trim();
  if (name === fields.paramName && name === (step.param_name ?? '')) return;
  useEditingStore.setState({ fields: { ...fields, paramName: name } });
  void saveVariableMark(step, true, name);
}

export const toggleTip = () => useEditingStore.setState((s) => ({ tipOpen: !s.tipOpen }));

// ---- inserting and deleting steps ----

export const SCROLL_AFTER_INSERT_MS = 50;

export const scrollRowIntoView = (stepId: string) =>
  document.getElementById(`step-item-${stepId}`)?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });

export async function insertStep(place: number) {
  const recordingId = useEditorStore.getState().recordingId;
  const v = visit;
  try {
    const step = await queueCommand<EditorStep>('add_step', { recordingId, orderIndex: place, stepData: newStepData(place) });
    if (!sameVisit(v, recordingId)) return;
    const steps = useEditorStore.getState().steps.slice();
    steps.splice(place, 0, step);
    useEditorStore.setState({ steps: renumber(steps), selectedStepId: step.id });
    refreshSizes();
    setTimeout(() => scrollRowIntoView(step.id), SCROLL_AFTER_INSERT_MS);
  } catch (e) {
    console.error('Add step failed:', e);
  }
}

export const openDeleteCard = (stepId: string) => useEditingStore.setState({ deleteConfirmStepId: stepId });
export const closeDeleteCard = () => useEditingStore.setState({ deleteConfirmStepId: null });

// A change the page showed before its answer that then failed: the error
// toast, and the stored state back on the page.
export async function restoreAfterFailure(prefix: string, error: unknown, v: number, recordingId: string) {
  if (!sameVisit(v, recordingId)) return;
  const store = useEditorStore.getState();
  store.showToast('error', prefix + errorText(error));
  try {
    const steps = await store.reloadRecording();
    void useEditorStore.getState().recomputeCrops(steps);
  } catch (e) {
    console.error('Reload failed:', e);
  }
  refreshSizes();
}

export function deleteStep(stepId: string) {
  const { steps, selectedStepId, recordingId } = useEditorStore.getState();
  const v = visit;
  if (pending?.stepId === stepId) dropPendingSave();
  queueCommand('delete_step', { stepId }).then(
    () => sameVisit(v, recordingId) && refreshSizes(),
    (e) => {
      console.error('Delete step failed:', e);
      void restoreAfterFailure('删除步骤失败: ', e, v, recordingId);
    },
  );
  useEditorStore.setState({
    steps: renumber(steps.filter((s) => s.id !== stepId)),
    selectedStepId: selectionAfterDelete(steps, stepId, selectedStepId),
  });
  closeDeleteCard();
}

// Sets up the page's editing state and returns what ends it. A pending save
// is sent, not dropped, when the page is left.
export function beginEditing(): () => void {
  visit++;
  dropPendingSave();
  hideSavedMark();
  useEditingStore.setState(initialState());
  const unsubscribe = useEditorStore.subscribe((s, prev) => {
    if (s.selectedStepId !== prev.selectedStepId) {
      flushPendingSave();
      refillFields(true);
    } else if (s.steps !== prev.steps) {
      refillFields(false);
    }
  });
  refillFields(true);
  return () => {
    flushPendingSave();
    unsubscribe();
    hideSavedMark();
    visit++;
    useEditingStore.setState(initialState());
  };
}
