// The title bar's export menu: a format, the save-as dialog, then the export
// command, with the button counting the masked screenshot copies while it
// runs. The outcome is the job card's to show; the page shows only a
// failure that no job card tells, and the pictures that went out masked
// whole or were left out because they could not be read.

import { ChevronDown, Download, File, FileCode, FileText, Image, LoaderCircle, WandSparkles } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { create } from 'zustand';
import { SaveAsDialog } from '../../components/SaveAsDialog';
import { errorText, invoke, listen, type UnlistenFn } from '../../services/bridge';
import { exportPictureNote, readExportReply } from '../../services/exportReply';
import { useEditorStore } from './editorStore';
import {
  cropStepIds,
  EXPORT_FORMATS,
  EXPORT_TIP,
  exportButtonLabel,
  exportDefaultName,
  exportFilters,
  exportProgressText,
  type ExportFormat,
} from './exportRules';
import { keepMenuOpen } from './pictures';

const EXPORT_PROGRESS_EVENT = 'export://progress';
const JOB_DONE_EVENT = 'sarvik://job-done';
// The job-done event and the command's reply travel apart, so a failure's
// event may come just after the reply.
export const JOB_DONE_GRACE_MS = 500;

const ICONS: Record<ExportFormat, ReactNode> = {
  html: <FileCode size={14} />,
  docx: <FileText size={14} />,
  pdf: <File size={14} />,
  markdown: <FileCode size={14} />,
  skill: <WandSparkles size={14} />,
  txt: <FileText size={14} />,
  long: <Image size={14} />,
};

interface ExportState {
  exportFormat: ExportFormat | null;
  // The recording whose export runs: an export goes on when the page turns
  // to another recording, whose menu is then free.
  exportingId: string | null;
  exportProgress: string | null;
}

export const useExportStore = create<ExportState>()(() => ({ exportFormat: null, exportingId: null, exportProgress: null }));

async function runExport(outputPath: string) {
  const { exportFormat: format, exportingId } = useExportStore.getState();
  if (format === null || exportingId !== null) return;
  const editor = useEditorStore.getState();
  const id = editor.recordingId;
  useExportStore.setState({ exportFormat: null, exportingId: id, exportProgress: null });
  const isCurrent = () => useEditorStore.getState().recordingId === id;
  let jobDone = false;
  const listeners: UnlistenFn[] = [];
  let failure: string | null = null;
  let pictureNote: string | null = null;
  try {
    listeners.push(
      await listen<{ done: number; total: number }>(EXPORT_PROGRESS_EVENT, (p) => {
        if (isCurrent()) useExportStore.setState({ exportProgress: exportProgressText(p.done, p.total) });
      }),
      await listen<{ recording_id?: string; op?: string }>(JOB_DONE_EVENT, (p) => {
        if (p?.op === 'export' && p.recording_id === id) jobDone = true;
      }),
    );
    const reply = await invoke<unknown>('export_recording', {
      id,
      format,
      outputPath,
      cropStepIds: cropStepIds(editor.view, editor.steps),
    });
    pictureNote = exportPictureNote(readExportReply(reply));
  } catch (e) {
    failure = errorText(e);
  } finally {
    useExportStore.setState({ exportingId: null, exportProgress: null });
  }
  if (failure !== null && !jobDone) await new Promise((r) => setTimeout(r, JOB_DONE_GRACE_MS));
  for (const off of listeners) off();
  if (failure !== null && !jobDone && isCurrent()) useEditorStore.getState().showNotice('error', `导出失败: ${failure}`);
  if (pictureNote !== null && isCurrent()) useEditorStore.getState().showNotice('error', `导出完成：${pictureNote}`);
}

export function ExportMenu() {
  const open = useEditorStore((s) => s.openMenu === 'export');
  const toggleMenu = useEditorStore((s) => s.toggleMenu);
  const closeMenus = useEditorStore((s) => s.closeMenus);
  const title = useEditorStore((s) => s.recording?.title ?? '');
  const recordingId = useEditorStore((s) => s.recordingId);
  const exportFormat = useExportStore((s) => s.exportFormat);
  const exporting = useExportStore((s) => s.exportingId !== null && s.exportingId === recordingId);
  const exportProgress = useExportStore((s) => (s.exportingId === recordingId ? s.exportProgress : null));
  // A dialog opened for one recording closes with it.
  useEffect(() => () => useExportStore.setState({ exportFormat: null }), [recordingId]);
  return (
    <>
      <div className="dropdown editor-export" onMouseDown={keepMenuOpen}>
        <button
          type="button"
          className="titlebar-win-btn editor-export-btn"
          data-tip={EXPORT_TIP}
          disabled={exporting}
          onClick={() => toggleMenu('export')}
        >
          {exporting ? <LoaderCircle size={14} className="editor-spin" /> : <Download size={14} />}
          <span>{exportButtonLabel(exporting, exportProgress)}</span>
          <ChevronDown size={12} />
        </button>
        {open && (
          <div className="export-dropdown tools-dropdown" role="menu">
            {EXPORT_FORMATS.map((f) => (
              <button
                key={f.value}
                type="button"
                className="tools-dropdown-item export-dropdown-row"
                data-tip={f.tip}
                onClick={() => {
                  closeMenus();
                  useExportStore.setState({ exportFormat: f.value });
                }}
              >
                {ICONS[f.value]}
                <span>{f.label}</span>
              </button>
            ))}
          </div>
        )}
      </div>
      {exportFormat !== null && (
        <SaveAsDialog
          isOpen
          title="导出录制"
          defaultName={exportDefaultName(title, exportFormat)}
          filters={exportFilters(exportFormat)}
          onClose={() => useExportStore.setState({ exportFormat: null })}
          onSave={(path) => void runExport(path)}
        />
      )}
    </>
  );
}
