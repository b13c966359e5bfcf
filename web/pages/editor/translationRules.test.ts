import { describe, expect, it } from 'vitest';
import {
  appliedOnOpen,
  MISMATCH_TEXT,
  planTranslationWrites,
  readStepLists,
  rememberStepList,
  runWritePlan,
  stepListOf,
  type KeyValueStore,
  type StepWrite,
  type TranslatedGuide,
} from './translationRules';
import type { EditorStep } from './types';

const step = (id: string, order_index: number, title: string, description = '', tip: string | null = 't') =>
  ({ id, order_index, title, description, action_type: 'click', tip }) as unknown as EditorStep;

const texts = (title: string, description = '') => ({ title, description });

// Three steps as they were when the English copy was requested.
const made = [step('a', 0, '打开'), step('b', 1, '点击'), step('c', 2, '保存')];
const english: TranslatedGuide = { title: 'Guide', steps: { '0': texts('Open'), '1': texts('Click'), '2': texts('Save') } };
const listAtRequest = stepListOf(made);

const written = (plan: ReturnType<typeof planTranslationWrites>) => (plan.ok ? plan.writes.map((w) => [w.stepId, w.title]) : plan.error);

describe('which steps a copy writes', () => {
  // step 2 deleted since: the list renumbered to 0, 1
  const afterDelete = [step('a', 0, '打开'), step('c', 1, '保存')];
  // a step inserted at the front since
  const afterInsert = [step('n', 0, '新步骤'), step('a', 1, '打开'), step('b', 2, '点击'), step('c', 3, '保存')];

  it.each([
    ['by index, the list as it was', made, null, [['a', 'Open'], ['b', 'Click'], ['c', 'Save']]],
    ['by id, the list as it was', made, listAtRequest, [['a', 'Open'], ['b', 'Click'], ['c', 'Save']]],
    ['by id after a deletion: each text stays on its step', afterDelete, listAtRequest, [['a', 'Open'], ['c', 'Save']]],
    ['by id after an insertion: the new step keeps its text', afterInsert, listAtRequest, [['a', 'Open'], ['b', 'Click'], ['c', 'Save']]],
    ['by index after a deletion: refused', afterDelete, null, MISMATCH_TEXT],
    ['by index after an insertion: refused', afterInsert, null, MISMATCH_TEXT],
  ])('%s', (_name, steps, list, want) => {
    expect(written(planTranslationWrites(english, steps, 'Guide', list))).toEqual(want);
  });

  it('writes only steps whose texts differ, keeps missing fields and sends the step\'s own type and tip', () => {
    const steps = [step('a', 0, 'Open', 'd0'), step('b', 1, '点击', 'd1', null), step('c', 2, 'Save', 'old')];
    const guide: TranslatedGuide = { title: '', steps: { '0': texts('Open', 'd0'), '1': { title: 'Click' }, '2': { description: 'new' } } };
    const plan = planTranslationWrites(guide, steps, 'Kept', null);
    expect(plan).toEqual({
      ok: true,
      title: null,
      writes: [
        { stepId: 'b', title: 'Click', description: 'd1', actionType: 'click', tip: '' },
        { stepId: 'c', title: 'Save', description: 'new', actionType: 'click', tip: 't' },
      ],
    });
  });

  it.each([
    ['Guide', 'Guide', null],
    ['Guide', '教程', 'Guide'],
    ['', '教程', null],
  ])('copy title %j over %j writes %j', (copyTitle, current, want) => {
    const plan = planTranslationWrites({ ...english, title: copyTitle }, made, current, null);
    expect(plan.ok && plan.title).toBe(want);
  });
});

describe('running the writes', () => {
  const writes: StepWrite[] = ['a', 'b', 'c'].map((id) => ({ stepId: id, title: id.toUpperCase(), description: '', actionType: 'click', tip: '' }));

  it('counts failed steps, keeps the first error and goes on with the rest', async () => {
    const sent: string[] = [];
    const stored: string[] = [];
    const invoke = async (cmd: string, args: Record<string, unknown>) => {
      sent.push(`${cmd}:${String(args.stepId ?? args.title)}`);
      if (args.stepId === 'a') throw 'no such step';
      if (args.stepId === 'c') throw new Error('locked');
      if (cmd === 'update_recording_title') throw 'title taken';
    };
    const outcome = await runWritePlan({ writes, title: 'T' }, 'r', { invoke, onStepWritten: (w) => stored.push(w.stepId) });
    expect(outcome).toEqual({ written: 1, failed: 2, firstError: 'no such step', titleWritten: false });
    expect(sent).toEqual(['update_step:a', 'update_step:b', 'update_step:c', 'update_recording_title:T']);
    expect(stored).toEqual(['b']);
  });

  it('sends one write at a time', async () => {
    let running = 0;
    let most = 0;
    const invoke = async () => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
    };
    const outcome = await runWritePlan({ writes, title: null }, 'r', { invoke });
    expect([outcome.written, outcome.failed, most]).toEqual([3, 0, 1]);
  });
});

describe('the stored step lists and the marker', () => {
  const memory = (): KeyValueStore & { data: Map<string, string> } => {
    const data = new Map<string, string>();
    return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
  };

  it('keeps lists per copy and puts the earlier value back for a refused request', () => {
    const store = memory();
    rememberStepList(store, 'r', ['en', '__orig'], { '0': 'a' });
    const putBack = rememberStepList(store, 'r', ['ja'], { '0': 'b' });
    expect(readStepLists(store, 'r')).toEqual({ en: { '0': 'a' }, __orig: { '0': 'a' }, ja: { '0': 'b' } });
    putBack();
    expect(readStepLists(store, 'r')).toEqual({ en: { '0': 'a' }, __orig: { '0': 'a' } });
    store.data.set('sarvik_translation_steps_r', '{"en": [1], "ja": {"0": 5, "1": "c"}}');
    expect(readStepLists(store, 'r')).toEqual({ ja: { '1': 'c' } });
    store.data.set('sarvik_translation_steps_r', '{"en": {"0"');
    expect(readStepLists(store, 'r')).toEqual({});
  });

  const copies = { __orig: english, en: english };
  it.each([
    [null, null],
    ['orig', 'orig'],
    ['en', 'en'],
    ['ja', null],
    ['__orig', null],
  ])('marker %j marks %j on opening', (marker, want) => {
    expect(appliedOnOpen(marker, copies)).toBe(want);
  });

  it('"orig" marks nothing when there is no snapshot', () => {
    expect(appliedOnOpen('orig', { en: english })).toBeNull();
  });
});
