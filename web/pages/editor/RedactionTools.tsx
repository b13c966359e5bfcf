// The editor's redaction tools: text redaction and the screenshot scan from
// the tools menu, the scan's progress strip and the result dialog both end
// with. Their rules are in redaction.ts.

import { LoaderCircle, ScanSearch, Settings, ShieldCheck } from 'lucide-react';
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import { create } from 'zustand';
import { errorText, invoke, listen, listenWhileMounted, type UnlistenFn } from '../../services/bridge';
import { useEditorStore } from './editorStore';
import {
  emptyProgress,
  masterSwitchOff,
  REDACTION_OFF_TEXT,
  scanMode,
  scanOutcome,
  scanPercent,
  ScanSession,
  scanStripText,
  textReport,
  type RedactionConfigReply,
  type RedactionReport,
  type ScanProgress,
  type ScanResult,
  type TextRedactionReply,
} from './redaction';
import './tools.css';
import { ToolsMenuItem, type ToolsRowProps } from './ToolsMenuItem';

export const TEXT_REDACTION_TIP = '文本脱敏\n把步骤文字里的手机号、身份证、邮箱、银行卡等换成占位符（截图不变）';
export const SCAN_TIP = '扫描截图脱敏\n用 OCR 找出截图画面里的敏感信息并打码，比「文本脱敏」更彻底，也更慢';
export const SETTINGS_TIP = '脱敏设置\n选择检测哪些类别的敏感信息（身份证/手机号/邮箱…），以及自定义正则规则';
export const CANCEL_SCAN_TIP = '停止扫描，已处理的部分会保留';

const SCAN_PROGRESS_EVENT = 'scan_redact_progress';
const SCAN_DONE_EVENT = 'scan_redact_done';
const JOB_DONE_EVENT = 'sarvik://job-done';

interface RedactionState {
  textRedacting: boolean;
  scanning: boolean;
  scanProgress: ScanProgress;
  redactionReport: RedactionReport | null;
}

const idle = (): RedactionState => ({ textRedacting: false, scanning: false, scanProgress: emptyProgress(), redactionReport: null });

export const useRedactionStore = create<RedactionState>()(() => idle());

// The scan of the page being shown; a new visit starts a new one, so that
// the endings of a scan started on a page since left are not taken.
let session = new ScanSession();

async function readConfig(): Promise<RedactionConfigReply | null> {
  try {
    return (await invoke<RedactionConfigReply>('get_redaction_config')) ?? null;
  } catch {
    return null;
  }
}

// The recording's new steps and their crops; a failed reload leaves no list
// for the report's labels.
async function reloadQuietly() {
  const editor = useEditorStore.getState();
  try {
    const steps = await editor.reloadRecording();
    await editor.recomputeCrops(steps);
  } catch {
    // the report then names steps by their index
  }
}

export async function runTextRedaction() {
  const editor = useEditorStore.getState();
  if (masterSwitchOff(await readConfig())) {
    editor.showToast('error', REDACTION_OFF_TEXT);
    return;
  }
  const mine = session;
  useRedactionStore.setState({ textRedacting: true });
  try {
    const reply = await invoke<TextRedactionReply>('redact_recording_text', { recordingId: editor.recordingId });
    const steps = await editor.reloadRecording();
    await editor.recomputeCrops(steps);
    await editor.refreshHistorySizes();
    if (mine !== session) return;
    const report = textReport(reply, steps);
    if (report) useRedactionStore.setState({ redactionReport: report });
    else editor.showToast('success', '未检测到敏感信息');
  } catch (e) {
    if (mine === session) editor.showToast('error', `隐私脱敏失败: ${errorText(e)}`);
  } finally {
    if (mine === session) useRedactionStore.setState({ textRedacting: false });
  }
}

async function finishScan(result: ScanResult, mine: ScanSession) {
  useRedactionStore.setState({ scanning: false, scanProgress: emptyProgress() });
  await reloadQuietly();
  if (mine !== session) return;
  const { notices, report } = scanOutcome(result, useEditorStore.getState().steps);
  for (const n of notices) useEditorStore.getState().showNotice(n.type, n.message);
  if (report) useRedactionStore.setState({ redactionReport: report });
}

export async function runScan() {
  const editor = useEditorStore.getState();
  if (editor.steps.length === 0) return;
  if (masterSwitchOff(await readConfig())) {
    editor.showNotice('error', REDACTION_OFF_TEXT);
    return;
  }
  const mine = session;
  if (mine.isRunning) return;
  editor.clearNotice();
  mine.start();
  useRedactionStore.setState({ scanning: true, scanProgress: emptyProgress() });
  let unlisten: UnlistenFn | null = null;
  try {
    unlisten = await listen<ScanProgress>(SCAN_PROGRESS_EVENT, (p) => {
      if (mine === session && mine.isRunning) useRedactionStore.setState({ scanProgress: { done: p.done, total: p.total, currentStepId: p.currentStepId } });
    });
    const mode = scanMode(await readConfig());
    const result = await invoke<ScanResult>('scan_redact_screenshots', { recordingId: editor.recordingId, mode });
    if (mine === session && mine.take()) await finishScan(result, mine);
  } catch (e) {
    if (mine === session) {
      mine.fail();
      useRedactionStore.setState({ scanning: false, scanProgress: emptyProgress() });
      editor.showNotice('error', `扫描截图失败: ${errorText(e)}`);
    }
  } finally {
    unlisten?.();
  }
}

export async function cancelScan() {
  try {
    await invoke('cancel_scan_redact');
  } catch (e) {
    console.error('cancel scan failed:', e);
  }
}

export function TextRedactionRow({ close }: ToolsRowProps) {
  const busy = useRedactionStore((s) => s.textRedacting);
  return (
    <ToolsMenuItem
      close={close}
      icon={busy ? <LoaderCircle size={14} className="editor-spin" /> : <ShieldCheck size={14} />}
      label={busy ? '脱敏中...' : '文本脱敏'}
      tip={TEXT_REDACTION_TIP}
      disabled={busy}
      onClick={() => void runTextRedaction()}
    />
  );
}

export function ScanRedactionRow({ close }: ToolsRowProps) {
  const busy = useRedactionStore((s) => s.scanning);
  const noSteps = useEditorStore((s) => s.steps.length === 0);
  return (
    <ToolsMenuItem
      close={close}
      icon={busy ? <LoaderCircle size={14} className="editor-spin" /> : <ScanSearch size={14} />}
      label={busy ? '扫描中...' : '扫描脱敏'}
      tip={SCAN_TIP}
      disabled={busy || noSteps}
      dimmed={noSteps}
      onClick={() => void runScan()}
    />
  );
}

export function RedactionSettingsRow({ close }: ToolsRowProps) {
  const navigate = useNavigate();
  return <ToolsMenuItem close={close} icon={<Settings size={14} />} label="脱敏设置…" tip={SETTINGS_TIP} onClick={() => navigate('/settings#redaction')} />;
}

function ScanStrip() {
  const progress = useRedactionStore((s) => s.scanProgress);
  const percent = scanPercent(progress);
  return (
    <div className="scan-strip" role="status">
      <span className="scan-strip-spinner" />
      <div className="scan-strip-body">
        <span className="scan-strip-text">{scanStripText(progress)}</span>
        <div className="scan-strip-bar">
          <div className="scan-strip-fill" style={{ width: `${percent ?? 0}%` }} />
        </div>
      </div>
      <button type="button" className="scan-strip-cancel" data-tip={CANCEL_SCAN_TIP} onClick={() => void cancelScan()}>
        取消
      </button>
    </div>
  );
}

function ReportDialog({ report }: { report: RedactionReport }) {
  const close = () => useRedactionStore.setState({ redactionReport: null });
  return (
    <div className="redaction-report-overlay">
      <div className="redaction-report" role="dialog" aria-label={report.title} onMouseDown={(e) => e.stopPropagation()}>
        <button type="button" className="redaction-report-close" data-tip="关闭" onClick={close}>
          ✕
        </button>
        <h3 className="redaction-report-title">
          <ShieldCheck size={18} />
          <span>{report.title}</span>
        </h3>
        <p className="redaction-report-intro">以下步骤已被脱敏处理（改错了可点 ↶ 撤销）：</p>
        <ul className="redaction-report-lines">
          {report.lines.map((line, i) => (
            <li key={i} title={line}>
              {line}
            </li>
          ))}
        </ul>
        <div className="redaction-report-actions">
          <button type="button" className="btn btn-primary" onClick={close}>
            知道了
          </button>
        </div>
      </div>
    </div>
  );
}

// Mounted while the page shows one recording: hears the scan's endings and
// draws the strip and the dialog.
export function RedactionHost() {
  const recordingId = useEditorStore((s) => s.recordingId);
  const scanning = useRedactionStore((s) => s.scanning);
  const report = useRedactionStore((s) => s.redactionReport);

  useEffect(() => {
    const mine = new ScanSession();
    session = mine;
    useRedactionStore.setState(idle());
    const offDone = listenWhileMounted<ScanResult>(SCAN_DONE_EVENT, (result) => {
      if (mine === session && mine.take()) void finishScan(result, mine);
    });
    const offJobDone = listenWhileMounted<{ recording_id?: string; op?: string }>(JOB_DONE_EVENT, (payload) => {
      if (payload?.op !== 'scan_redact' || payload.recording_id !== recordingId) return;
      if (mine === session && mine.foreignJobDone()) void reloadQuietly();
    });
    return () => {
      offDone();
      offJobDone();
      if (session === mine) session = new ScanSession();
      useRedactionStore.setState(idle());
    };
  }, [recordingId]);

  return createPortal(
    <>
      {scanning && <ScanStrip />}
      {report && <ReportDialog report={report} />}
    </>,
    document.body,
  );
}
