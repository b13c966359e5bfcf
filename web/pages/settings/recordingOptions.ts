// The recording tab's rules: hot words and the transcript-correction switch
// that follows voice input.

import { errorText } from '../../services/bridge';
import type { Invoke } from './providers';

export const MAX_HOTWORDS = 100;

// Words are separated by any run of ",", "，", "、", ";", "；" and line breaks.
export function splitHotwords(text: string): string[] {
  return text
    .split(/[,，、;；\r\n]+/)
    .map((w) => w.trim())
    .filter((w) => w !== '');
}

export function joinHotwords(words: readonly string[]): string {
  return words.join('，');
}

// The message after "保存热词"; more than 100 words never reach the native side.
export async function saveHotwords(invoke: Invoke, text: string): Promise<string> {
  const words = splitHotwords(text);
  if (words.length > MAX_HOTWORDS) return `最多 ${MAX_HOTWORDS} 个热词，请删减后再保存`;
  try {
    await invoke('voice_set_hotwords', { words });
  } catch (e) {
    return '保存失败：' + errorText(e);
  }
  return `已保存 ${words.length} 个热词，下次语音转写生效`;
}

export interface CorrectionState {
  voiceInput: boolean;
  correction: boolean;
  // The correction state when voice input went off, while it is off.
  remembered: boolean | null;
}

// Correction is of no use without voice input: turning voice input off turns
// it off too, and turning voice input on again brings back what it was.
// Returns the new state and the value to store, if any.
export function followVoiceInput(state: CorrectionState, voiceInput: boolean): { state: CorrectionState; store: boolean | null } {
  if (voiceInput === state.voiceInput) return { state, store: null };
  if (!voiceInput) return { state: { voiceInput, correction: false, remembered: state.correction }, store: false };
  if (state.remembered === null) return { state: { ...state, voiceInput }, store: null };
  return { state: { voiceInput, correction: state.remembered, remembered: null }, store: state.remembered };
}
