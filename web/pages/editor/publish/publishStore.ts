// The publishing dialog's state and what its buttons do: opening it with
// the last form sent, the cover choices, and the upload with its masking,
// its content search and every message it ends with. The rules are in
// rules.ts, the canvas work in pictures.ts.

import { create } from 'zustand';
import { errorText, invoke } from '../../../services/bridge';
import { fetchCategories, findGuide, openLoginPageOrFail, TIMED_OUT, uploadGuide } from '../../../services/site';
import { useAuthStore } from '../../../stores/authStore';
import { computeStepCrop } from '../cropImage';
import { picturesSettled, useEditorStore } from '../editorStore';
import { masterSwitchOff, type RedactionConfigReply } from '../redaction';
import type { EditorStep, LoadedRecording } from '../types';
import { isStepCropped } from '../viewState';
import { COVER_MAX_WIDTH, COVER_QUALITY, COVER_REFUSED, coverFromFile, detailScore, downscaleImage } from './pictures';
import {
  addChip,
  answeredGuideId,
  base64Part,
  BUILTIN_CATEGORIES,
  categoriesOrBuiltin,
  chooseCover,
  contentHash,
  contentText,
  emptyForm,
  formFromStored,
  guideRecord,
  PUB_STORAGE_PREFIX,
  PUBFORM_STORAGE_PREFIX,
  searchableUserId,
  storedFormText,
  textsOf,
  toJpegDataUrl,
  translationCopies,
  uploadFailureMessage,
  uploadFields,
  uploadSuccessMessage,
  withTexts,
  type Category,
  type PublishForm,
  type PublishStatus,
  type StepRecord,
} from './rules';

export const MASKING_FAILED = '脱敏失败，未上传：';
export const UPLOAD_TIMED_OUT = '发布超时（90秒），请检查网络后重试';

interface PublishState {
  dialogOpen: boolean;
  view: 'pick' | 'form';
  form: PublishForm;
  applicationInput: string;
  tagInput: string;
  coverAnalysing: boolean;
  publishing: boolean;
  // "脱敏 i/n…" while the upload's copy is masked, else null.
  maskingLabel: string | null;
  categories: Category[];
}

const initialState = (): PublishState => ({
  dialogOpen: false,
  view: 'pick',
  form: emptyForm(''),
  applicationInput: '',
  tagInput: '',
  coverAnalysing: false,
  publishing: false,
  maskingLabel: null,
  categories: [...BUILTIN_CATEGORIES],
});

export const usePublishStore = create<PublishState>()(() => initialState());

const set = usePublishStore.setState;
const get = usePublishStore.getState;
const toast = (type: 'success' | 'error', message: string) => useEditorStore.getState().showToast(type, message);

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeStorage(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a full or closed storage only loses the shortcut to the same guide
  }
}

// The page asks once for the website's categories; an answer that comes
// after the page was left is dropped. Returns what ends the page's part.
export function beginPublishing(): () => void {
  let live = true;
  set(initialState());
  fetchCategories().then(
    (result) => live && set({ categories: categoriesOrBuiltin(result) }),
    () => {},
  );
  return () => {
    live = false;
    set(initialState());
  };
}

export async function openPublishDialog() {
  if (!useAuthStore.getState().siteToken) {
    try {
      await openLoginPageOrFail();
    } catch (e) {
      toast('error', `打开登录页失败: ${errorText(e)}`);
    }
    return;
  }
  const { recordingId, recording } = useEditorStore.getState();
  set({
    dialogOpen: true,
    view: 'pick',
    form: formFromStored(readStorage(PUBFORM_STORAGE_PREFIX + recordingId), recording?.title),
    applicationInput: '',
    tagInput: '',
  });
}

export const closePublishDialog = () => set({ dialogOpen: false, view: 'pick' });
export const showForm = () => set({ view: 'form' });
export const showPick = () => set({ view: 'pick' });
export const editForm = (patch: Partial<PublishForm>) => set((s) => ({ form: { ...s.form, ...patch } }));

export function addApplication() {
  const { form, applicationInput } = get();
  set({ form: { ...form, applications: addChip(form.applications, applicationInput) }, applicationInput: '' });
}
export function addTag() {
  const { form, tagInput } = get();
  set({ form: { ...form, tags: addChip(form.tags, tagInput) }, tagInput: '' });
}

// ---- covers ----------------------------------------------------------------

const coverOfPicture = (picture: string) => downscaleImage(toJpegDataUrl(picture), COVER_MAX_WIDTH, COVER_QUALITY);

export async function coverFromStep(step: Pick<EditorStep, 'screenshot_base64'>) {
  if (!step.screenshot_base64) return;
  const cover = await coverOfPicture(step.screenshot_base64);
  editForm({ cover });
}

export async function chooseCoverFile(file: Blob) {
  const cover = await coverFromFile(file);
  if (cover === null) toast('error', COVER_REFUSED);
  else editForm({ cover });
}

export async function chooseCoverAutomatically() {
  // Every picture of the opening counts, not only those that have come yet.
  await picturesSettled();
  const candidates = useEditorStore.getState().steps.filter((s) => s.screenshot_base64);
  if (candidates.length === 0) return;
  set({ coverAnalysing: true });
  try {
    const best = await chooseCover(candidates, (s) => detailScore(toJpegDataUrl(s.screenshot_base64!)));
    if (best) await coverFromStep(best);
  } finally {
    set({ coverAnalysing: false });
  }
}

// ---- the upload -------------------------------------------------------------

class MaskingFailed extends Error {}

interface UploadCopy {
  texts: string[];
  imageBase64: string | null;
}

async function maskedCopy(texts: string[], imageBase64: string | null): Promise<UploadCopy> {
  try {
    const copy = await invoke<UploadCopy>('redact_upload_copy', imageBase64 === null ? { texts } : { texts, imageBase64 });
    if (!copy || !Array.isArray(copy.texts) || copy.texts.length !== texts.length) throw '脱敏结果不完整';
    return copy;
  } catch (e) {
    throw new MaskingFailed(errorText(e));
  }
}

// The step's picture as its view shows it: the crop when the step shows
// its crop and the user did not remove it; a crop that fails keeps the
// whole picture.
async function viewedPicture(step: EditorStep, picture: string): Promise<string> {
  const { view, hiddenCrops } = useEditorStore.getState();
  if (!isStepCropped(view, step.id) || hiddenCrops[step.id]) return picture;
  try {
    return await computeStepCrop(picture, step.x, step.y, step.crop_w, step.crop_h, step.action_type);
  } catch {
    return picture;
  }
}

// Only the main picture goes: the editor never shows the before and after
// pictures, so they are never published.
async function stepRecord(step: EditorStep, texts: readonly string[], picture: string | null): Promise<StepRecord> {
  const [title, description, tip, windowTitle] = texts;
  const record: StepRecord = {
    order_index: step.order_index,
    step_number: step.step_number,
    action_type: step.action_type,
    title,
    description,
    tip,
    x: step.x,
    y: step.y,
    window_title: windowTitle,
  };
  if (picture) record.screenshot_base64 = base64Part(await downscaleImage(toJpegDataUrl(await viewedPicture(step, picture))));
  return record;
}

const stepTexts = (s: EditorStep) => [s.title ?? '', s.description ?? '', s.tip ?? '', s.window_title ?? ''];

interface Prepared {
  steps: StepRecord[];
  // The whole picture of the first step that has one, masked when masking.
  firstPicture: { step: EditorStep; picture: string } | null;
  cover: string | null;
  translations: Record<string, unknown> | null;
}

async function prepare(steps: EditorStep[], cover: string | null, translations: Record<string, unknown> | null, masking: boolean): Promise<Prepared> {
  const first = steps.find((s) => s.screenshot_base64);
  if (!masking) {
    const records = await Promise.all(steps.map((s) => stepRecord(s, stepTexts(s), s.screenshot_base64 || null)));
    return { steps: records, firstPicture: first ? { step: first, picture: first.screenshot_base64! } : null, cover, translations };
  }
  // One step at a time, so the recogniser is never asked for everything at
  // once and only one whole picture is held.
  const total = steps.length + (cover ? 1 : 0) + (translations ? 1 : 0);
  let done = 0;
  const next = () => set({ maskingLabel: `脱敏 ${++done}/${total}…` });
  const records: StepRecord[] = [];
  let firstPicture: Prepared['firstPicture'] = null;
  for (const step of steps) {
    next();
    const copy = await maskedCopy(stepTexts(step), step.screenshot_base64 || null);
    if (step === first && copy.imageBase64) firstPicture = { step, picture: copy.imageBase64 };
    records.push(await stepRecord(step, copy.texts, copy.imageBase64));
  }
  let maskedCover = cover;
  if (cover) {
    next();
    const copy = await maskedCopy([], base64Part(cover));
    if (copy.imageBase64 && copy.imageBase64 !== base64Part(cover))
      maskedCover = await downscaleImage(`data:image/png;base64,${copy.imageBase64}`, COVER_MAX_WIDTH, COVER_QUALITY);
  }
  let maskedTranslations = translations;
  if (translations) {
    next();
    maskedTranslations = withTexts(translations, (await maskedCopy(textsOf(translations), null)).texts);
  }
  return { steps: records, firstPicture, cover: maskedCover, translations: maskedTranslations };
}

async function readTranslations(recordingId: string): Promise<Record<string, unknown> | null> {
  try {
    return translationCopies(await invoke('get_recording_translations', { recordingId }));
  } catch {
    return null;
  }
}

// The guide published earlier from the same content by this user; any
// failure of the search counts as none.
export async function findEarlierGuide(token: string, hash: string, userId: string | null | undefined): Promise<string | null> {
  if (!searchableUserId(userId)) return null;
  try {
    const found = await findGuide(token, hash, userId);
    return found.kind === 'ok' && found.value ? found.value.id : null;
  } catch {
    return null;
  }
}

export async function publish(status: PublishStatus) {
  const { siteToken, siteUser } = useAuthStore.getState();
  if (!siteToken) {
    toast('error', '请先登录后再发布');
    return;
  }
  const recordingId = useEditorStore.getState().recordingId;
  if (!recordingId) {
    toast('error', '未找到当前录制，请重试');
    return;
  }
  if (get().publishing) return;
  set({ publishing: true });
  const { form, categories } = get();
  try {
    const loaded = await invoke<LoadedRecording>('load_recording', { id: recordingId });
    const chosen = uploadFields(form, status, loaded.recording, categories);
    if (!chosen.ok) {
      toast('error', chosen.error);
      return;
    }
    const fields = chosen.fields;
    let config: RedactionConfigReply | null;
    try {
      config = await invoke<RedactionConfigReply | null>('get_redaction_config');
    } catch (e) {
      toast('error', `发布失败: ${errorText(e)}`);
      return;
    }
    const masking = !masterSwitchOff(config);
    const translations = await readTranslations(recordingId);

    let prepared: Prepared;
    try {
      prepared = await prepare(loaded.steps, form.cover, translations, masking);
    } catch (e) {
      if (e instanceof MaskingFailed) {
        toast('error', MASKING_FAILED + e.message);
        return;
      }
      throw e;
    } finally {
      set({ maskingLabel: null });
    }

    let guideId = readStorage(PUB_STORAGE_PREFIX + recordingId);
    if (!guideId) {
      const hash = await contentHash(contentText(fields.title, fields.appName, prepared.steps.map((s) => s.title)));
      guideId = await findEarlierGuide(siteToken, hash, siteUser?.id);
    }

    let cover = prepared.cover;
    if (!cover && prepared.firstPicture) {
      const { step, picture } = prepared.firstPicture;
      cover = await coverOfPicture(await viewedPicture(step, picture));
    }

    const record = guideRecord({ fields, form, status, guideId, steps: prepared.steps, translations: prepared.translations, cover });
    const result = await uploadGuide(siteToken, record);
    if (result.kind === 'unreachable') {
      toast('error', result.error.startsWith(TIMED_OUT) ? UPLOAD_TIMED_OUT : `发布失败: ${result.error}`);
      return;
    }
    const answer = result.kind === 'ok' ? result.value : result.kind === 'status' ? result.body : {};
    const failure = uploadFailureMessage(result.status, answer);
    if (failure !== null) {
      toast('error', failure);
      return;
    }
    const answeredId = answeredGuideId(answer);
    if (answeredId) writeStorage(PUB_STORAGE_PREFIX + recordingId, answeredId);
    writeStorage(PUBFORM_STORAGE_PREFIX + recordingId, storedFormText(form, answeredId));
    closePublishDialog();
    toast('success', uploadSuccessMessage(status, guideId !== null));
  } catch (e) {
    toast('error', `发布失败: ${errorText(e)}`);
  } finally {
    set({ publishing: false, maskingLabel: null });
  }
}
