// The rules of editing steps on the page that do not touch the page: the
// inserted step, renumbering, the selection after a deletion, free parameter
// names and the keys the editor takes.

import type { EditorStep } from './types';

// The step the page inserts at list place `place`, in the key order the
// command stores it by.
export function newStepData(place: number) {
  return {
    order_index: place,
    step_number: place + 1,
    action_type: 'click',
    title: '新步骤',
    description: '',
    tip: '',
    screenshot_path: '',
    window_title: '',
  };
}

// Places and numbers follow the list again after an insertion or deletion.
export function renumber(steps: readonly EditorStep[]): EditorStep[] {
  return steps.map((s, i) => (s.order_index === i && s.step_number === i + 1 ? s : { ...s, order_index: i, step_number: i + 1 }));
}

// The selection once `deletedId` leaves the list: unchanged unless it was the
// selected step; then the step after it, the one before it when it was the
// last, or none when it was the only one.
export function selectionAfterDelete(steps: readonly Pick<EditorStep, 'id'>[], deletedId: string, selectedId: string): string {
  if (deletedId !== selectedId) return selectedId;
  const i = steps.findIndex((s) => s.id === deletedId);
  if (i < 0) return selectedId;
  return steps[i + 1]?.id ?? steps[i - 1]?.id ?? '';
}

export const hasVariableMark = (actionType: string) => actionType === 'type' || actionType === 'paste';

// The first of param_1, param_2, … that no step marked as variable uses.
export function firstFreeParamName(steps: readonly Pick<EditorStep, 'is_variable' | 'param_name'>[]): string {
  const taken = new Set(steps.filter((s) => s.is_variable).map((s) => s.param_name));
  let n = 1;
  while (taken.has(`param_${n}`)) n++;
  return `param_${n}`;
}

export type EditorKey = 'undo' | 'redo' | 'find' | 'findReplace';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

// An element where the keys keep their text-editing meaning.
export function isTextField(target: EventTarget | null): boolean {
  const el = target as { tagName?: unknown; isContentEditable?: unknown } | null;
  if (!el) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable === true;
}

// What a key press on the window asks of the editor, or null for keys it
// leaves alone. Alt is not looked at for undo and redo.
export function editorKey(e: KeyLike): EditorKey | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  const key = e.key.toLowerCase();
  if (key === 'f' || key === 'h') {
    if (e.shiftKey || e.altKey) return null;
    return key === 'f' ? 'find' : 'findReplace';
  }
  if (key !== 'z' && key !== 'y') return null;
  if (isTextField(e.target)) return null;
  if (key === 'y' || e.shiftKey) return 'redo';
  return 'undo';
}
