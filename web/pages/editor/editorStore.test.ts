import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Call = { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void };
const calls: Call[] = [];
vi.mock('../../services/bridge', () => ({
  errorText: (e: unknown) => String(e),
  invoke: (cmd: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
}));

const { beginEditorPage, loadRecording, useEditorStore } = await import('./editorStore');

const step = (id: string) => ({ id, screenshot_base64: null, x: null, y: null, crop_w: null, crop_h: null, action_type: 'click' });
const recording = (title: string) => ({ id: title, title });
const answer = async (cmd: string, value: unknown, fail = false) => {
  await vi.waitFor(() => expect(calls.some((c) => c.cmd === cmd)).toBe(true));
  const i = calls.findIndex((c) => c.cmd === cmd);
  const [call] = calls.splice(i, 1);
  if (fail) call.reject(value);
  else call.resolve(value);
};
const settle = () => new Promise((r) => setTimeout(r, 0));

let end: () => void = () => {};
beforeEach(() => {
  calls.length = 0;
  end = beginEditorPage('r1');
});
afterEach(() => end());

describe('the load', () => {
  it('selects the first step, reads the history sizes and ends loading', async () => {
    useEditorStore.getState().selectStep('picked-early');
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [step('a1'), step('a2')] });
    await done;
    const s = useEditorStore.getState();
    expect([s.loading, s.loadError, s.selectedStepId, s.recording?.title]).toEqual([false, null, 'a1', 'A']);
    await answer('edit_history_sizes', 'no table', true);
    await settle();
    expect(useEditorStore.getState().historySizes).toEqual({ undo: 0, redo: 0 });
  });

  it('a second id wins over a first one that answers later', async () => {
    const first = loadRecording('r1');
    const second = loadRecording('r2');
    const loads = calls.filter((c) => c.cmd === 'load_recording');
    expect(loads.map((c) => c.args.id)).toEqual(['r1', 'r2']);
    for (const c of calls.filter((c) => c.cmd === 'editor_view_get')) c.resolve(null);
    loads[1].resolve({ recording: recording('B'), steps: [step('b1')] });
    await second;
    loads[0].resolve({ recording: recording('A'), steps: [step('a1')] });
    await first;
    const s = useEditorStore.getState();
    expect([s.recording?.title, s.selectedStepId, s.recordingId]).toEqual(['B', 'b1', 'r2']);
  });

  it('a failed load gives its error text and a failed view read counts as none', async () => {
    const done = loadRecording('r1');
    await answer('editor_view_get', 'db locked', true);
    await answer('load_recording', 'Recording not found: r1', true);
    await done;
    const s = useEditorStore.getState();
    expect([s.loading, s.loadError, s.view.globalView]).toEqual([false, 'Recording not found: r1', 'full']);
  });
});

describe('reloadRecording', () => {
  const loaded = async (ids: string[], selected: string) => {
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: ids.map(step) });
    await done;
    useEditorStore.getState().selectStep(selected);
  };

  it.each([
    { name: 'keeps a step that is still there', now: ['a', 'b', 'c'], selected: 'b' },
    { name: 'takes the first when the step is gone', now: ['c', 'a'], selected: 'c' },
    { name: 'leaves the selection on an empty list', now: [], selected: 'b' },
  ])('$name', async ({ now, selected }) => {
    await loaded(['a', 'b'], 'b');
    const reload = useEditorStore.getState().reloadRecording();
    await answer('load_recording', { recording: recording('A2'), steps: now.map(step) });
    expect((await reload).map((s) => s.id)).toEqual(now);
    expect(useEditorStore.getState().selectedStepId).toBe(selected);
  });
});

describe('the page messages', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { show: 'showToast', type: 'success', ms: 10_000 },
    { show: 'showToast', type: 'error', ms: 10_000 },
    { show: 'showNotice', type: 'success', ms: 4_000 },
    { show: 'showNotice', type: 'error', ms: 6_000 },
  ] as const)('$show $type stays $ms ms after it was last set', ({ show, type, ms }) => {
    const field = show === 'showToast' ? 'toast' : 'notice';
    useEditorStore.getState()[show](type, 'first');
    vi.advanceTimersByTime(ms - 1000);
    useEditorStore.getState()[show](type, 'second');
    vi.advanceTimersByTime(ms - 1);
    expect(useEditorStore.getState()[field]).toEqual({ type, message: 'second' });
    vi.advanceTimersByTime(1);
    expect(useEditorStore.getState()[field]).toBeNull();
  });

  it('leaving the page stops the timers', () => {
    useEditorStore.getState().showNotice('error', 'x');
    end();
    const seen: unknown[] = [];
    const unsubscribe = useEditorStore.subscribe((s) => seen.push(s.notice));
    vi.advanceTimersByTime(10_000);
    unsubscribe();
    expect(seen).toEqual([]);
    end = beginEditorPage('r1');
  });
});
