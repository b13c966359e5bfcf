// The rules of the editor's export menu, apart from its drawing: the formats
// in menu order, the name and filter the save-as dialog proposes, the steps
// whose pictures go out cropped, and the menu button's label.

import { defaultExportFileName, type FileFilter } from '../../components/saveAs';
import type { EditorStep } from './types';
import { isStepCropped, type ViewState } from './viewState';

export type ExportFormat = 'html' | 'docx' | 'pdf' | 'markdown' | 'skill' | 'txt' | 'long';

export interface ExportFormatRow {
  value: ExportFormat;
  label: string;
  tip: string;
}

export const EXPORT_FORMATS: readonly ExportFormatRow[] = [
  { value: 'html', label: 'HTML', tip: '导出单个 HTML 文件，带目录；双击即可打开，也能直接放到网站上' },
  { value: 'docx', label: 'Word', tip: '导出 Word 文档，方便交给同事继续编辑排版' },
  { value: 'pdf', label: 'PDF', tip: '导出 PDF，适合直接发给别人看或打印' },
  { value: 'markdown', label: 'Markdown', tip: '导出纯 Markdown 文本文件（不含图片），方便贴到笔记/博客或交给 AI 继续编辑' },
  {
    value: 'skill',
    label: 'SKILL.md',
    tip: '导出 Agent Skills 标准的 SKILL.md（截图一并打包到 screenshots/ 目录），交给 CodeBuddy / Claude 等 AI 助手看图执行；标记了变量的步骤会变成可填参数',
  },
  { value: 'txt', label: 'TXT', tip: '导出纯文本，只保留步骤标题和说明，适合快速复制粘贴' },
  { value: 'long', label: '长图', tip: '把所有步骤的截图拼成一张长图，适合发长微博 / 朋友圈或直接查看' },
];

export const EXPORT_TIP = '导出教程\n导出为 Word / PDF / HTML / Markdown 等；要用译文导出，先在「翻译」里选好导出语言';

// A format missing here is its own extension.
const EXTENSIONS: Partial<Record<ExportFormat, string>> = { html: 'html', markdown: 'md', txt: 'txt', pdf: 'pdf', long: 'png', skill: 'md' };

export const exportExtension = (format: ExportFormat) => EXTENSIONS[format] ?? format;

export const exportDefaultName = (title: string, format: ExportFormat) => defaultExportFileName(title, exportExtension(format));

export const exportFilters = (format: ExportFormat): FileFilter[] => [{ name: format.toUpperCase(), extensions: [exportExtension(format)] }];

// The steps of the list shown cropped, in list order. A crop the user
// removed on the page still counts: the export crops from the screenshot.
export function cropStepIds(view: ViewState, steps: readonly Pick<EditorStep, 'id'>[]): string[] {
  return steps.filter((s) => isStepCropped(view, s.id)).map((s) => s.id);
}

export const exportProgressText = (done: number, total: number) => `脱敏 ${done}/${total}`;

export function exportButtonLabel(exporting: boolean, progress: string | null): string {
  if (progress !== null) return progress;
  return exporting ? '导出中...' : '导出';
}
