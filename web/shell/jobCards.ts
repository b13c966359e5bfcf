// Job cards: one per "sarvik://job-done" event, in arrival order. A card of a
// successful job removes itself after 9 seconds; a failed one waits for the
// user to close it.

export const JOB_DONE_EVENT = 'sarvik://job-done';
export const VOICE_DONE_EVENT = 'voice://done';

export interface JobDonePayload {
  recording_id: string;
  title: string;
  op: string;
  ok: boolean;
  summary: string;
}

export interface VoiceDonePayload {
  recordingId: string;
  transcribed: number;
  failed: number;
  ok: boolean;
  summary: string;
}

export interface JobCard {
  id: number;
  recordingId: string;
  title: string;
  op: string;
  ok: boolean;
  summary: string;
}

export const JOB_CARD_MS = 9_000;

export const jobOpLabels: Record<string, string> = {
  ai_simplify: 'AI 精简',
  translate: '翻译',
  voice: '语音转写',
  scan_redact: '扫描脱敏',
  export: '导出',
};

export function jobCardHeading(op: string, ok: boolean): string {
  const label = Object.hasOwn(jobOpLabels, op) ? jobOpLabels[op] : op;
  return label + (ok ? '完成' : '失败');
}

export function jobCardTitle(title: string): string {
  return `《${title || '未命名教程'}》`;
}

// The notice that reports a finished transcription.
export function voiceDoneNotice(p: VoiceDonePayload): { type: 'success' | 'error'; message: string } {
  return { type: p.ok && p.failed === 0 ? 'success' : 'error', message: p.summary };
}

export interface JobCardList {
  add(payload: JobDonePayload): JobCard;
  remove(id: number): void;
  cards(): readonly JobCard[];
  dispose(): void;
}

export function createJobCardList(onChange: (cards: readonly JobCard[]) => void): JobCardList {
  let cards: readonly JobCard[] = [];
  let counter = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const remove = (id: number) => {
    if (!cards.some((c) => c.id === id)) return;
    cards = cards.filter((c) => c.id !== id);
    onChange(cards);
  };
  return {
    add(p) {
      counter += 1;
      const card: JobCard = {
        id: counter,
        recordingId: String(p.recording_id ?? ''),
        title: String(p.title ?? ''),
        op: String(p.op ?? ''),
        ok: p.ok === true,
        summary: String(p.summary ?? ''),
      };
      cards = [...cards, card];
      onChange(cards);
      if (card.ok) {
        const timer = setTimeout(() => {
          timers.delete(timer);
          remove(card.id);
        }, JOB_CARD_MS);
        timers.add(timer);
      }
      return card;
    },
    remove,
    cards: () => cards,
    dispose() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
    },
  };
}
