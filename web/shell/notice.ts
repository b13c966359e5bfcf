// The shell's one notice: the newest replaces the last and restarts the
// timer that clears it.

export type NoticeType = 'success' | 'error';
// A button the notice carries beside its text.
export type NoticeAction = 'sign-in';
export interface Notice {
  type: NoticeType;
  message: string;
  action?: NoticeAction;
}

export const NOTICE_MS = 10_000;

export interface NoticeSlot {
  show(type: NoticeType, message: string, action?: NoticeAction): void;
  clear(): void;
  current(): Notice | null;
  dispose(): void;
}

// `durationMs` gives how long a notice of each type stays (10 s by default).
export function createNoticeSlot(
  onChange: (notice: Notice | null) => void,
  durationMs: (type: NoticeType) => number = () => NOTICE_MS,
): NoticeSlot {
  let notice: Notice | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const set = (next: Notice | null) => {
    notice = next;
    onChange(next);
  };
  return {
    show(type, message, action) {
      stopTimer();
      set(action ? { type, message, action } : { type, message });
      timer = setTimeout(() => {
        timer = null;
        set(null);
      }, durationMs(type));
    },
    clear() {
      stopTimer();
      set(null);
    },
    current: () => notice,
    dispose: stopTimer,
  };
}

// The status bar's text: a running transcription wins over a new recording.
export function statusText(voiceTranscribing: boolean, recording: boolean): string {
  if (voiceTranscribing) return '语音转写中…';
  if (recording) return '录制中';
  return '就绪';
}
