import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Call = { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void };
const calls: Call[] = [];
// The picture route's answers: a text stands for the picture's bytes.
type PictureFetch = { id: string; priority: string; resolve(v: string | null): void };
const pictureFetches: PictureFetch[] = [];
vi.mock('../../services/bridge', () => ({
  errorText: (e: unknown) => String(e),
  invoke: (cmd: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
  fetchStepPicture: (id: string, priority: string) => new Promise((resolve) => pictureFetches.push({ id, priority, resolve })),
}));

type Crop = { id: string; x: unknown; wanted: () => boolean; resolve(v: string): void };
const crops: Crop[] = [];
vi.mock('./cropImage', () => ({
  cropOfStep: (step: { id: string; x: unknown }, wanted: () => boolean = () => true) =>
    new Promise<string>((resolve) => crops.push({ id: step.id, x: step.x, wanted, resolve })),
  forgetPictureUrls: () => {},
  blobToBase64: async (bytes: string) => `b64(${bytes})`,
}));

const { beginEditorPage, forgetAwaitedPicture, loadRecording, picturesSettled, useEditorStore } = await import('./editorStore');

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
  pictureFetches.length = 0;
  crops.length = 0;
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

  it('crops still waiting for their turn are not made once the page is left', async () => {
    const pictured = (id: string) => ({ ...step(id), screenshot_base64: `pic-${id}`, x: 5, y: 5 });
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [pictured('a'), pictured('b')] });
    await vi.waitFor(() => expect(crops.length).toBe(2));
    expect(crops.map((c) => c.wanted())).toEqual([true, true]);
    end();
    expect(crops.map((c) => c.wanted())).toEqual([false, false]);
    for (const c of crops.splice(0)) c.resolve('');
    await done;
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

  it('shows the steps before any crop is made, then stores each crop as it comes, the selected step first', async () => {
    const pictured = (id: string) => ({ ...step(id), screenshot_base64: `pic-${id}`, x: 5, y: 5 });
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [pictured('a'), pictured('b'), step('n')] });
    await vi.waitFor(() => expect(crops.length).toBe(2));
    const s = useEditorStore.getState();
    expect([s.loading, s.steps.length, s.selectedStepId, s.cropCache]).toEqual([false, 3, 'a', {}]);
    expect(crops.map((c) => c.id)).toEqual(['a', 'b']);
    crops[1].resolve('crop-b');
    await settle();
    expect(useEditorStore.getState().cropCache).toEqual({ b: 'crop-b' });
    crops[0].resolve('crop-a');
    await done;
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'crop-a', b: 'crop-b' });
  });

  it('starts the crops only once the steps are painted, and not at all for a load left meanwhile', async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
    // The page's stand-in for a frame that never comes (a hidden window) is
    // held back: on a busy machine its 250 ms pass before the checks below.
    const realSetTimeout = globalThis.setTimeout;
    vi.stubGlobal('setTimeout', ((f: () => void, ms?: number) =>
      ms === 250 ? realSetTimeout(() => {}, 0) : realSetTimeout(f, ms)) as typeof setTimeout);
    try {
      const pictured = (id: string) => ({ ...step(id), screenshot_base64: `pic-${id}`, x: 5, y: 5 });
      const first = loadRecording('r1');
      await answer('editor_view_get', null);
      await answer('load_recording', { recording: recording('A'), steps: [pictured('a')] });
      await vi.waitFor(() => expect(frames.length).toBe(1));
      await settle();
      expect([useEditorStore.getState().steps.length, crops.length]).toEqual([1, 0]);
      // Another recording is opened before the first one's steps were painted.
      const second = loadRecording('r2');
      await answer('editor_view_get', null);
      await answer('load_recording', { recording: recording('B'), steps: [pictured('b')] });
      await vi.waitFor(() => expect(frames.length).toBe(2));
      for (const f of frames.splice(0)) f();
      await vi.waitFor(() => expect(crops.length).toBe(1));
      expect(crops[0].id).toBe('b');
      crops[0].resolve('crop-b');
      await Promise.all([first, second]);
      expect(useEditorStore.getState().cropCache).toEqual({ b: 'crop-b' });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a later load drops the crops an earlier one is still making", async () => {
    const pictured = (id: string) => ({ ...step(id), screenshot_base64: `pic-${id}`, x: 5, y: 5 });
    const first = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [pictured('a')] });
    await vi.waitFor(() => expect(crops.length).toBe(1));
    const second = loadRecording('r2');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('B'), steps: [pictured('b')] });
    await vi.waitFor(() => expect(crops.length).toBe(2));
    crops[0].resolve('crop-a');
    crops[1].resolve('crop-b');
    await Promise.all([first, second]);
    const s = useEditorStore.getState();
    expect([s.recording?.title, s.cropCache]).toEqual(['B', { b: 'crop-b' }]);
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

describe('the pictures apart from the steps', () => {
  const stored = (id: string) => ({ ...step(id), screenshot_path: `/store/${id}.jpg`, x: 5, y: 5 });
  const picture = (id: string) => useEditorStore.getState().steps.find((s) => s.id === id)?.screenshot_base64;
  const answerPicture = async (id: string, bytes: string | null) => {
    await vi.waitFor(() => expect(pictureFetches.some((f) => f.id === id)).toBe(true));
    const i = pictureFetches.findIndex((f) => f.id === id);
    pictureFetches.splice(i, 1)[0].resolve(bytes);
  };

  it('shows the steps at once, their pictures awaited, then fills and crops each as it comes', async () => {
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    expect(calls.find((c) => c.cmd === 'load_recording')?.args).toEqual({ id: 'r1', screenshotOnly: true, noPictures: true });
    await answer('load_recording', { recording: recording('A'), steps: [stored('a'), stored('b'), step('n'), stored('c')] });
    await vi.waitFor(() => expect(pictureFetches.map((f) => f.id)).toEqual(['a', 'b', 'c']));
    const s = useEditorStore.getState();
    expect([s.loading, s.steps.length, s.selectedStepId, [...s.awaitedPictureIds]]).toEqual([false, 4, 'a', ['a', 'b', 'c']]);
    // The selected step's picture is asked for ahead of the list's.
    expect(pictureFetches.map((f) => f.priority)).toEqual(['high', 'low', 'low']);
    await answerPicture('a', 'A');
    await vi.waitFor(() => expect(picture('a')).toBe('b64(A)'));
    expect([picture('b'), [...useEditorStore.getState().awaitedPictureIds]]).toEqual([null, ['b', 'c']]);
    await answerPicture('b', 'B');
    await answerPicture('c', 'C');
    await vi.waitFor(() => expect([picture('b'), picture('c')]).toEqual(['b64(B)', 'b64(C)']));
    expect(useEditorStore.getState().awaitedPictureIds.size).toBe(0);
    await vi.waitFor(() => expect(crops.map((c) => c.id).sort()).toEqual(['a', 'b', 'c']));
    for (const c of crops.splice(0)) c.resolve(`crop-${c.id}`);
    await done;
    await picturesSettled();
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'crop-a', b: 'crop-b', c: 'crop-c' });
    // No picture was asked of the whole reply, and no crop made twice.
    expect(calls.filter((c) => c.cmd === 'load_recording')).toEqual([]);
    expect(crops).toEqual([]);
  });

  it('fetches the picture of a step selected meanwhile next, ahead of the order', async () => {
    const ids = ['a', 'b', 'c', 'd', 'e', 'f'];
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: ids.map(stored) });
    await vi.waitFor(() => expect(pictureFetches.map((f) => f.id)).toEqual(['a', 'b', 'c', 'd']));
    useEditorStore.getState().selectStep('f');
    await answerPicture('b', 'B');
    await vi.waitFor(() => expect(pictureFetches.map((f) => f.id)).toEqual(['a', 'c', 'd', 'f']));
    expect(pictureFetches[3].priority).toBe('high');
    await answerPicture('f', 'F');
    await vi.waitFor(() => expect(picture('f')).toBe('b64(F)'));
    for (const id of ['a', 'c', 'd', 'e']) await answerPicture(id, id.toUpperCase());
    await vi.waitFor(() => expect(crops.length).toBe(ids.length));
    for (const c of crops.splice(0)) c.resolve('crop');
    await done;
    expect(ids.map(picture)).toEqual(['b64(A)', 'b64(B)', 'b64(C)', 'b64(D)', 'b64(E)', 'b64(F)']);
  });

  it('takes a picture the route does not serve from the full reply', async () => {
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [stored('a'), stored('b')] });
    await answerPicture('a', 'A');
    await answerPicture('b', null);
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'load_recording')).toBe(true));
    expect(calls.find((c) => c.cmd === 'load_recording')?.args).toEqual({ id: 'r1', screenshotOnly: true });
    await answer('load_recording', {
      recording: recording('A'),
      steps: [{ ...stored('a'), screenshot_base64: 'full-a' }, { ...stored('b'), screenshot_base64: 'full-b' }],
    });
    await vi.waitFor(() => expect(picture('b')).toBe('full-b'));
    expect(picture('a')).toBe('b64(A)');
    for (const c of crops.splice(0)) c.resolve('crop');
    await done;
  });

  it('a late picture never replaces what the page changed or reloaded meanwhile', async () => {
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps: [stored('a'), stored('b'), stored('c')] });
    await answerPicture('a', 'A');
    await vi.waitFor(() => expect(pictureFetches.map((f) => f.id)).toEqual(['b', 'c']));
    await vi.waitFor(() => expect(picture('a')).toBe('b64(A)'));
    // The user deletes b's picture; a reload brings c's from the whole reply.
    forgetAwaitedPicture('b');
    useEditorStore.getState().setSteps(useEditorStore.getState().steps.map((s) => (s.id === 'b' ? { ...s, screenshot_path: '' } : s)));
    const reload = useEditorStore.getState().reloadRecording();
    await answer('load_recording', {
      recording: recording('A'),
      steps: [{ ...stored('a'), screenshot_base64: 'new-a' }, { ...stored('b'), screenshot_path: '' }, { ...stored('c'), screenshot_base64: 'new-c' }],
    });
    await reload;
    await answerPicture('b', 'B');
    await answerPicture('c', 'C');
    for (const c of crops.splice(0)) c.resolve('crop');
    await vi.waitFor(async () => {
      for (const c of crops.splice(0)) c.resolve('crop');
      await done;
    });
    expect([picture('a'), picture('b'), picture('c')]).toEqual(['new-a', null, 'new-c']);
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
    const version = useEditorStore.getState().picturesVersion;
    const reload = useEditorStore.getState().reloadRecording();
    await answer('load_recording', { recording: recording('A2'), steps: now.map(step) });
    expect((await reload).map((s) => s.id)).toEqual(now);
    expect(useEditorStore.getState().selectedStepId).toBe(selected);
    // A reload may follow pictures written over in place (a scan): every
    // thumbnail gets a new address.
    expect(useEditorStore.getState().picturesVersion).toBeGreaterThan(version);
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

describe('the crop cache', () => {
  const pictured = (id: string, x = 10) => ({ ...step(id), screenshot_base64: `pic-${id}`, x, y: 10 });
  const loadWith = async (steps: unknown[]) => {
    const done = loadRecording('r1');
    await answer('editor_view_get', null);
    await answer('load_recording', { recording: recording('A'), steps });
    await vi.waitFor(() => expect(crops.length).toBe(steps.filter((s) => (s as { screenshot_base64: unknown }).screenshot_base64).length));
    for (const c of crops.splice(0)) c.resolve(`crop-${c.id}`);
    await done;
  };
  const steps = () => useEditorStore.getState().steps;

  it('a changed input recomputes every crop, forgets gone steps and drops results of an older list', async () => {
    await loadWith([pictured('a'), pictured('b'), step('n')]);
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'crop-a', b: 'crop-b' });
    useEditorStore.getState().setSteps([pictured('a', 20), step('n')] as never);
    await settle();
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'crop-a' });
    expect(crops.map((c) => [c.id, c.x])).toEqual([['a', 20]]);
    useEditorStore.getState().setSteps([pictured('a', 30), step('n')] as never);
    await settle();
    const [older, newer] = crops.splice(0);
    newer.resolve('thirty');
    older.resolve('twenty');
    await settle();
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'thirty' });
    // A new title is no new input.
    useEditorStore.getState().setSteps(steps().map((s) => ({ ...s, title: 'x' })));
    await settle();
    expect(crops).toEqual([]);
  });

  it('a reload followed by recomputeCrops computes once and replaces the cache when all are done', async () => {
    await loadWith([pictured('a'), pictured('b')]);
    const reload = useEditorStore.getState().reloadRecording();
    await answer('load_recording', { recording: recording('A'), steps: [pictured('b', 5), pictured('c')] });
    const pass = useEditorStore.getState().recomputeCrops(await reload);
    await settle();
    expect(crops.map((c) => c.id)).toEqual(['b', 'c']);
    crops[0].resolve('new-b');
    await settle();
    expect(useEditorStore.getState().cropCache).toEqual({ a: 'crop-a', b: 'crop-b' });
    crops[1].resolve('new-c');
    await pass;
    expect(useEditorStore.getState().cropCache).toEqual({ b: 'new-b', c: 'new-c' });
  });

  it('switching views computes no crop and writes the view text', async () => {
    await loadWith([pictured('a'), pictured('b')]);
    calls.length = 0;
    useEditorStore.getState().setGlobalView('crop');
    useEditorStore.getState().setStepView('a', false);
    await settle();
    expect(crops).toEqual([]);
    expect(calls.filter((c) => c.cmd === 'editor_view_set').map((c) => c.args)).toEqual([
      { recordingId: 'r1', value: '{"stepViewCropped":{"a":true,"b":true},"globalView":"crop"}' },
      { recordingId: 'r1', value: '{"stepViewCropped":{"a":false,"b":true},"globalView":"crop"}' },
    ]);
  });
});
