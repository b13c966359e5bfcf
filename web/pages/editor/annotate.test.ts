import { describe, expect, it } from 'vitest';
import { initialCropRectOf, savePlan } from './annotate';

const anchor = { x: 500, y: 300, cropW: 100, cropH: 40 };

describe('what a finished annotation stores', () => {
  it.each([
    { name: 'nothing handed back', mode: 'full', result: { anchor: null }, plan: { picture: null, crop: null } },
    { name: 'marks only', mode: 'crop', result: { full: 'data:image/png;base64,AA', anchor: null }, plan: { picture: 'full', crop: null } },
    {
      name: 'a crop in the full view: the cut-out, point and crop cleared',
      mode: 'full',
      result: { full: 'data:image/png;base64,AA', anchor, cropped: 'data:image/jpeg;base64,BB' },
      plan: { picture: 'cropped', crop: 'clear' },
    },
    {
      name: 'a crop in the crop view: the marked picture and the new anchor',
      mode: 'crop',
      result: { full: 'data:image/png;base64,AA', anchor, cropped: 'data:image/jpeg;base64,BB' },
      plan: { picture: 'full', crop: anchor },
    },
    // Without a burnt-in picture there is no cut-out either: nothing to store.
    { name: 'an anchor without pictures', mode: 'crop', result: { anchor }, plan: { picture: null, crop: null } },
  ] as const)('$name', ({ mode, result, plan }) => {
    expect(savePlan(mode, result)).toEqual(plan);
  });
});

describe('the rectangle a crop selection starts from', () => {
  const step = { x: 500, y: 300, crop_w: 100, crop_h: 40, action_type: 'click' };
  it.each([
    { name: 'the crop view box of a stored crop', step, rect: { x: 442, y: 272, width: 116, height: 56 } },
    { name: 'a typing box', step: { ...step, x: 400, crop_w: 90, crop_h: 30, action_type: 'type' }, rect: { x: 317, y: 277, width: 136, height: 46 } },
    { name: 'no stored crop size', step: { ...step, crop_w: null }, rect: null },
    { name: 'a zero crop height', step: { ...step, crop_h: 0 }, rect: null },
    { name: 'an action shown whole', step: { ...step, action_type: 'scroll' }, rect: null },
  ])('$name', ({ step, rect }) => {
    expect(initialCropRectOf(step, 1920, 1080)).toEqual(rect);
  });
});
