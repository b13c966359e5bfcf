import { describe, expect, it } from 'vitest';
import {
  cropInputs,
  emptyViewState,
  isStepCropped,
  parseViewText,
  resolveLoadedView,
  sameCropInputs,
  serializeViewState,
  stepPicture,
  withGlobalView,
  withStepView,
  type ViewState,
} from './viewState';
import type { EditorStep } from './types';

describe('the stored text', () => {
  it('has stepViewCropped first, then globalView', () => {
    expect(serializeViewState({ globalView: 'crop', stepViewCropped: { a: true, b: false } } as ViewState)).toBe(
      '{"stepViewCropped":{"a":true,"b":false},"globalView":"crop"}',
    );
  });

  it.each([
    { text: '{"stepViewCropped":{"a":true},"globalView":"crop"}', state: { stepViewCropped: { a: true }, globalView: 'crop' } },
    { text: '{"globalView":"crop"}', state: { stepViewCropped: {}, globalView: 'crop' } },
    { text: '{"stepViewCropped":[true],"globalView":"sideways"}', state: { stepViewCropped: {}, globalView: 'full' } },
    { text: 'null', state: { stepViewCropped: {}, globalView: 'full' } },
    { text: '{"stepViewCropped":', state: null },
  ])('$text reads as $state', ({ text, state }) => {
    expect(parseViewText(text)).toEqual(state);
  });
});

describe('the view state a load ends with', () => {
  const current: ViewState = { stepViewCropped: { old: true }, globalView: 'crop' };
  const db = '{"stepViewCropped":{"a":true},"globalView":"crop"}';
  const local = '{"stepViewCropped":{"b":true},"globalView":"full"}';

  it.each([
    { name: 'the database wins over local storage', db, local, state: parseViewText(db), copy: null },
    { name: 'a text only in local storage goes to the database', db: null, local, state: parseViewText(local), copy: local },
    { name: 'no text anywhere gives the empty state', db: null, local: null, state: emptyViewState(), copy: null },
    { name: 'an unreadable text keeps the state as it was', db: '{oops', local, state: current, copy: null },
  ])('$name', ({ db, local, state, copy }) => {
    expect(resolveLoadedView(db, local, current)).toEqual({ state, copyToDatabase: copy });
  });
});

describe('the view switches', () => {
  const ids = ['a', 'b', 'c'];

  it('the global switch sets every step of the list', () => {
    expect(withGlobalView('crop', ids)).toEqual({ stepViewCropped: { a: true, b: true, c: true }, globalView: 'crop' });
    expect(withGlobalView('full', ids)).toEqual({ stepViewCropped: { a: false, b: false, c: false }, globalView: 'full' });
  });

  it('mixed views keep the global value; the last step to agree moves it', () => {
    let s = withGlobalView('crop', ids);
    s = withStepView(s, 'b', false, ids);
    expect(s.globalView).toBe('crop');
    s = withStepView(s, 'a', false, ids);
    expect(s.globalView).toBe('crop');
    s = withStepView(s, 'c', false, ids);
    expect(s.globalView).toBe('full');
    for (const id of ids) s = withStepView(s, id, true, ids);
    expect(s).toEqual({ stepViewCropped: { a: true, b: true, c: true }, globalView: 'crop' });
  });

  it('a step inserted later shows full while the title bar says crop, and counts as full', () => {
    const s = withGlobalView('crop', ids);
    expect(isStepCropped(s, 'new')).toBe(false);
    // Switching another step keeps the mixed list on the global value.
    const next = withStepView(s, 'a', true, [...ids, 'new']);
    expect(next.globalView).toBe('crop');
    expect(withStepView(withGlobalView('full', ids), 'a', false, [...ids, 'new']).globalView).toBe('full');
  });
});

describe('stepPicture', () => {
  const cropped: ViewState = { stepViewCropped: { s: true }, globalView: 'crop' };
  const full = emptyViewState();
  const none: Record<string, boolean> = {};
  const removed: Record<string, boolean> = { s: true };
  it.each([
    { name: 'no picture', b64: null, view: cropped, hidden: none, cache: { s: 'C' }, picture: null },
    { name: 'full view', b64: 'F', view: full, hidden: removed, cache: { s: 'C' }, picture: 'F' },
    { name: 'cropped', b64: 'F', view: cropped, hidden: none, cache: { s: 'C' }, picture: 'C' },
    { name: 'cropped but hidden', b64: 'F', view: cropped, hidden: removed, cache: { s: 'C' }, picture: null },
    { name: 'crop failed', b64: 'F', view: cropped, hidden: none, cache: { s: '' }, picture: null },
    { name: 'crop still computing', b64: 'F', view: cropped, hidden: none, cache: {} as Record<string, string>, picture: null },
  ])('$name', ({ b64, view, hidden, cache, picture }) => {
    expect(stepPicture({ id: 's', screenshot_base64: b64 }, view, hidden, cache)).toBe(picture);
  });
});

describe('the crop inputs of a list', () => {
  const step = (over: Partial<EditorStep>) =>
    ({ id: 's1', screenshot_base64: 'P', x: 1, y: 2, crop_w: 3, crop_h: 4, action_type: 'click', title: 't', ...over }) as EditorStep;

  it.each([
    { name: 'a new title', other: step({ title: 'u' }), same: true },
    { name: 'a moved point', other: step({ x: 9 }), same: false },
    { name: 'a new picture', other: step({ screenshot_base64: 'Q' }), same: false },
    { name: 'a new action type', other: step({ action_type: 'type' }), same: false },
    { name: 'a new anchor', other: step({ crop_h: null }), same: false },
  ])('$name: same key $same', ({ other, same }) => {
    expect(sameCropInputs(cropInputs([step({}), step({ id: 's2' })]), cropInputs([step({}), { ...other, id: 's2' }]))).toBe(same);
  });

  it('a step more or a changed order is another key', () => {
    const a = step({});
    const b = step({ id: 's2' });
    expect(sameCropInputs(cropInputs([a, b]), cropInputs([b, a]))).toBe(false);
    expect(sameCropInputs(cropInputs([a]), cropInputs([a, b]))).toBe(false);
  });
});
