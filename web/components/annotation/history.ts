// The dialog's undo history: mark lists and the index of the one shown. At
// most 20 states are kept; a new state drops the redo side.

import { HISTORY_LIMIT, type Annotation } from './model';

export interface MarkHistory {
  states: readonly (readonly Annotation[])[];
  index: number;
}

export const startHistory = (marks: readonly Annotation[]): MarkHistory => ({ states: [marks], index: 0 });

export function recordState(h: MarkHistory, marks: readonly Annotation[]): MarkHistory {
  const states = [...h.states.slice(0, h.index + 1), marks];
  while (states.length > HISTORY_LIMIT) states.shift();
  return { states, index: Math.min(h.index + 1, HISTORY_LIMIT - 1) };
}

export const canUndo = (h: MarkHistory) => h.index > 0;
export const canRedo = (h: MarkHistory) => h.index < h.states.length - 1;

export const undoState = (h: MarkHistory): MarkHistory => (canUndo(h) ? { ...h, index: h.index - 1 } : h);
export const redoState = (h: MarkHistory): MarkHistory => (canRedo(h) ? { ...h, index: h.index + 1 } : h);

export const shownMarks = (h: MarkHistory) => h.states[h.index];
