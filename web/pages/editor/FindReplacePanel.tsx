// The find and replace panel over the titles and descriptions of all steps.

import { useEffect, useMemo, useRef } from 'react';
import './editing.css';
import { scrollRowIntoView } from './editing';
import { useEditorStore } from './editorStore';
import { counterText, findMatches, highlightPieces, lowerTerm, occurrences, type Match } from './findReplace';
import { closeFindPanel, FIND_SELECT_DELAY_MS, moveMatch, replaceAll, searchOrMove, useHistoryStore } from './history';

export const FIND_PLACEHOLDER = '查找步骤标题 / 描述…';
export const REPLACE_PLACEHOLDER = '替换为（留空 = 删除该内容）';
export const FIND_HELP =
  '输入后按 Enter 搜索 · 再按 Enter/Shift+Enter 上下切换 · Esc 关闭；替换作用于所有步骤的标题与描述（不分大小写），Ctrl+Z 可整体撤销';
export const SHOW_MATCH_DELAY_MS = 60;

// The lowered term the step rows highlight, or the empty text while the
// panel is closed.
export function useHighlightTerm(): string {
  const open = useHistoryStore((s) => s.findOpen);
  const term = useHistoryStore((s) => s.searchTerm);
  return useMemo(() => (open ? lowerTerm(term) : ''), [open, term]);
}

// A text with every occurrence of the term in a highlight mark, built from
// text pieces (never from markup).
export function Highlighted({ text, term }: { text: string; term: string }) {
  if (term === '') return <>{text}</>;
  return (
    <>
      {highlightPieces(text, term).map((p, i) =>
        p.hit ? (
          <mark key={i} className="find-hit">
            {p.text}
          </mark>
        ) : (
          p.text
        ),
      )}
    </>
  );
}

// The match list, kept as the same array while its content stays the same:
// a saved text that changes nothing of it does not move the current match.
function useMatches(): Match[] {
  const steps = useEditorStore((s) => s.steps);
  const open = useHistoryStore((s) => s.findOpen);
  const term = useHistoryStore((s) => s.searchTerm);
  const last = useRef<Match[]>([]);
  return useMemo(() => {
    const next = open ? findMatches(steps, term) : [];
    const prev = last.current;
    if (next.length === prev.length && next.every((m, i) => m.stepId === prev[i].stepId && m.field === prev[i].field)) return prev;
    last.current = next;
    return next;
  }, [open, steps, term]);
}

// Selects the current match's step, then scrolls its row into view and
// selects the occurrence in the detail's field.
function useShowCurrentMatch(matches: Match[]) {
  const open = useHistoryStore((s) => s.findOpen);
  const matchIndex = useHistoryStore((s) => s.matchIndex);
  useEffect(() => {
    if (!open || matches.length === 0) return;
    const match = matches[Math.min(matchIndex, matches.length - 1)];
    useEditorStore.getState().selectStep(match.stepId);
    const timer = setTimeout(() => {
      scrollRowIntoView(match.stepId);
      const step = useEditorStore.getState().steps.find((s) => s.id === match.stepId);
      const text = step ? (step[match.field] ?? '') : '';
      const first = occurrences(text, lowerTerm(useHistoryStore.getState().searchTerm), 1)[0];
      const field = document.querySelector<HTMLInputElement | HTMLTextAreaElement>(
        match.field === 'title' ? '.step-field-title' : '.step-field-description',
      );
      if (first && field) field.setSelectionRange(first.start, first.end);
    }, SHOW_MATCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, matches, matchIndex]);
}

export function FindReplacePanel() {
  const open = useHistoryStore((s) => s.findOpen);
  const replaceShown = useHistoryStore((s) => s.replaceShown);
  const findInput = useHistoryStore((s) => s.findInput);
  const searchTerm = useHistoryStore((s) => s.searchTerm);
  const replaceInput = useHistoryStore((s) => s.replaceInput);
  const matchIndex = useHistoryStore((s) => s.matchIndex);
  const replacing = useHistoryStore((s) => s.replacing);
  const openCount = useHistoryStore((s) => s.openCount);
  const matches = useMatches();
  useShowCurrentMatch(matches);
  const findField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    findField.current?.focus();
    // Selected once the field is shown; a field the user has already left
    // (for the replace field) keeps its place.
    const timer = setTimeout(() => {
      const field = findField.current;
      if (field && document.activeElement === field) field.select();
    }, FIND_SELECT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, openCount]);

  if (!open) return null;
  const counter = counterText(searchTerm, matchIndex, matches.length);
  const onFieldKey = (e: React.KeyboardEvent, enter: () => void) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      enter();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeFindPanel();
    }
  };
  return (
    <div className="find-replace-panel" role="search">
      <div className="find-replace-row">
        <input
          ref={findField}
          className="find-replace-input find-input"
          placeholder={FIND_PLACEHOLDER}
          value={findInput}
          onChange={(e) => useHistoryStore.setState({ findInput: e.target.value })}
          onKeyDown={(e) => onFieldKey(e, () => searchOrMove(e.shiftKey, matches.length))}
        />
        <span className={`find-replace-counter${counter.kind === 'none' ? ' find-replace-counter-none' : ''}`}>{counter.text}</span>
        <button type="button" className="find-replace-btn" data-tip="上一个 (Shift+Enter)" onClick={() => moveMatch(-1, matches.length)}>
          ↑
        </button>
        <button type="button" className="find-replace-btn" data-tip="下一个 (Enter)" onClick={() => moveMatch(1, matches.length)}>
          ↓
        </button>
        <button type="button" className="find-replace-btn" data-tip="关闭 (Esc)" onClick={closeFindPanel}>
          ×
        </button>
      </div>
      {replaceShown && (
        <div className="find-replace-row">
          <input
            className="find-replace-input replace-input"
            placeholder={REPLACE_PLACEHOLDER}
            value={replaceInput}
            onChange={(e) => useHistoryStore.setState({ replaceInput: e.target.value })}
            onKeyDown={(e) => onFieldKey(e, () => void replaceAll())}
          />
          <button type="button" className="find-replace-all" disabled={replacing} onClick={() => void replaceAll()}>
            全部替换
          </button>
        </div>
      )}
      <div className="find-replace-help">{FIND_HELP}</div>
    </div>
  );
}
