// The rules of the translation menu: the languages, which steps a stored copy
// writes into, and the remembered step lists that tie a copy to the steps it
// was made from. Nothing here touches the page; the writes go through the
// `invoke` it is given.

import { errorText } from '../../services/bridge';
import type { EditorStep } from './types';

export const LANGUAGES = [
  { code: 'zh', name: '中文' },
  { code: 'en', name: 'English' },
  { code: 'ja', name: '日本語' },
  { code: 'ko', name: '한국어' },
  { code: 'es', name: 'Español' },
] as const;

// The menu offers every language but the one recordings are made in.
export const MENU_LANGUAGES = LANGUAGES.filter((l) => l.code !== 'zh');

export const languageName = (code: string): string => LANGUAGES.find((l) => l.code === code)?.name ?? code;

// The key of the texts from before the first translation.
export const ORIG_KEY = '__orig';
export const APPLIED_MARKER_PREFIX = 'sarvik_applied_lang_';
export const STEP_LIST_PREFIX = 'sarvik_translation_steps_';

export const MISMATCH_TEXT = '步骤已增删，这份译文与当前步骤对不上，请重新翻译';
export const failedWritesText = (count: number, first: string) => `${count} 个步骤未能写入译文：${first}`;

export interface StepTexts {
  title?: unknown;
  description?: unknown;
}

export interface TranslatedGuide {
  title?: unknown;
  steps?: Record<string, StepTexts>;
}

export type Translations = Record<string, TranslatedGuide>;

// A copy's step key (an `order_index` as decimal text) to the id of the
// step that held that index when the copy was requested.
export type StepList = Record<string, string>;

// The menu's "原文" is marked "orig"; every other value is a code.
export type AppliedLang = 'orig' | string;

const has = (o: object, key: string) => Object.hasOwn(o, key);

// A translations value as the page keeps it: anything that is not an object
// of objects counts as no copies.
export function readTranslations(value: unknown): Translations {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Translations = {};
  for (const [key, guide] of Object.entries(value as Record<string, unknown>)) {
    if (guide && typeof guide === 'object' && !Array.isArray(guide)) out[key] = guide as TranslatedGuide;
  }
  return out;
}

export const hasCopy = (translations: Translations, key: string) => has(translations, key);

const stepKey = (step: EditorStep, place: number) => String(step.order_index ?? place);

export const stepListOf = (steps: readonly EditorStep[]): StepList =>
  Object.fromEntries(steps.map((s, i) => [stepKey(s, i), s.id]));

export interface StepWrite {
  stepId: string;
  title: string;
  description: string;
  actionType: string;
  tip: string;
}

export type WritePlan = { ok: true; writes: StepWrite[]; title: string | null } | { ok: false; error: string };

function entriesOf(guide: TranslatedGuide): Record<string, StepTexts> {
  const steps = guide.steps;
  return steps && typeof steps === 'object' && !Array.isArray(steps) ? steps : {};
}

function sameKeys(a: readonly string[], b: readonly string[]) {
  if (a.length !== b.length) return false;
  const set = new Set(a);
  return b.every((k) => set.has(k));
}

// Which steps a copy rewrites, and with what. With the list stored when the
// copy was requested, each entry goes to the step it was made from, found by
// id: entries of removed steps are dropped and steps added since keep their
// texts. Without a list the copy fits only a list whose indices are exactly
// its keys; anything else would put texts on the wrong steps.
export function planTranslationWrites(
  guide: TranslatedGuide,
  steps: readonly EditorStep[],
  recordingTitle: string,
  list: StepList | null,
): WritePlan {
  const entries = entriesOf(guide);
  let entryOf: (step: EditorStep, place: number) => StepTexts | undefined;
  if (list) {
    const keyOfId = new Map<string, string>();
    for (const [key, id] of Object.entries(list)) keyOfId.set(id, key);
    entryOf = (step) => {
      const key = keyOfId.get(step.id);
      return key !== undefined && has(entries, key) ? entries[key] : undefined;
    };
  } else {
    if (!sameKeys(Object.keys(entries), steps.map(stepKey))) return { ok: false, error: MISMATCH_TEXT };
    entryOf = (step, place) => entries[stepKey(step, place)];
  }

  const writes: StepWrite[] = [];
  steps.forEach((step, place) => {
    const entry = entryOf(step, place);
    if (!entry || typeof entry !== 'object') return;
    const oldTitle = step.title ?? '';
    const oldDescription = step.description ?? '';
    const title = typeof entry.title === 'string' ? entry.title : oldTitle;
    const description = typeof entry.description === 'string' ? entry.description : oldDescription;
    if (title === oldTitle && description === oldDescription) return;
    writes.push({ stepId: step.id, title, description, actionType: step.action_type, tip: step.tip ?? '' });
  });
  const title = typeof guide.title === 'string' && guide.title !== '' && guide.title !== recordingTitle ? guide.title : null;
  return { ok: true, writes, title };
}

export interface WriteOutcome {
  written: number;
  failed: number;
  firstError: string | null;
  titleWritten: boolean;
}

export interface WriteDeps {
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  // Each stored step, as soon as its write answered.
  onStepWritten?: (write: StepWrite) => void;
}

// Sends the plan's writes one after the other and counts the ones that
// failed: a list showing texts that were never stored would hide the fault.
// A failed title is left as it was and not counted.
export async function runWritePlan(
  plan: { writes: readonly StepWrite[]; title: string | null },
  recordingId: string,
  deps: WriteDeps,
): Promise<WriteOutcome> {
  const outcome: WriteOutcome = { written: 0, failed: 0, firstError: null, titleWritten: false };
  for (const write of plan.writes) {
    try {
      await deps.invoke('update_step', { ...write });
      outcome.written++;
      deps.onStepWritten?.(write);
    } catch (e) {
      outcome.failed++;
      outcome.firstError ??= errorText(e);
    }
  }
  if (plan.title !== null) {
    try {
      await deps.invoke('update_recording_title', { id: recordingId, title: plan.title });
      outcome.titleWritten = true;
    } catch {
      // the title stays as it was
    }
  }
  return outcome;
}

// ---- the stored step lists and the marker ----

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function readStepLists(store: KeyValueStore, recordingId: string): Record<string, StepList> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(store.getItem(STEP_LIST_PREFIX + recordingId) ?? 'null');
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const lists: Record<string, StepList> = {};
  for (const [key, list] of Object.entries(parsed as Record<string, unknown>)) {
    if (!list || typeof list !== 'object' || Array.isArray(list)) continue;
    const ids = Object.entries(list as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === 'string');
    lists[key] = Object.fromEntries(ids);
  }
  return lists;
}

export function stepListFor(store: KeyValueStore, recordingId: string, key: string): StepList | null {
  const lists = readStepLists(store, recordingId);
  return has(lists, key) ? lists[key] : null;
}

// Stores `list` under each of `keys`; returns what puts the earlier value
// back, for a request the native side refused.
export function rememberStepList(store: KeyValueStore, recordingId: string, keys: readonly string[], list: StepList): () => void {
  const storageKey = STEP_LIST_PREFIX + recordingId;
  let before: string | null = null;
  try {
    before = store.getItem(storageKey);
    const lists = readStepLists(store, recordingId);
    for (const key of keys) lists[key] = list;
    store.setItem(storageKey, JSON.stringify(lists));
  } catch {
    // without storage the copy is applied by its indices
  }
  return () => {
    try {
      if (before === null) store.removeItem(storageKey);
      else store.setItem(storageKey, before);
    } catch {
      // nothing to put back
    }
  };
}

export function readMarker(store: KeyValueStore, recordingId: string): AppliedLang | null {
  try {
    const value = store.getItem(APPLIED_MARKER_PREFIX + recordingId);
    return value === null || value === '' ? null : value;
  } catch {
    return null;
  }
}

export function writeMarker(store: KeyValueStore, recordingId: string, value: AppliedLang) {
  try {
    store.setItem(APPLIED_MARKER_PREFIX + recordingId, value);
  } catch {
    // the row is marked for this visit only
  }
}

// What the marker left by an earlier visit marks on opening. Nothing is
// written then: texts the user edited since the copy was applied stay.
export function appliedOnOpen(marker: AppliedLang | null, translations: Translations): AppliedLang | null {
  if (marker === null) return null;
  if (marker === 'orig') return hasCopy(translations, ORIG_KEY) ? 'orig' : null;
  return marker !== ORIG_KEY && hasCopy(translations, marker) ? marker : null;
}

// ---- the menu's look ----

export const TRANSLATE_TIP =
  '翻译\n点语言把标题和每步描述翻译过去；已翻译过的语言点一下立即切换，不用重新翻译\n选「原文」随时切回翻译前的文字\n译文存成副本，也决定导出语言';

export const origTip = (translations: Translations) =>
  hasCopy(translations, ORIG_KEY) ? '立即切回翻译前的原文（不重新翻译）' : '该教程还没有原文快照\n下次翻译时会自动保存一份';

export function languageRow(code: string, translations: Translations) {
  const name = languageName(code);
  const cached = hasCopy(translations, code);
  return {
    name,
    icon: cached ? '✅' : '🌐',
    tip: cached ? `立即切换到${name}译文（已有缓存，不用重新翻译）` : `翻译成${name}（将替换编辑器中的文字，原文自动快照）`,
  };
}

export const retranslateTip = (code: string) => `丢弃${languageName(code)}缓存译文，按当前步骤文字重新翻译（较慢）`;
