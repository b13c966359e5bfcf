// The editing controls of the title bar: undo and redo, the recording's
// title, and "另存为".

import { Copy, LoaderCircle, Redo2, Undo2 } from 'lucide-react';
import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText } from '../../services/bridge';
import { onDragRegionMouseDown } from '../../shell/TitleBar';
import { flushPendingSave, queueCommand } from './editing';
import './editing.css';
import { useEditorStore } from './editorStore';
import { runHistoryCommand, useHistoryStore } from './history';
import { keepMenuOpen } from './pictures';

export const UNDO_TIP = '撤销 Ctrl+Z\n返回上一步编辑（可连续多次）\n编辑标题/描述、删步、精简、合并都可撤销';
export const REDO_TIP = '恢复 Ctrl+Y\n重做刚被撤销的操作';
export const SAVE_AS_TIP = '另存为副本：复制一份完全相同的教程（含截图），改副本不会破坏原教程';
export const TITLE_MAX_CHARS = 30;

const ignore = () => {};

export function HistoryButtons() {
  const sizes = useEditorStore((s) => s.historySizes);
  const busy = useHistoryStore((s) => s.historyBusy);
  const button = (kind: 'undo' | 'redo') => {
    const count = kind === 'undo' ? sizes.undo : sizes.redo;
    return (
      <button
        type="button"
        className={`titlebar-win-btn editor-history-btn editor-${kind}-btn`}
        data-tip={kind === 'undo' ? UNDO_TIP : REDO_TIP}
        aria-label={kind === 'undo' ? '撤销' : '恢复'}
        disabled={busy || count === 0}
        style={{ opacity: count === 0 ? 0.55 : 1 }}
        onMouseDown={keepMenuOpen}
        onClick={() => void runHistoryCommand(kind === 'undo' ? 'edit_undo' : 'edit_redo')}
      >
        {kind === 'undo' ? busy ? <LoaderCircle size={14} className="editor-spin" /> : <Undo2 size={14} /> : <Redo2 size={14} />}
      </button>
    );
  };
  return (
    <>
      {button('undo')}
      {button('redo')}
    </>
  );
}

// The recording's title; a click turns it into a field of at most 30
// characters, committed when it loses the focus.
export function RecordingTitle() {
  const title = useEditorStore((s) => s.recording?.title ?? '');
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const input = useRef<HTMLInputElement>(null);
  // Escape ends editing without the commit that the lost focus would make.
  const cancelled = useRef(false);
  const saving = useRef(false);

  const commit = async () => {
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    if (saving.current) return;
    const trimmed = draft.trim();
    const editor = useEditorStore.getState();
    const current = editor.recording?.title ?? '';
    if (trimmed === '' || trimmed === current) {
      setEditing(false);
      return;
    }
    saving.current = true;
    try {
      await queueCommand('update_recording_title', { id: editor.recordingId, title: trimmed });
      const recording = useEditorStore.getState().recording;
      if (recording && recording.id === editor.recordingId) useEditorStore.setState({ recording: { ...recording, title: trimmed } });
      void useEditorStore.getState().refreshHistorySizes();
      setEditing(false);
    } catch (e) {
      useEditorStore.getState().showToast('error', errorText(e));
      input.current?.focus();
    } finally {
      saving.current = false;
    }
  };

  if (editing) {
    return (
      <input
        ref={input}
        className="editor-title-input"
        autoFocus
        value={draft}
        maxLength={TITLE_MAX_CHARS}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            e.currentTarget.blur();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            cancelled.current = true;
            setDraft(title);
            setEditing(false);
          }
        }}
        style={{ marginLeft: 'auto', marginRight: 12, width: 200 }}
      />
    );
  }
  return (
    <span
      className="editor-title-text"
      data-drag-region=""
      onMouseDown={(e) => onDragRegionMouseDown(e, ignore)}
      data-tip={title || 'Untitled'}
      onClick={() => {
        cancelled.current = false;
        setDraft(title);
        setEditing(true);
      }}
      style={{
        marginLeft: 'auto',
        marginRight: 12,
        minWidth: 0,
        overflow: 'hidden',
        textOverflow: 'ellipsis',
        whiteSpace: 'nowrap',
        fontSize: 13,
        fontWeight: 600,
        color: '#e6edf3',
        cursor: 'text',
      }}
    >
      {title || 'Untitled'}
    </span>
  );
}

export function SaveAsCopyButton() {
  const navigate = useNavigate();
  const saveAs = async () => {
    const editor = useEditorStore.getState();
    // The copy is made of the stored recording: text typed just before goes first.
    flushPendingSave();
    try {
      const newId = await queueCommand<string>('duplicate_recording', { id: editor.recordingId });
      useEditorStore.getState().showToast('success', '已另存为副本，正在打开副本...');
      navigate(`/editor/${newId}`);
    } catch (e) {
      useEditorStore.getState().showToast('error', `另存为失败: ${errorText(e)}`);
    }
  };
  return (
    <button type="button" className="titlebar-win-btn editor-save-as-btn" data-tip={SAVE_AS_TIP} onClick={() => void saveAs()}>
      <Copy size={14} />
      <span>另存为</span>
    </button>
  );
}
