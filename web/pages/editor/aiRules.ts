// The rules of the editor's AI tools: the domain list of the generation,
// which failures send the user to the settings, the simplification bar's
// labels and disabled states, and the messages of the finished work.

import type { VoiceDonePayload } from '../../shell/jobCards';
import type { NoticeType } from '../../shell/notice';

export type DomainMode = 'auto' | 'spreadsheet' | 'browser' | 'code' | 'terminal';

export const DOMAIN_OPTIONS: readonly { value: DomainMode; label: string }[] = [
  { value: 'auto', label: '自动' },
  { value: 'spreadsheet', label: '表格' },
  { value: 'browser', label: '浏览器' },
  { value: 'code', label: '代码' },
  { value: 'terminal', label: '终端' },
];

// "自动" leaves the choice to the native side, which reads a missing domain
// as automatic; the word itself is no domain it knows.
export const domainArg = (mode: DomainMode): string | null => (mode === 'auto' ? null : mode);

export const GENERATE_TIP = 'AI 生成步骤说明\n让 AI 看每一步的截图，自动写出标题和操作描述；已有的描述会被覆盖';
export const SETTINGS_QUESTION = '尚未配置 AI 服务商，是否前往设置页配置？';
export const GENERATING_TEXT = 'AI 正在生成步骤说明…';

// A failure about the provider settings is answered with the way to them.
export const asksForSettings = (error: string) => error.includes('AI 配置') || error.includes('配置 AI 服务商');

export type SimplifyKind = 'rules' | 'ai' | null;

export const SIMPLIFY_TIP = '把啰嗦的步骤合并掉\n录完会自动跑一遍；这里也可以手动重跑或换用 AI';
export const AI_SIMPLIFY_TIP =
  'AI 精简（推荐）\n先跑本地规则，再让 AI 按语义把重复步骤压成一步\n能处理规则看不懂的情况（比如弹框里坐标各异的一串点击），需要几秒到十几秒';
export const RULE_MERGE_TIP = '仅规则合并\n只跑本地规则：重复点击→双击、连续输入合并、删掉误点到自己窗口的末步\n不联网、瞬间完成，但看不懂语义上的重复';

export interface SimplifyLook {
  aiSimplifying: boolean;
  label: string;
  buttonDisabled: boolean;
  aiRowDisabled: boolean;
  aiRowSpinner: boolean;
  rulesRowDisabled: boolean;
  rulesRowSpinner: boolean;
}

// The shared `simplifyingId` outlives the page, so a page opened again while
// its recording is being simplified still shows the work as running.
export function simplifyLook(kind: SimplifyKind, simplifyingId: string | null, recordingId: string): SimplifyLook {
  const aiSimplifying = kind === 'ai' || (simplifyingId !== null && simplifyingId === recordingId);
  const busy = kind !== null || aiSimplifying;
  return {
    aiSimplifying,
    label: aiSimplifying ? 'AI 精简中…' : kind === 'rules' ? '规则合并中…' : '精简',
    buttonDisabled: busy,
    aiRowDisabled: busy,
    aiRowSpinner: aiSimplifying,
    rulesRowDisabled: kind !== null,
    rulesRowSpinner: kind === 'rules',
  };
}

export interface MergeSummary {
  before: number;
  after: number;
  reduced: number;
  kind: string;
}

export const ruleMergeText = (s: MergeSummary) =>
  s.reduced > 0 ? `已自动合并：${s.before} 步 → ${s.after} 步（省 ${s.reduced} 步）` : '没有检测到可合并的冗余步骤';

// The toast of a finished transcription, and whether the steps gained texts
// that the list should show.
export function voiceDoneToast(p: VoiceDonePayload): { type: NoticeType; message: string; reload: boolean } {
  if (!p.ok) return { type: 'error', message: `语音转写失败：${p.summary || '未知错误'}`, reload: false };
  const transcribed = Number(p.transcribed) || 0;
  if (transcribed > 0) return { type: 'success', message: `语音转写完成，已为 ${transcribed} 个步骤补全语音说明`, reload: true };
  return { type: 'success', message: '语音转写完成（未识别到有效语音）', reload: false };
}

export const TRANSCRIBING_TEXT = '语音转写生成中…步骤描述将自动补全，请稍候';
