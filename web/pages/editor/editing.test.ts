import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Call = { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void };
const calls: Call[] = [];
vi.mock('../../services/bridge', () => ({
  errorText: (e: unknown) => String(e),
  invoke: (cmd: string, args: Record<string, unknown>) =>
    new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
}));
vi.mock('./cropImage', () => ({ cropOfStep: () => Promise.resolve(''), forgetPictureUrls: () => {} }));

const { beginEditorPage, useEditorStore } = await import('./editorStore');
const { beginEditing, changeText, deleteStep, queueCommand, toggleVariable, useEditingStore } = await import('./editing');
const { runHistoryCommand } = await import('./history');

const step = (id: string, title = `t-${id}`, extra: object = {}) => ({
  id,
  title,
  description: '',
  tip: '',
  action_type: 'click',
  screenshot_base64: null,
  is_variable: false,
  param_name: null,
  ...extra,
});

const flush = () => vi.advanceTimersByTimeAsync(0);
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
// Answers the oldest open call of a command.
const answer = async (cmd: string, value: unknown, fail = false) => {
  await flush();
  const call = sent(cmd)[0];
  expect(call, `a call of ${cmd}`).toBeDefined();
  calls.splice(calls.indexOf(call), 1);
  if (fail) call.reject(value);
  else call.resolve(value);
  await vi.advanceTimersByTimeAsync(0);
};
const fields = () => useEditingStore.getState().fields;

let ends: (() => void)[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  ends = [beginEditorPage('r1'), beginEditing()];
  useEditorStore.setState({
    recordingId: 'r1',
    steps: [step('a'), step('b'), step('c', 'typing', { action_type: 'type' })] as never,
    selectedStepId: 'a',
  });
});
afterEach(async () => {
  for (const end of ends.reverse()) end();
  // The queue outlives the page: what a test left open is answered.
  for (let i = 0; i < 20 && calls.length > 0; i++) {
    for (const c of calls.splice(0)) c.resolve(null);
    await flush();
  }
  vi.useRealTimers();
});

describe('the command queue', () => {
  it('sends each command once the one before it answered, failed or not', async () => {
    const first = queueCommand('delete_step', { stepId: 'a' });
    const second = queueCommand('add_step', {});
    const third = queueCommand('edit_undo', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.cmd)).toEqual(['delete_step']);
    await answer('delete_step', 'locked', true);
    await expect(first).rejects.toBe('locked');
    expect(calls.map((c) => c.cmd)).toEqual(['add_step']);
    await answer('add_step', 1);
    await answer('edit_undo', 2);
    await expect(Promise.all([second, third])).resolves.toEqual([1, 2]);
  });
});

describe('the automatic save', () => {
  it('saves once, 800 ms after the last change, the texts of that moment', async () => {
    changeText('title', 'x');
    await vi.advanceTimersByTimeAsync(500);
    changeText('title', 'xy');
    changeText('description', 'd');
    await vi.advanceTimersByTimeAsync(799);
    expect(sent('update_step')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(sent('update_step').map((c) => c.args)).toEqual([
      { stepId: 'a', title: 'xy', description: 'd', actionType: 'click', tip: '' },
    ]);
    await answer('update_step', null);
    expect(useEditorStore.getState().steps[0]).toMatchObject({ title: 'xy', description: 'd' });
    expect(useEditingStore.getState().autoSavedMark).toBe(true);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(useEditingStore.getState().autoSavedMark).toBe(false);
  });

  it('is sent at once when another step is selected or the page is left', async () => {
    changeText('description', 'first');
    useEditorStore.getState().selectStep('b');
    await flush();
    expect(sent('update_step').map((c) => [c.args.stepId, c.args.description])).toEqual([['a', 'first']]);
    expect(fields().title).toBe('t-b');
    changeText('title', 'second');
    ends.pop()!();
    await answer('update_step', null);
    expect(sent('update_step').map((c) => [c.args.stepId, c.args.title])).toEqual([['b', 'second']]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent('update_step')).toHaveLength(1);
  });

  it('is dropped by an undo, which refills the fields from the restored step', async () => {
    changeText('title', 'unsaved');
    const undo = runHistoryCommand('edit_undo');
    void runHistoryCommand('edit_undo');
    await answer('edit_undo', 3);
    await answer('load_recording', { recording: { id: 'r1', title: 'R' }, steps: [step('a', 'restored'), step('b')] });
    await undo;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent('update_step')).toHaveLength(0);
    expect(sent('edit_undo')).toHaveLength(0);
    expect(fields().title).toBe('restored');
    expect(useEditorStore.getState().toast).toEqual({ type: 'success', message: '已撤销，恢复到 3 个步骤' });
  });

  it('keeps text typed while the save is on its way, and saves it in turn', async () => {
    changeText('title', 'abc');
    await vi.advanceTimersByTimeAsync(800);
    changeText('title', 'abcdef');
    await answer('update_step', null);
    expect(useEditorStore.getState().steps[0].title).toBe('abc');
    expect(fields().title).toBe('abcdef');
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(sent('update_step').map((c) => c.args.title)).toEqual(['abcdef']);
  });
});

describe('changes shown before their answer', () => {
  it('a failed delete shows its error and brings the stored steps back', async () => {
    deleteStep('a');
    expect(useEditorStore.getState().steps.map((s) => [s.id, s.order_index])).toEqual([
      ['b', 0],
      ['c', 1],
    ]);
    expect(useEditorStore.getState().selectedStepId).toBe('b');
    await answer('delete_step', 'database is locked', true);
    expect(useEditorStore.getState().toast).toEqual({ type: 'error', message: '删除步骤失败: database is locked' });
    await answer('load_recording', { recording: { id: 'r1', title: 'R' }, steps: [step('a'), step('b'), step('c')] });
    expect(useEditorStore.getState().steps.map((s) => s.id)).toEqual(['a', 'b', 'c']);
  });

  it('marking a typing step takes the first free name and keeps it when unmarked', async () => {
    useEditorStore.setState((s) => ({
      steps: [...s.steps, step('d', 'v', { is_variable: true, param_name: 'param_1' })] as never,
      selectedStepId: 'c',
    }));
    toggleVariable();
    await flush();
    expect(sent('update_step')[0].args).toMatchObject({ stepId: 'c', isVariable: true, paramName: 'param_2' });
    await answer('update_step', null);
    toggleVariable();
    await flush();
    expect(sent('update_step')[0].args).toMatchObject({ isVariable: false, paramName: 'param_2' });
    await answer('update_step', null);
    const c = useEditorStore.getState().steps.find((s) => s.id === 'c')!;
    expect([c.is_variable, c.param_name, fields().paramName]).toEqual([false, 'param_2', 'param_2']);
  });
});
