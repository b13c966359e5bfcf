// The recording list's rules, kept apart from its drawing: search, paging,
// selection, the menu's place and the texts of a row.

export interface RecordingSummary {
  id: string;
  title: string;
  app_name: string;
  status: string;
  total_steps: number;
  created_at: string;
  ai_generated: boolean;
  text_redacted: boolean;
  scan_redacted: boolean;
}

export const DASHBOARD_PAGE_SIZE = 10;
export const DASHBOARD_PAGE_KEY = 'sarvik_dashboard_page';

// The stored page number read as parseInt reads it; anything unusable is 1.
export function parseStoredPage(stored: string | null): number {
  const n = stored === null ? NaN : parseInt(stored, 10);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}

// A search of blanks only keeps everything; otherwise the text, untrimmed,
// must occur in the title or the application name, case ignored.
export function filterRecordings(list: readonly RecordingSummary[], search: string): readonly RecordingSummary[] {
  if (search.trim() === '') return list;
  const needle = search.toLowerCase();
  return list.filter((r) => r.title.toLowerCase().includes(needle) || r.app_name.toLowerCase().includes(needle));
}

export function totalPages(count: number): number {
  return Math.max(1, Math.ceil(count / DASHBOARD_PAGE_SIZE));
}

export function pageRows<T>(list: readonly T[], page: number): readonly T[] {
  const start = (page - 1) * DASHBOARD_PAGE_SIZE;
  return list.slice(start, start + DASHBOARD_PAGE_SIZE);
}

export function allSelected(selected: readonly string[], pageIds: readonly string[]): boolean {
  return pageIds.length > 0 && pageIds.every((id) => selected.includes(id));
}

// The header checkbox: clears the page's rows when all are selected,
// otherwise adds the missing ones at the end in row order.
export function toggleHeader(selected: readonly string[], pageIds: readonly string[]): string[] {
  if (allSelected(selected, pageIds)) return selected.filter((id) => !pageIds.includes(id));
  return [...selected, ...pageIds.filter((id) => !selected.includes(id))];
}

export function toggleOne(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

export interface Box {
  top: number;
  bottom: number;
  right: number;
}

export const MENU_WIDTH = 160;

// Below the button, ending at its right edge; above it when it would pass
// the bottom of the window.
export function menuPosition(button: Box, menuHeight: number, windowHeight: number): { top: number; left: number } {
  const left = button.right - MENU_WIDTH;
  const below = button.bottom + 4;
  if (below + menuHeight > windowHeight - 8) return { top: Math.max(8, button.top - menuHeight - 4), left };
  return { top: below, left };
}

// Database times are UTC without a zone; Date would read them as local.
export function parseUtc(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text);
  if (!m) return Date.parse(text);
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

export function formatRelativeTime(createdAt: string, now: number = Date.now()): string {
  const at = parseUtc(createdAt);
  if (Number.isNaN(at)) return createdAt;
  const d = now - at;
  const minutes = Math.floor(d / 60000);
  const hours = Math.floor(d / 3600000);
  const days = Math.floor(d / 86400000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes} 分钟前`;
  if (hours < 24) return `${hours} 小时前`;
  if (days === 1) return '昨天';
  if (days < 7) return `${days} 天前`;
  const date = new Date(at);
  if (date.getFullYear() === new Date(now).getFullYear()) return `${date.getMonth() + 1}月${date.getDate()}日`;
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}

export function statusLabel(r: Pick<RecordingSummary, 'scan_redacted' | 'text_redacted' | 'ai_generated'>): string {
  const parts: string[] = [];
  if (r.scan_redacted) parts.push('扫');
  if (r.text_redacted) parts.push('文');
  if (r.ai_generated) parts.push('ai');
  return parts.length ? parts.join('/') : '未生成';
}

// How the list shows a renamed title: as the store keeps it (trimmed, at
// most 30 characters, no trailing full-width bracket).
export function storedTitle(title: string): string {
  let t = Array.from(title.trim()).slice(0, 30).join('');
  while (t.endsWith('（')) t = t.slice(0, -1);
  return t;
}

export type ExportFormat = 'pdf' | 'html' | 'docx';

export const EXPORT_FORMATS: Record<ExportFormat, { label: string; ext: string }> = {
  pdf: { label: 'PDF', ext: 'pdf' },
  html: { label: 'HTML', ext: 'html' },
  docx: { label: 'docx', ext: 'docx' },
};
