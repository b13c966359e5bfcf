// The editor page's shared state: the loaded recording and steps, the
// selection, the view state and the crop cache, the page's two messages, and
// the functions that reload the recording. It lives while the page is shown;
// `beginEditorPage` sets it up and its returned function drops it.

import { create } from 'zustand';
import { errorText, fetchStepPicture, invoke } from '../../services/bridge';
import { createNoticeSlot, type Notice, type NoticeSlot, type NoticeType } from '../../shell/notice';
import type { ImageFrame } from './crop';
import { blobToBase64, cropOfStep, forgetPictureUrls } from './cropImage';
import { fetchPictures, picturesToFetch, type PictureArrival } from './pictureLoad';
import type { EditorRecording, EditorStep, LoadedRecording } from './types';
import {
  cropInputs,
  emptyViewState,
  parseViewText,
  resolveLoadedView,
  sameCropInputs,
  serializeViewState,
  VIEW_STORAGE_PREFIX,
  withGlobalView,
  withStepView,
  type CropInputs,
  type GlobalView,
  type ViewState,
} from './viewState';

export type MenuName = 'export' | 'tools' | 'translate' | 'simplify';

export interface HistorySizes {
  undo: number;
  redo: number;
}

export const TOAST_MS = 10_000;
export const noticeMs = (type: NoticeType) => (type === 'error' ? 6_000 : 4_000);

interface EditorState {
  recordingId: string;
  recording: EditorRecording | null;
  steps: EditorStep[];
  loading: boolean;
  loadError: string | null;
  selectedStepId: string;
  previewMode: boolean;
  openMenu: MenuName | null;
  view: ViewState;
  // The recording whose view state has been taken from storage; until then
  // nothing is written back.
  viewLoadedFor: string | null;
  // Steps whose cropped picture the user removed on this page.
  hiddenCrops: Record<string, boolean>;
  // Step id to the Base64 crop; the empty text when it failed.
  cropCache: Record<string, string>;
  historySizes: HistorySizes;
  toast: Notice | null;
  notice: Notice | null;
  // The steps whose stored picture the opening still fetches: their detail
  // waits for it rather than offering an upload.
  awaitedPictureIds: ReadonlySet<string>;
  // Part of every thumbnail's address; raised whenever pictures may have
  // changed on the native side (a reload after a scan, an annotation, an
  // undo; an upload), so no image cache shows an older one.
  picturesVersion: number;

  setSteps(steps: EditorStep[]): void;
  picturesChanged(): void;
  selectStep(id: string): void;
  togglePreview(): void;
  toggleMenu(name: MenuName): void;
  closeMenus(): void;
  setStepView(stepId: string, cropped: boolean): void;
  setGlobalView(view: GlobalView): void;
  reloadRecording(): Promise<EditorStep[]>;
  recomputeCrops(steps: readonly EditorStep[]): Promise<void>;
  refreshHistorySizes(): Promise<void>;
  showToast(type: NoticeType, message: string): void;
  closeToast(): void;
  showNotice(type: NoticeType, message: string): void;
  clearNotice(): void;
}

// Filled in by the translation tools: reads the stored copies and marks the
// one last applied to the recording, in the background after its load.
export const editorLoadHooks: { afterLoad: ((recordingId: string) => void) | null } = { afterLoad: null };

function readLocalView(recordingId: string): string | null {
  try {
    return localStorage.getItem(VIEW_STORAGE_PREFIX + recordingId);
  } catch {
    return null;
  }
}

function writeView(recordingId: string, state: ViewState) {
  const value = serializeViewState(state);
  try {
    localStorage.setItem(VIEW_STORAGE_PREFIX + recordingId, value);
  } catch {
    // a full or closed storage keeps the database copy only
  }
  invoke('editor_view_set', { recordingId, value }).catch(() => {});
}

// Counters that make late results recognisable: a load, an automatic crop
// pass, and the page itself (left, or turned to another recording).
let loadSeq = 0;
let autoSeq = 0;
let pageSeq = 0;
// Never reset, so that a page entered again never repeats an address the
// engine's image cache holds from an earlier visit.
let picturesSeq = 0;
// The inputs the crop cache holds or is computing results for.
let cachedInputs: CropInputs = [];
let toastSlot: NoticeSlot | null = null;
let noticeSlot: NoticeSlot | null = null;

// Step id to the stored path of each picture the opening still fetches. A
// reload (whose reply holds every picture), an upload or a deletion takes its
// steps out, so a late picture never replaces a newer one.
const awaitedPictures = new Map<string, string>();
let picturesSettledPromise: Promise<void> = Promise.resolve();

function publishAwaited() {
  useEditorStore.setState({ awaitedPictureIds: new Set(awaitedPictures.keys()) });
}

// The picture of `stepId` is the page's own now; the opening must not fill it.
export function forgetAwaitedPicture(stepId: string) {
  if (awaitedPictures.delete(stepId)) publishAwaited();
}

// Resolves once the opening's pictures have all come (or failed).
export const picturesSettled = () => picturesSettledPromise;

const fetchPictureBase64 = async (stepId: string, first = false) => {
  const blob = await fetchStepPicture(stepId, first ? 'high' : 'low');
  return blob === null ? null : blobToBase64(blob);
};

// Picture text to the frame of the detail picture, so that a picture seen
// before is framed at once instead of after it loads.
export const frameCache = new Map<string, ImageFrame>();

const initialState = () => ({
  recordingId: '',
  recording: null,
  steps: [],
  loading: true,
  loadError: null,
  selectedStepId: '',
  previewMode: false,
  openMenu: null,
  view: emptyViewState(),
  viewLoadedFor: null,
  hiddenCrops: {},
  cropCache: {},
  historySizes: { undo: 0, redo: 0 },
  toast: null,
  notice: null,
  awaitedPictureIds: new Set<string>(),
  picturesVersion: 0,
});

async function cropsOf(steps: readonly EditorStep[]): Promise<Record<string, string>> {
  const page = pageSeq;
  const withPicture = steps.filter((s) => s.screenshot_base64);
  const results = await Promise.all(withPicture.map((s) => cropOfStep(s, () => page === pageSeq)));
  const cache: Record<string, string> = {};
  withPicture.forEach((s, i) => (cache[s.id] = results[i]));
  return cache;
}

export const useEditorStore = create<EditorState>()((set, get) => {
  // Every change of the view state, the load's own included, is written
  // under the recording it was loaded for.
  const applyView = (view: ViewState) => {
    set({ view });
    const { viewLoadedFor, recordingId } = get();
    if (viewLoadedFor !== null && viewLoadedFor === recordingId) writeView(recordingId, view);
  };

  return {
    ...initialState(),

    setSteps: (steps) => set({ steps }),
    picturesChanged: () => set({ picturesVersion: ++picturesSeq }),
    selectStep: (id) => set({ selectedStepId: id }),
    togglePreview: () => set((s) => ({ previewMode: !s.previewMode })),
    toggleMenu: (name) => set((s) => ({ openMenu: s.openMenu === name ? null : name })),
    closeMenus: () => {
      if (get().openMenu !== null) set({ openMenu: null });
    },

    setStepView: (stepId, cropped) => {
      const { view, steps } = get();
      applyView(withStepView(view, stepId, cropped, steps.map((s) => s.id)));
    },
    setGlobalView: (globalView) => {
      applyView(withGlobalView(globalView, get().steps.map((s) => s.id)));
    },

    reloadRecording: async () => {
      const page = pageSeq;
      const id = get().recordingId;
      const loaded = await invoke<LoadedRecording>('load_recording', { id, screenshotOnly: true });
      if (page !== pageSeq) return loaded.steps;
      awaitedPictures.clear();
      const selected = get().selectedStepId;
      const keep = loaded.steps.some((s) => s.id === selected);
      set({
        recording: loaded.recording,
        steps: loaded.steps,
        selectedStepId: keep || loaded.steps.length === 0 ? selected : loaded.steps[0].id,
        awaitedPictureIds: new Set<string>(),
        picturesVersion: ++picturesSeq,
      });
      return loaded.steps;
    },

    recomputeCrops: async (steps) => {
      const page = pageSeq;
      cachedInputs = cropInputs(steps);
      autoSeq++;
      const cache = await cropsOf(steps);
      if (page === pageSeq) set({ cropCache: cache });
    },

    refreshHistorySizes: async () => {
      const page = pageSeq;
      const recordingId = get().recordingId;
      let sizes: HistorySizes = { undo: 0, redo: 0 };
      try {
        const reply = await invoke<HistorySizes>('edit_history_sizes', { recordingId });
        sizes = { undo: Number(reply?.undo) || 0, redo: Number(reply?.redo) || 0 };
      } catch {
        // no history to show
      }
      if (page === pageSeq) set({ historySizes: sizes });
    },

    showToast: (type, message) => toastSlot?.show(type, message),
    closeToast: () => toastSlot?.clear(),
    showNotice: (type, message) => noticeSlot?.show(type, message),
    clearNotice: () => noticeSlot?.clear(),
  };
});

// A change of the crop inputs without a load or `recomputeCrops` (a step
// inserted, a picture replaced on the page) recomputes every crop and stores
// each as it arrives. It is looked at one turn later, so that a caller that
// reloads and then calls `recomputeCrops` at once starts one pass, not two.
function scheduleAutomaticCrops() {
  const page = pageSeq;
  setTimeout(() => {
    if (page !== pageSeq) return;
    const { steps, cropCache } = useEditorStore.getState();
    const inputs = cropInputs(steps);
    if (sameCropInputs(inputs, cachedInputs)) return;
    cachedInputs = inputs;
    const pass = ++autoSeq;
    const kept: Record<string, string> = {};
    const withPicture = steps.filter((s) => s.screenshot_base64);
    for (const s of withPicture) if (Object.hasOwn(cropCache, s.id)) kept[s.id] = cropCache[s.id];
    useEditorStore.setState({ cropCache: kept });
    for (const step of withPicture) {
      const wanted = () => pass === autoSeq && page === pageSeq;
      cropOfStep(step, wanted).then((crop) => {
        if (!wanted()) return;
        useEditorStore.setState((s) => ({ cropCache: { ...s.cropCache, [step.id]: crop } }));
      });
    }
  }, 0);
}

// Resolves once the browser has painted what was just set: after the next
// animation frame, in the task that follows it. Where no frames come (a
// hidden window, or no browser) it resolves in a later task.
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') return void setTimeout(resolve, 0);
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(unpainted);
      resolve();
    };
    const unpainted = setTimeout(finish, 250);
    requestAnimationFrame(() => setTimeout(finish, 0));
  });
}

// The load of a recording: on entering the page and on every change of its
// id. A later load, or leaving the page, drops what is left of this one.
export async function loadRecording(recordingId: string) {
  const seq = ++loadSeq;
  const page = ++pageSeq;
  autoSeq++;
  const store = useEditorStore;
  store.setState({ recordingId, viewLoadedFor: null });

  const [loaded, databaseView] = await Promise.all([
    // The steps come without their pictures, which follow one by one.
    invoke<LoadedRecording>('load_recording', { id: recordingId, screenshotOnly: true, noPictures: true }).then(
      (value) => ({ ok: true as const, value }),
      (error: unknown) => ({ ok: false as const, error: errorText(error) }),
    ),
    invoke<string | null>('editor_view_get', { recordingId }).catch(() => null),
  ]);
  if (seq !== loadSeq) return;

  const { state, copyToDatabase } = resolveLoadedView(
    typeof databaseView === 'string' ? databaseView : null,
    readLocalView(recordingId),
    store.getState().view,
  );
  if (copyToDatabase !== null) invoke('editor_view_set', { recordingId, value: copyToDatabase }).catch(() => {});
  store.setState({ viewLoadedFor: recordingId, view: state });
  writeView(recordingId, state);

  if (loaded.ok) {
    const { recording, steps } = loaded.value;
    awaitedPictures.clear();
    for (const s of picturesToFetch(steps)) awaitedPictures.set(s.id, s.screenshot_path);
    let settle = () => {};
    picturesSettledPromise = new Promise<void>((resolve) => (settle = resolve));
    // The steps show at once, before any picture: the list's thumbnails load
    // by their own address, and the detail shows its picture when it comes
    // (fetched first, and again first whenever another step is selected). A
    // picture needs no crop until its step is viewed cropped, and making
    // every crop first kept the page blank for seconds. Each crop is stored
    // as it is made, the selected step's first.
    cachedInputs = cropInputs(steps);
    const selectedStepId = steps.length > 0 ? steps[0].id : store.getState().selectedStepId;
    store.setState({
      loadError: null,
      cropCache: {},
      recording,
      steps,
      selectedStepId,
      loading: false,
      awaitedPictureIds: new Set(awaitedPictures.keys()),
    });
    const afterLoad = editorLoadHooks.afterLoad;
    if (afterLoad) setTimeout(() => page === pageSeq && afterLoad(recordingId), 0);
    void store.getState().refreshHistorySizes();
    const pass = ++autoSeq;
    // The crops take the main thread (decoding, drawing, encoding): they start
    // once the steps and the selected picture are on screen.
    await afterNextPaint();
    if (seq !== loadSeq) return settle();
    // Each crop is kept only while no automatic pass has started since it
    // was asked for; such a pass makes every crop again.
    const cropsOf = (pictured: readonly EditorStep[]) => {
      const asked = autoSeq;
      return Promise.all(
        pictured.map((step) =>
          cropOfStep(step, () => seq === loadSeq && asked === autoSeq).then((crop) => {
            if (seq !== loadSeq || asked !== autoSeq) return;
            store.setState((s) => ({ cropCache: { ...s.cropCache, [step.id]: crop } }));
          }),
        ),
      );
    };
    const withPicture = pass === autoSeq ? steps.filter((s) => s.screenshot_base64) : [];
    withPicture.sort((a, b) => Number(b.id === selectedStepId) - Number(a.id === selectedStepId));
    const arrivedCrops: Promise<unknown>[] = [];
    const deliver = (arrived: PictureArrival[]) => arrivedCrops.push(cropsOf(putPictures(arrived)));
    const live = () => seq === loadSeq;
    await Promise.all([
      cropsOf(withPicture),
      fetchPictures([...awaitedPictures.keys()], fetchPictureBase64, deliver, {
        live,
        first: () => store.getState().selectedStepId,
      }).then((missed) =>
        live() ? picturesOutsideTheRoute(recordingId, missed, deliver, live) : undefined,
      ),
    ]);
    await Promise.all(arrivedCrops);
    return settle();
  }
  if (seq === loadSeq) {
    store.setState({ loadError: loaded.error, loading: false });
  }
}

// Puts arrived pictures into the steps that still wait for them and returns
// those steps. The crop inputs change only by pictures the load itself
// crops, so no automatic pass starts over them.
function putPictures(arrived: readonly PictureArrival[]): EditorStep[] {
  const pictures = new Map<string, string>();
  for (const a of arrived) if (awaitedPictures.has(a.id)) pictures.set(a.id, a.base64);
  const { steps } = useEditorStore.getState();
  const filled: EditorStep[] = [];
  const next = steps.map((s) => {
    const picture = pictures.get(s.id);
    if (picture === undefined || s.screenshot_base64 || s.screenshot_path !== awaitedPictures.get(s.id)) return s;
    const step = { ...s, screenshot_base64: picture };
    filled.push(step);
    return step;
  });
  for (const id of pictures.keys()) awaitedPictures.delete(id);
  publishAwaited();
  if (filled.length === 0) return filled;
  const inputsCurrent = sameCropInputs(cropInputs(steps), cachedInputs);
  if (inputsCurrent) cachedInputs = cropInputs(next);
  useEditorStore.setState({ steps: next });
  return filled;
}

// Pictures the route does not serve (a caller of `save_recording` may have
// stored any path of the data folder) come, as before, in the full reply:
// step id to picture, for those of `ids` still awaited with the same path.
async function picturesOfFullReply(recordingId: string, ids: readonly string[]): Promise<Map<string, string>> {
  const pictures = new Map<string, string>();
  const wanted = new Set(ids.filter((id) => awaitedPictures.has(id)));
  if (wanted.size === 0) return pictures;
  try {
    const full = await invoke<LoadedRecording>('load_recording', { id: recordingId, screenshotOnly: true });
    for (const s of full.steps)
      if (wanted.has(s.id) && s.screenshot_base64 && s.screenshot_path === awaitedPictures.get(s.id))
        pictures.set(s.id, s.screenshot_base64);
  } catch {
    // the steps stay without those pictures, as a failed read always left them
  }
  return pictures;
}

async function picturesOutsideTheRoute(
  recordingId: string,
  missed: readonly string[],
  deliver: (arrived: PictureArrival[]) => void,
  live: () => boolean,
) {
  const pictures = await picturesOfFullReply(recordingId, missed);
  if (!live()) return;
  if (pictures.size > 0) deliver([...pictures].map(([id, base64]) => ({ id, base64 })));
  for (const id of missed) awaitedPictures.delete(id);
  publishAwaited();
}

// Sets the page's state up for a new visit and returns what ends it.
export function beginEditorPage(recordingId: string): () => void {
  pageSeq++;
  loadSeq++;
  autoSeq++;
  cachedInputs = [];
  toastSlot = createNoticeSlot((toast) => useEditorStore.setState({ toast }), () => TOAST_MS);
  noticeSlot = createNoticeSlot((notice) => useEditorStore.setState({ notice }), noticeMs);
  const local = readLocalView(recordingId);
  useEditorStore.setState({
    ...initialState(),
    picturesVersion: ++picturesSeq,
    view: (local !== null && parseViewText(local)) || emptyViewState(),
  });
  const unsubscribe = useEditorStore.subscribe((s, prev) => {
    if (s.steps !== prev.steps) scheduleAutomaticCrops();
  });
  const toasts = toastSlot;
  const notices = noticeSlot;
  return () => {
    unsubscribe();
    toasts.dispose();
    notices.dispose();
    pageSeq++;
    loadSeq++;
    autoSeq++;
    cachedInputs = [];
    awaitedPictures.clear();
    frameCache.clear();
    forgetPictureUrls();
    useEditorStore.setState(initialState());
  };
}
