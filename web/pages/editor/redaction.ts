// The rules of the editor's redaction tools, apart from their drawing: the
// report lines, the scan strip's percentage, the order in which a scan's
// outcome is told, and which of a scan's endings this page takes.

import type { NoticeType } from '../../shell/notice';
import type { EditorStep } from './types';

export const REDACTION_OFF_TEXT = '脱敏功能未开启：请到 设置 → 脱敏 打开「脱敏功能」';

export interface RedactionConfigReply {
  redact_before_export?: unknown;
  mode?: unknown;
}

export interface TextRedactionReply {
  changed: number;
  droppedTranslations: number;
  changedIndices?: number[] | null;
}

export interface ScanProgress {
  done: number;
  total: number;
  currentStepId: string;
}

export interface ScanResult {
  total: number;
  processed: number;
  redactedCount: number;
  failedCount: number;
  cancelled: boolean;
  redactedSteps?: number[] | null;
}

export interface RedactionReport {
  title: string;
  lines: string[];
}

export const emptyProgress = (): ScanProgress => ({ done: 0, total: 0, currentStepId: '' });

// A tool is refused only when the configuration answered and its master
// switch is off; a failed question lets the service decide.
export const masterSwitchOff = (config: RedactionConfigReply | null) => config !== null && config.redact_before_export === false;

export const scanMode = (config: RedactionConfigReply | null): 'block' | 'blur' => (config?.mode === 'block' ? 'block' : 'blur');

// One line per order_index: the step's place in the list and its title, or
// the index itself when the step is not in the list.
export function stepLabels(indices: readonly number[], steps: readonly Pick<EditorStep, 'order_index' | 'title'>[]): string[] {
  return indices.map((v) => {
    const p = steps.findIndex((s) => s.order_index === v);
    return p >= 0 ? `第 ${p + 1} 步 · ${steps[p].title ?? ''}` : `步骤 ${v + 1}`;
  });
}

// The dialog of a text redaction, or null when nothing changed.
export function textReport(reply: TextRedactionReply, steps: readonly Pick<EditorStep, 'order_index' | 'title'>[]): RedactionReport | null {
  if (!(reply.changed > 0)) return null;
  const indices = reply.changedIndices ?? [];
  const lines = indices.length > 0 ? stepLabels(indices, steps) : [`共 ${reply.changed} 个步骤的文本被脱敏`];
  if (reply.droppedTranslations > 0) lines.push(`另有 ${reply.droppedTranslations} 条含敏感信息的旧译文已作废（导出时回退已脱敏原文）`);
  return { title: '文本脱敏完成', lines };
}

// The strip's filled share in percent, or null while the total is unknown.
export function scanPercent(progress: Pick<ScanProgress, 'done' | 'total'>): number | null {
  if (!(progress.total > 0)) return null;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

export function scanStripText(progress: Pick<ScanProgress, 'done' | 'total'>): string {
  const percent = scanPercent(progress);
  return percent === null ? '正在扫描脱敏...' : `正在扫描脱敏 ${percent}%`;
}

export interface ScanOutcome {
  notices: { type: NoticeType; message: string }[];
  report: RedactionReport | null;
}

// What the end of a scan tells the user: the first case that applies.
export function scanOutcome(result: ScanResult, steps: readonly Pick<EditorStep, 'order_index' | 'title'>[]): ScanOutcome {
  const notice = (type: NoticeType, message: string): ScanOutcome => ({ notices: [{ type, message }], report: null });
  if (result.cancelled) return notice('success', '扫描已取消');
  if (result.total === 0) return notice('success', '没有可扫描的截图');
  if (result.failedCount > 0 && result.redactedCount === 0) return notice('error', '扫描完成，未检测到敏感信息');
  if (result.redactedCount > 0) {
    const indices = result.redactedSteps ?? [];
    const lines = indices.length > 0 ? stepLabels(indices, steps) : [`共 ${result.redactedCount} 张截图中的敏感区域被遮盖`];
    return {
      notices: result.failedCount > 0 ? [{ type: 'error', message: `部分截图识别失败（${result.failedCount} 张已跳过）` }] : [],
      report: { title: '截图扫描脱敏完成', lines },
    };
  }
  return notice('success', '未检测到敏感信息');
}

// Which ending of a scan this page acts on. The done event names no
// recording, so only one arriving while this page's scan runs is taken; the
// command's reply carries the same result and may arrive before or after
// it, and whichever comes first is told, once. A job-done for this
// recording that is not this page's own scan means someone else changed
// its pictures.
export class ScanSession {
  private running = false;
  private awaitingJobDone = false;

  start() {
    this.running = true;
    this.awaitingJobDone = true;
  }

  // The done event or the reply: true when it is the one to act on.
  take(): boolean {
    if (!this.running) return false;
    this.running = false;
    return true;
  }

  // The command failed: no ending comes.
  fail() {
    this.running = false;
    this.awaitingJobDone = false;
  }

  // A job-done of a scan of this recording: true when it was not this
  // page's, so the pictures are to be reloaded.
  foreignJobDone(): boolean {
    if (this.running || this.awaitingJobDone) {
      this.awaitingJobDone = false;
      return false;
    }
    return true;
  }

  get isRunning() {
    return this.running;
  }
}
