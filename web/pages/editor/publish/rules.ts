// The rules of publishing a recording as a guide, apart from the page and
// the canvas: the category list, the form and its stored copy, the fields a
// draft falls back on, the content text and its hash, the content search's
// filter, the guide record, the automatic cover and the upload's messages.

import type { Category, SiteResult } from '../../../services/site';
import type { EditorStep } from '../types';

export type { Category };
export type PublishStatus = 'published' | 'draft';

// Used whenever the website gives no list of its own.
export const BUILTIN_CATEGORIES: readonly Category[] = [
  ['software', '软件教程'],
  ['office', '办公软件'],
  ['design', '设计工具'],
  ['dev', '开发工具'],
  ['browser', '浏览器与插件'],
  ['system', '系统设置'],
  ['sarvik', '岚栈 Sarvik'],
  ['other', '其他'],
].map(([id, name]) => ({ id, name, slug: id }));

// The website's list when it gave a usable one, else the built-in one.
export function categoriesOrBuiltin(result: SiteResult<Category[]>): Category[] {
  return result.kind === 'ok' && result.value.length > 0 ? result.value : [...BUILTIN_CATEGORIES];
}

export interface PublishForm {
  title: string;
  scene: string;
  applications: string[];
  tags: string[];
  category: string;
  downloadable: 'yes' | 'no';
  // A data URL, or null for none.
  cover: string | null;
}

export const PUB_STORAGE_PREFIX = 'sarvik_pub_';
export const PUBFORM_STORAGE_PREFIX = 'sarvik_pubform_';
// A larger cover is sent but not kept with the stored form.
export const STORED_COVER_MAX_CHARS = 1_500_000;

export const emptyForm = (recordingTitle: string | null | undefined): PublishForm => ({
  title: recordingTitle ?? '',
  scene: '',
  applications: [],
  tags: [],
  category: '',
  downloadable: 'yes',
  cover: null,
});

const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);

// The form the dialog opens with: the last one sent from this recording
// when it is stored and parses, else a fresh one titled like the recording.
export function formFromStored(stored: string | null, recordingTitle: string | null | undefined): PublishForm {
  if (stored === null) return emptyForm(recordingTitle);
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return emptyForm(recordingTitle);
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return emptyForm(recordingTitle);
  const f = parsed as Record<string, unknown>;
  return {
    title: textOr(f.title, recordingTitle ?? ''),
    scene: textOr(f.scene, ''),
    applications: textList(f.applications),
    tags: textList(f.tags),
    category: textOr(f.category, ''),
    downloadable: f.downloadable === 'no' ? 'no' : 'yes',
    cover: textOr(f.coverBase64, '') || null,
  };
}

// The form as stored after a successful upload; the title as typed.
export function storedFormText(form: PublishForm, guideId: string | null): string {
  return JSON.stringify({
    guideId: guideId ?? '',
    title: form.title,
    applications: form.applications,
    category: form.category,
    tags: form.tags,
    downloadable: form.downloadable,
    scene: form.scene,
    coverBase64: form.cover !== null && form.cover.length <= STORED_COVER_MAX_CHARS ? form.cover : null,
  });
}

// The chip list after "添加": the input trimmed, appended when it is new.
export function addChip(list: readonly string[], input: string): string[] {
  const v = input.trim();
  return v === '' || list.includes(v) ? [...list] : [...list, v];
}

export interface UploadFields {
  title: string;
  appName: string;
  category: string;
  applications: string[];
}

// The title, application and category an upload sends, or the message that
// stops a publication. A draft falls back on the recording's own title and
// application name and on the first category of the list.
export function uploadFields(
  form: Pick<PublishForm, 'title' | 'applications' | 'category'>,
  status: PublishStatus,
  recording: { title?: string | null; app_name?: string | null } | null,
  categories: readonly Category[],
): { ok: true; fields: UploadFields } | { ok: false; error: string } {
  const category = form.category || categories[0]?.id || 'other';
  let title = form.title.trim();
  const applications = form.applications.map((a) => a.trim()).filter((a) => a !== '');
  let appName = applications[0] ?? '';
  if (status === 'draft') {
    if (title === '') title = recording?.title?.trim() || '未命名教程';
    if (appName === '') appName = recording?.app_name?.trim() || '网页应用';
  } else {
    if (title === '') return { ok: false, error: '请填写标题' };
    if (applications.length === 0) return { ok: false, error: '请至少填写一个涉及应用' };
    if (form.category === '') return { ok: false, error: '请选择分类' };
  }
  return { ok: true, fields: { title, appName, category, applications } };
}

// What the content search compares: written without spaces, keys in this
// order, non-ASCII characters as themselves.
export function contentText(title: string, appName: string, stepTitles: readonly string[]): string {
  return JSON.stringify({ title: title.trim(), app_name: appName, steps: stepTitles });
}

// SHA-256 of the text's UTF-8 bytes, 64 lowercase hexadecimal digits.
export async function contentHash(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

// A user id the website gives is short and plain; anything else could
// steer the search to other people's guides, so it is not searched with.
export const searchableUserId = (id: string | null | undefined): id is string =>
  typeof id === 'string' && /^[A-Za-z0-9_-]{1,64}$/.test(id);

// A step as the website takes it: the texts and coordinates as stored and
// only the main picture, as its view shows it.
export type StepRecord = Pick<
  EditorStep,
  'order_index' | 'step_number' | 'action_type' | 'title' | 'description' | 'tip' | 'x' | 'y' | 'window_title'
> & { screenshot_base64?: string };

export interface GuideInput {
  fields: UploadFields;
  form: Pick<PublishForm, 'scene' | 'tags' | 'downloadable'>;
  status: PublishStatus;
  guideId: string | null;
  steps: StepRecord[];
  // The stored copies by language; "__orig" is never sent.
  translations: Record<string, unknown> | null;
  cover: string | null;
}

// The upload's body, fields in the website's order, absent values left out.
export function guideRecord(g: GuideInput): Record<string, unknown> {
  const record: Record<string, unknown> = {
    title: g.fields.title,
    summary: g.form.scene.trim(),
    app_name: g.fields.appName,
    category: g.fields.category,
    tags: g.form.tags,
    software: g.fields.applications,
    description: '',
    visibility: 'public',
    status: g.status,
    downloadable: g.form.downloadable,
  };
  if (g.guideId) record.guide_id = g.guideId;
  record.steps = g.steps;
  const copies = translationCopies(g.translations);
  if (copies) record.translations = copies;
  if (g.cover) record.cover_base64 = g.cover;
  return record;
}

// The copies worth sending, or null when there is none.
export function translationCopies(translations: unknown): Record<string, unknown> | null {
  if (!translations || typeof translations !== 'object' || Array.isArray(translations)) return null;
  const copies: Record<string, unknown> = {};
  for (const [lang, copy] of Object.entries(translations)) if (lang !== '__orig') copies[lang] = copy;
  return Object.keys(copies).length > 0 ? copies : null;
}

// Every text of a value in a fixed order, and the value rebuilt with
// replacements in that order: how the copies' texts go through masking.
export function textsOf(value: unknown): string[] {
  const out: string[] = [];
  const walk = (v: unknown) => {
    if (typeof v === 'string') out.push(v);
    else if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') Object.values(v).forEach(walk);
  };
  walk(value);
  return out;
}

export function withTexts<T>(value: T, texts: readonly string[]): T {
  let i = 0;
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') return i < texts.length ? texts[i++] : v;
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  return walk(value) as T;
}

// The upload's message for a failed answer, or null for a success.
export function uploadFailureMessage(status: number, answer: unknown): string | null {
  const a = (answer && typeof answer === 'object' ? answer : {}) as { ok?: unknown; error?: unknown };
  const success = status >= 200 && status < 300;
  if (success && a.ok === true) return null;
  const error = a.error === undefined || a.error === null || a.error === '' ? null : String(a.error);
  const suffix = error !== null ? `: ${error}` : ` (HTTP ${status})`;
  if (status === 401) return '登录已过期，请重新登录后再发布';
  if (status === 400) return `参数错误${suffix}`;
  if (status === 500) return `服务器错误${suffix}`;
  return `发布失败${suffix}`;
}

export function uploadSuccessMessage(status: PublishStatus, hadGuideId: boolean): string {
  if (status === 'draft') return hadGuideId ? '草稿已更新！' : '草稿已保存！';
  return hadGuideId ? '教程已更新，点赞/评论/收藏已保留' : '发布成功！教程已上传到网站';
}

// The guide id an answer names, or null.
export function answeredGuideId(answer: unknown): string | null {
  const guide = (answer as { guide?: { id?: unknown } } | null)?.guide;
  const id = guide?.id;
  return typeof id === 'string' && id !== '' ? id : typeof id === 'number' ? String(id) : null;
}

// How central candidate i of n is: 1 in the middle, less towards the ends.
export const centrality = (i: number, n: number) => 1 - Math.abs(i - (n - 1) / 2) / (n / 2 + 1);

// The automatic cover: every candidate measured at once; as each measurement
// completes it replaces the best only when strictly higher, so among equal
// scores the one measured first wins. Null for no candidate.
export async function chooseCover<T>(candidates: readonly T[], detail: (c: T) => Promise<number>): Promise<T | null> {
  const n = candidates.length;
  let best: { c: T; score: number } | null = null;
  await Promise.all(
    candidates.map(async (c, i) => {
      const score = 0.7 * (await detail(c)) + 0.3 * centrality(i, n);
      if (best === null || score > best.score) best = { c, score };
    }),
  );
  return (best as { c: T; score: number } | null)?.c ?? null;
}

// The detail of a 24 x 24 RGBA picture: its luminance variance and edge sum.
export const DETAIL_SIDE = 24;

export function detailOfPixels(rgba: ArrayLike<number>): number {
  const side = DETAIL_SIDE;
  const lum = (r: number, c: number) => {
    const i = (r * side + c) * 4;
    return (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3;
  };
  const count = side * side;
  let sum = 0;
  let squares = 0;
  for (let r = 0; r < side; r++)
    for (let c = 0; c < side; c++) {
      const l = lum(r, c);
      sum += l;
      squares += l * l;
    }
  const mean = sum / count;
  const variance = squares / count - mean * mean;
  let edges = 0;
  for (let r = 1; r < side; r++)
    for (let c = 1; c < side; c++) {
      const l = lum(r, c);
      edges += Math.abs(l - lum(r, c - 1)) + Math.abs(l - lum(r - 1, c));
    }
  return Math.min(1, variance / 3000 + edges / 4000);
}

// The text after the first comma of a data URL.
export const base64Part = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

// A Base64 picture as a data URL; a data URL stays as it is.
export const toJpegDataUrl = (picture: string) =>
  picture.startsWith('data:') ? picture : `data:image/jpeg;base64,${picture}`;
