// Undo and redo of the stored changes, the find and replace panel's state
// and actions, and the keys the editor listens to on the whole window.

import { useEffect } from 'react';
import { create } from 'zustand';
import { errorText } from '../../services/bridge';
import { dropPendingSave, flushPendingSave, queueCommand, refillFields } from './editing';
import { useEditorStore } from './editorStore';
import { replaceIgnoreCase, stepMatch } from './findReplace';
import { editorKey } from './stepRules';

interface HistoryState {
  historyBusy: boolean;
  findOpen: boolean;
  replaceShown: boolean;
  findInput: string;
  searchTerm: string;
  replaceInput: string;
  matchIndex: number;
  replacing: boolean;
  // Bumped on every opening, so the panel selects its field's text again.
  openCount: number;
}

const initialState = (): HistoryState => ({
  historyBusy: false,
  findOpen: false,
  replaceShown: false,
  findInput: '',
  searchTerm: '',
  replaceInput: '',
  matchIndex: 0,
  replacing: false,
  openCount: 0,
});

export const useHistoryStore = create<HistoryState>()(() => initialState());

export const resetHistoryState = () => useHistoryStore.setState(initialState());

export type HistoryCommand = 'edit_undo' | 'edit_redo';

export async function runHistoryCommand(command: HistoryCommand) {
  if (useHistoryStore.getState().historyBusy) return;
  useHistoryStore.setState({ historyBusy: true });
  // An undo restores the stored state; text typed since the last save goes.
  dropPendingSave();
  const editor = useEditorStore.getState();
  try {
    const count = await queueCommand<number>(command, { recordingId: editor.recordingId });
    const steps = await editor.reloadRecording();
    refillFields(true);
    void useEditorStore.getState().recomputeCrops(steps);
    editor.showToast('success', command === 'edit_undo' ? `已撤销，恢复到 ${count} 个步骤` : `已恢复，${count} 个步骤`);
  } catch (e) {
    editor.showToast('error', errorText(e));
  } finally {
    useHistoryStore.setState({ historyBusy: false });
    void useEditorStore.getState().refreshHistorySizes();
  }
}

export const FIND_SELECT_DELAY_MS = 30;
export const SELECTION_TERM_CHARS = 80;

// Opens the panel; a text selected on the page becomes the term, searched.
export function openFindPanel(replacing: boolean, selectedText: string) {
  const selection = Array.from(selectedText.trim()).slice(0, SELECTION_TERM_CHARS).join('');
  useHistoryStore.setState((s) => ({
    ...(selection !== '' ? { findInput: selection, searchTerm: selection } : {}),
    replaceShown: replacing,
    findOpen: true,
    matchIndex: 0,
    openCount: s.openCount + 1,
  }));
}

export const closeFindPanel = () => useHistoryStore.setState({ findOpen: false });

// Enter in the find field: a changed text is a new search, otherwise the
// next (or, with Shift, the previous) match.
export function searchOrMove(backwards: boolean, count: number) {
  const { findInput, searchTerm, matchIndex } = useHistoryStore.getState();
  if (findInput.trim() !== searchTerm.trim()) {
    useHistoryStore.setState({ searchTerm: findInput, matchIndex: 0 });
  } else if (count > 0) {
    moveMatch(backwards ? -1 : 1, count, matchIndex);
  }
}

export function moveMatch(direction: 1 | -1, count: number, matchIndex = useHistoryStore.getState().matchIndex) {
  useHistoryStore.setState({ matchIndex: stepMatch(matchIndex, count, direction) });
}

export async function replaceAll() {
  const { findInput: search, replaceInput: replace, replacing } = useHistoryStore.getState();
  const editor = useEditorStore.getState();
  if (search.trim() === '') {
    editor.showToast('error', '请先输入查找内容');
    return;
  }
  if (replacing) return;
  useHistoryStore.setState({ replacing: true });
  // Text typed just before is stored first, or its timer would later write
  // the unreplaced text over the replacement.
  flushPendingSave();
  const recordingId = editor.recordingId;
  try {
    const reply = await queueCommand<{ changedSteps: number; replaced: number }>('replace_in_steps', { recordingId, search, replace });
    const now = useEditorStore.getState();
    if (now.recordingId !== recordingId) return;
    if (!reply || !reply.replaced) {
      now.showToast('error', '没有找到可替换的内容');
    } else {
      now.setSteps(
        now.steps.map((s) => {
          const title = replaceIgnoreCase(s.title ?? '', search, replace);
          const description = replaceIgnoreCase(s.description ?? '', search, replace);
          return title.count || description.count ? { ...s, title: title.text, description: description.text } : s;
        }),
      );
      refillFields(true);
      now.showToast('success', `已替换 ${reply.replaced} 处（${reply.changedSteps} 个步骤），Ctrl+Z 可整体撤销`);
      void now.refreshHistorySizes();
    }
  } catch (e) {
    useEditorStore.getState().showToast('error', errorText(e));
  } finally {
    useHistoryStore.setState({ replacing: false });
  }
}

// The editor's keys on the whole window, while the page is shown.
export function useEditorKeys() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = editorKey(e);
      if (!action) return;
      e.preventDefault();
      if (action === 'undo') void runHistoryCommand('edit_undo');
      else if (action === 'redo') void runHistoryCommand('edit_redo');
      else openFindPanel(action === 'findReplace', window.getSelection()?.toString() ?? '');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
