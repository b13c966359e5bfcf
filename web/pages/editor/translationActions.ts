// The translation menu's state and actions: the stored copies as last read,
// the copy the steps hold, requesting a translation and writing a copy into
// the steps through the ordinary step commands, so each write can be undone.

import { useEffect } from 'react';
import { create } from 'zustand';
import { errorText, invoke, listenWhileMounted } from '../../services/bridge';
import { flushPendingSave, queueCommand } from './editing';
import { editorLoadHooks, useEditorStore } from './editorStore';
import {
  appliedOnOpen,
  failedWritesText,
  hasCopy,
  languageName,
  ORIG_KEY,
  planTranslationWrites,
  readMarker,
  readTranslations,
  rememberStepList,
  runWritePlan,
  stepListFor,
  stepListOf,
  writeMarker,
  type AppliedLang,
  type Translations,
} from './translationRules';

export const TRANSLATE_DONE_EVENT = 'translate://done';

export interface TranslateDonePayload {
  recordingId: string;
  lang: string;
  ok: boolean;
  summary: string;
}

interface TranslationState {
  translations: Translations;
  translating: boolean;
  appliedLang: AppliedLang | null;
}

const initialState = (): TranslationState => ({ translations: {}, translating: false, appliedLang: null });

export const useTranslationStore = create<TranslationState>()(() => initialState());

// Counts the page's visits of a recording: a reply that arrives after the
// page was left or turned to another recording changes nothing on it.
let visit = 0;
const sameVisit = (v: number, recordingId: string) => v === visit && useEditorStore.getState().recordingId === recordingId;

async function fetchTranslations(recordingId: string): Promise<Translations> {
  try {
    return readTranslations(await invoke('get_recording_translations', { recordingId }));
  } catch {
    return {};
  }
}

// Writes one copy into the steps and the title. Resolves with whether every
// step write was stored; after a failed one the list is read again, so that
// it shows what the steps hold, and the error says how many were lost.
async function applyTranslationTexts(key: string): Promise<boolean> {
  const editor = useEditorStore.getState();
  const { recordingId, steps, recording } = editor;
  const v = visit;
  // Text typed just before is stored first, or its timer would later write
  // it over the copy.
  flushPendingSave();
  const guide = useTranslationStore.getState().translations[key];
  const plan = planTranslationWrites(guide, steps, recording?.title ?? '', stepListFor(localStorage, recordingId, key));
  if (!plan.ok) {
    editor.showToast('error', plan.error);
    return false;
  }
  // The stored texts reach the list a turn after their answer, so that the
  // next write is on its way while the list is drawn.
  const shown = new Map<string, { title: string; description: string }>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const showWritten = () => {
    timer = null;
    if (shown.size === 0 || !sameVisit(v, recordingId)) return;
    const store = useEditorStore.getState();
    store.setSteps(store.steps.map((s) => (shown.has(s.id) ? { ...s, ...shown.get(s.id) } : s)));
    shown.clear();
  };
  const outcome = await runWritePlan(plan, recordingId, {
    invoke: queueCommand,
    onStepWritten: (write) => {
      shown.set(write.stepId, { title: write.title, description: write.description });
      timer ??= setTimeout(showWritten, 0);
    },
  });
  if (timer !== null) clearTimeout(timer);
  showWritten();
  if (!sameVisit(v, recordingId)) return outcome.failed === 0;
  const now = useEditorStore.getState();
  if (outcome.titleWritten && now.recording) useEditorStore.setState({ recording: { ...now.recording, title: plan.title! } });
  void now.refreshHistorySizes();
  if (outcome.failed === 0) return true;
  try {
    const reloaded = await now.reloadRecording();
    void useEditorStore.getState().recomputeCrops(reloaded);
  } catch (e) {
    console.error('Reload failed:', e);
  }
  useEditorStore.getState().showToast('error', failedWritesText(outcome.failed, outcome.firstError ?? ''));
  return false;
}

// Marks the copy as the one the steps hold, on the page and for later visits.
function markApplied(v: number, recordingId: string, applied: AppliedLang) {
  writeMarker(localStorage, recordingId, applied);
  if (sameVisit(v, recordingId)) useTranslationStore.setState({ appliedLang: applied });
}

export async function requestTranslation(code: string) {
  const editor = useEditorStore.getState();
  const { recordingId, steps } = editor;
  if (steps.length === 0) {
    editor.showToast('error', '没有可翻译的步骤');
    return;
  }
  const v = visit;
  useTranslationStore.setState({ translating: true });
  flushPendingSave();
  // The copy will be made of these steps; "__orig" is made of them too when
  // the recording holds no snapshot yet, as the native side writes it only then.
  const keys = hasCopy(useTranslationStore.getState().translations, ORIG_KEY) ? [code] : [code, ORIG_KEY];
  const putBack = rememberStepList(localStorage, recordingId, keys, stepListOf(steps));
  try {
    await queueCommand('translate_recording', { recordingId, lang: code });
  } catch (e) {
    putBack();
    if (!sameVisit(v, recordingId)) return;
    useTranslationStore.setState({ translating: false });
    useEditorStore.getState().showToast('error', `翻译失败: ${errorText(e)}`);
  }
}

// A menu row: "__orig" or a language code.
// Every choice closes the menu, as the other menus do, so that its outcome
// (a notice, the job's card) is not hidden behind it.
export async function applyLanguage(key: string) {
  const editor = useEditorStore.getState();
  const { recordingId } = editor;
  const v = visit;
  const translations = useTranslationStore.getState().translations;
  editor.closeMenus();
  if (key === ORIG_KEY) {
    if (!hasCopy(translations, ORIG_KEY)) {
      editor.showToast('error', '该教程没有原文快照（旧版本翻译的），可用顶栏撤销恢复');
      return;
    }
    if (!(await applyTranslationTexts(ORIG_KEY))) return;
    markApplied(v, recordingId, 'orig');
    if (sameVisit(v, recordingId)) useEditorStore.getState().showToast('success', '已恢复原文');
    return;
  }
  if (!hasCopy(translations, key)) {
    await requestTranslation(key);
    return;
  }
  if (!(await applyTranslationTexts(key))) return;
  markApplied(v, recordingId, key);
  if (sameVisit(v, recordingId)) useEditorStore.getState().showToast('success', `已切换到${languageName(key)}译文`);
}

export function retranslate(code: string) {
  useEditorStore.getState().closeMenus();
  void requestTranslation(code);
}

async function onTranslateDone(payload: TranslateDonePayload, recordingId: string) {
  if (payload?.recordingId !== recordingId) return;
  const v = visit;
  useTranslationStore.setState({ translating: false });
  if (!payload.ok) return;
  const translations = await fetchTranslations(recordingId);
  if (!sameVisit(v, recordingId)) return;
  useTranslationStore.setState({ translations });
  const lang = String(payload.lang);
  if (!hasCopy(translations, lang)) return;
  if (!(await applyTranslationTexts(lang))) return;
  markApplied(v, recordingId, lang);
  if (sameVisit(v, recordingId)) {
    useEditorStore.getState().showToast('success', `已翻译为${languageName(lang)}，可通过「翻译 → 原文」随时恢复`);
  }
}

// In the background after the recording loaded: the copies, and the row the
// marker of an earlier visit names.
async function markOnOpen(recordingId: string) {
  const v = visit;
  const translations = await fetchTranslations(recordingId);
  if (!sameVisit(v, recordingId)) return;
  useTranslationStore.setState({ translations, appliedLang: appliedOnOpen(readMarker(localStorage, recordingId), translations) });
}

// The page's translation state for one recording id, and its done events.
export function useTranslationTools(recordingId: string) {
  useEffect(() => {
    visit++;
    useTranslationStore.setState(initialState());
    editorLoadHooks.afterLoad = (id) => void markOnOpen(id);
    const end = listenWhileMounted<TranslateDonePayload>(TRANSLATE_DONE_EVENT, (p) => void onTranslateDone(p, recordingId));
    return () => {
      end();
      visit++;
      editorLoadHooks.afterLoad = null;
      useTranslationStore.setState(initialState());
    };
  }, [recordingId]);
}
