import { describe, expect, it } from 'vitest';
import { editorKey, firstFreeParamName, newStepData, renumber, selectionAfterDelete } from './stepRules';
import type { EditorStep } from './types';

const input = { tagName: 'INPUT' };
const textarea = { tagName: 'TEXTAREA' };
const editable = { tagName: 'DIV', isContentEditable: true };
const body = { tagName: 'BODY', isContentEditable: false };

describe('the editor keys', () => {
  const key = (k: string, mods: string, target: object = body) =>
    editorKey({
      key: k,
      ctrlKey: mods.includes('c'),
      metaKey: mods.includes('m'),
      shiftKey: mods.includes('s'),
      altKey: mods.includes('a'),
      target: target as EventTarget,
    });
  it.each([
    ['z', 'c', body, 'undo'],
    ['z', 'm', body, 'undo'],
    ['z', 'ca', body, 'undo'],
    ['Z', 'cs', body, 'redo'],
    ['y', 'c', body, 'redo'],
    ['y', 'ms', body, 'redo'],
    ['z', 'c', input, null],
    ['z', 'c', textarea, null],
    ['y', 'c', editable, null],
    ['Z', 'cs', textarea, null],
    ['z', '', body, null],
    ['f', 'c', textarea, 'find'],
    ['f', 'm', body, 'find'],
    ['F', 'cs', body, null],
    ['f', 'ca', body, null],
    ['h', 'c', input, 'findReplace'],
    ['h', 'cs', body, null],
    ['h', '', body, null],
    ['x', 'c', body, null],
  ])('%s with %j in %o: %s', (k, mods, target, want) => {
    expect(key(k, mods, target)).toBe(want);
  });
});

describe('the variable name', () => {
  const mark = (is_variable: boolean, param_name: string | null) => ({ is_variable, param_name });
  it.each([
    ['none taken', [], 'param_1'],
    ['1 and 3 taken', [mark(true, 'param_1'), mark(true, 'param_3')], 'param_2'],
    ['a name kept by an unmarked step is free', [mark(false, 'param_1')], 'param_1'],
    ['other names do not count', [mark(true, 'order_id'), mark(true, 'param_1'), mark(true, 'param_2')], 'param_3'],
  ])('%s gives %s', (_, steps, want) => {
    expect(firstFreeParamName(steps)).toBe(want);
  });
});

describe('deleting and inserting', () => {
  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  it.each([
    ['a middle step selects the one after it', list, 'b', 'b', 'c'],
    ['the last step selects the one before it', list, 'c', 'c', 'b'],
    ['the first step selects the second', list, 'a', 'a', 'b'],
    ['the only step selects nothing', [{ id: 'a' }], 'a', 'a', ''],
    ['another step keeps the selection', list, 'a', 'c', 'c'],
  ])('%s', (_, steps, deleted, selected, want) => {
    expect(selectionAfterDelete(steps, deleted, selected)).toBe(want);
  });

  it('inserts the step in the stored key order and renumbers by place', () => {
    expect(Object.entries(newStepData(2))).toEqual([
      ['order_index', 2],
      ['step_number', 3],
      ['action_type', 'click'],
      ['title', '新步骤'],
      ['description', ''],
      ['tip', ''],
      ['screenshot_path', ''],
      ['window_title', ''],
    ]);
    const steps = [
      { id: 'x', order_index: 5, step_number: 9 },
      { id: 'y', order_index: 1, step_number: 2 },
    ] as EditorStep[];
    const renumbered = renumber(steps);
    expect(renumbered.map((s) => [s.id, s.order_index, s.step_number])).toEqual([
      ['x', 0, 1],
      ['y', 1, 2],
    ]);
    expect(renumbered[1]).toBe(steps[1]);
  });
});
