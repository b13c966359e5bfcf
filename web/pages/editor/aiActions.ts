// The AI tools' state and actions: the step generation of the tools menu,
// the two simplifications of the step list's bar, and the transcription that
// the shell started when the recording ended.

import { useEffect, useRef } from 'react';
import { create } from 'zustand';
import { errorText, invoke, listenWhileMounted, message } from '../../services/bridge';
import { JOB_DONE_EVENT, VOICE_DONE_EVENT, type JobDonePayload, type VoiceDonePayload } from '../../shell/jobCards';
import { useUiStore } from '../../stores/uiStore';
import {
  asksForSettings,
  domainArg,
  ruleMergeText,
  SETTINGS_QUESTION,
  voiceDoneToast,
  type DomainMode,
  type MergeSummary,
  type SimplifyKind,
} from './aiRules';
import { flushPendingSave, queueCommand } from './editing';
import { useEditorStore } from './editorStore';

interface AiToolsState {
  generating: boolean;
  domainMode: DomainMode;
  simplifyKind: SimplifyKind;
  transcribingBanner: boolean;
}

const initialState = (): AiToolsState => ({ generating: false, domainMode: 'auto', simplifyKind: null, transcribingBanner: false });

export const useAiToolsStore = create<AiToolsState>()(() => initialState());

export const setDomainMode = (domainMode: DomainMode) => useAiToolsStore.setState({ domainMode });
export const hideTranscriptionBanner = () => useAiToolsStore.setState({ transcribingBanner: false });

let visit = 0;
const sameVisit = (v: number, recordingId: string) => v === visit && useEditorStore.getState().recordingId === recordingId;

// The page's navigation, for the settings question.
let navigateTo: (path: string) => void = () => {};

// The list after the native side rewrote the steps; the detail's fields
// follow the new list, keeping text typed meanwhile.
async function reloadSteps() {
  const editor = useEditorStore.getState();
  const steps = await editor.reloadRecording();
  void useEditorStore.getState().recomputeCrops(steps);
  void useEditorStore.getState().refreshHistorySizes();
}

export async function generateSteps() {
  if (useAiToolsStore.getState().generating) return;
  const { recordingId } = useEditorStore.getState();
  const v = visit;
  useAiToolsStore.setState({ generating: true });
  flushPendingSave();
  try {
    const summary = await invoke<string>('generate_ai_steps', { recordingId, domainMode: domainArg(useAiToolsStore.getState().domainMode) });
    if (!sameVisit(v, recordingId)) return;
    useEditorStore.getState().showToast('success', String(summary));
    if (sameVisit(v, recordingId)) await reloadSteps();
  } catch (e) {
    if (!sameVisit(v, recordingId)) return;
    const text = errorText(e);
    if (asksForSettings(text)) {
      useAiToolsStore.setState({ generating: false });
      const go = await message(SETTINGS_QUESTION, { title: 'AI 生成', kind: 'info', okLabel: '前往设置', cancelLabel: '取消' }).catch(() => false);
      if (go && sameVisit(v, recordingId)) navigateTo('/settings');
    } else {
      useEditorStore.getState().showToast('error', `AI 生成失败：${text}`);
    }
  } finally {
    if (v === visit) useAiToolsStore.setState({ generating: false });
  }
}

export async function mergeByRules() {
  const editor = useEditorStore.getState();
  const { recordingId } = editor;
  const v = visit;
  editor.closeMenus();
  useAiToolsStore.setState({ simplifyKind: 'rules' });
  flushPendingSave();
  try {
    const summary = await queueCommand<MergeSummary>('auto_merge_steps', { recordingId });
    if (!sameVisit(v, recordingId)) return;
    await reloadSteps();
    if (sameVisit(v, recordingId)) useEditorStore.getState().showToast('success', ruleMergeText(summary));
  } catch (e) {
    if (sameVisit(v, recordingId)) useEditorStore.getState().showToast('error', `自动合并失败: ${errorText(e)}`);
  } finally {
    if (v === visit) useAiToolsStore.setState({ simplifyKind: null });
  }
}

// Only the id this run set is cleared: another recording's run may have
// taken the shared mark meanwhile.
const clearSimplifying = (recordingId: string) => {
  const ui = useUiStore.getState();
  if (ui.simplifyingId === recordingId) ui.setSimplifyingId(null);
};

export function simplifyWithAi() {
  const editor = useEditorStore.getState();
  const { recordingId } = editor;
  const v = visit;
  editor.closeMenus();
  useAiToolsStore.setState({ simplifyKind: 'ai' });
  useUiStore.getState().setSimplifyingId(recordingId);
  flushPendingSave();
  // The end is reported by the job-done event; the reply only matters when
  // the command failed.
  invoke('simplify_steps_ai', { recordingId }).catch((e: unknown) => {
    clearSimplifying(recordingId);
    if (!sameVisit(v, recordingId)) return;
    useAiToolsStore.setState({ simplifyKind: null });
    useEditorStore.getState().showToast('error', `AI 精简启动失败: ${errorText(e)}`);
  });
}

function onJobDone(p: JobDonePayload, recordingId: string) {
  if (p?.recording_id !== recordingId || p.op !== 'ai_simplify') return;
  useAiToolsStore.setState({ simplifyKind: null });
  clearSimplifying(recordingId);
  if (!p.ok) {
    useEditorStore.getState().showToast('error', `AI 精简失败：${p.summary}`);
    return;
  }
  reloadSteps().catch((e) => console.error('Reload failed:', e));
}

function onVoiceDone(p: VoiceDonePayload, recordingId: string) {
  if (p?.recordingId !== recordingId) return;
  hideTranscriptionBanner();
  const v = visit;
  const toast = voiceDoneToast(p);
  const show = () => sameVisit(v, recordingId) && useEditorStore.getState().showToast(toast.type, toast.message);
  if (!toast.reload) {
    show();
    return;
  }
  useEditorStore
    .getState()
    .reloadRecording()
    .then(
      (steps) => void useEditorStore.getState().recomputeCrops(steps),
      () => {},
    )
    .finally(show);
}

// The page's AI tool state for one recording id and its two done events.
// The banner starts from the shell's transcription state and follows it
// down, never up.
export function useAiTools(recordingId: string, voiceTranscribing: boolean, navigate: (path: string) => void) {
  navigateTo = navigate;
  const transcribing = useRef(voiceTranscribing);
  transcribing.current = voiceTranscribing;
  useEffect(() => {
    visit++;
    useAiToolsStore.setState({ ...initialState(), transcribingBanner: transcribing.current });
    const ends = [
      listenWhileMounted<JobDonePayload>(JOB_DONE_EVENT, (p) => onJobDone(p, recordingId)),
      listenWhileMounted<VoiceDonePayload>(VOICE_DONE_EVENT, (p) => onVoiceDone(p, recordingId)),
    ];
    return () => {
      for (const end of ends) end();
      visit++;
      useAiToolsStore.setState(initialState());
    };
  }, [recordingId]);
  useEffect(() => {
    if (!voiceTranscribing) hideTranscriptionBanner();
  }, [voiceTranscribing]);
}
