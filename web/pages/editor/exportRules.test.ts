import { describe, expect, it } from 'vitest';
import { cropStepIds, exportButtonLabel, exportDefaultName, exportFilters, exportProgressText, type ExportFormat } from './exportRules';
import { emptyViewState, withGlobalView, withStepView } from './viewState';

describe('the name and filter the save-as dialog proposes', () => {
  it.each<[string, string, ExportFormat, string, string]>([
    ['an empty title', '', 'html', 'recording.html', 'HTML'],
    ['a slash and a colon', 'a/b:c', 'docx', 'a_b_c.docx', 'DOCX'],
    ['a title cut before its extension', 'x'.repeat(130), 'pdf', `${'x'.repeat(120)}.pdf`, 'PDF'],
    ['plain text', '说明', 'txt', '说明.txt', 'TXT'],
    ['Markdown', '说明', 'markdown', '说明.md', 'MARKDOWN'],
    ['a skill', '说明', 'skill', '说明.md', 'SKILL'],
    ['the long image', '说明', 'long', '说明.png', 'LONG'],
  ])('%s', (_, title, format, name, filterName) => {
    expect(exportDefaultName(title, format)).toBe(name);
    const ext = name.slice(name.lastIndexOf('.') + 1);
    expect(exportFilters(format)).toEqual([{ name: filterName, extensions: [ext] }]);
  });
});

describe('the steps exported cropped', () => {
  const steps = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  const ids = steps.map((s) => s.id);

  it.each([
    ['none by default', emptyViewState(), []],
    ['one switched to its crop', withStepView(emptyViewState(), 'b', true, ids), ['b']],
    ['all after the crop view, in list order', withGlobalView('crop', ['c', 'b', 'a']), ['a', 'b', 'c']],
    ['none after the full view', withGlobalView('full', ids), []],
    ['not a step no longer listed', { stepViewCropped: { gone: true, a: true }, globalView: 'full' as const }, ['a']],
  ])('%s', (_, view, expected) => {
    expect(cropStepIds(view, steps)).toEqual(expected);
  });

  // The view decides, not whether the page still shows the crop: a crop the
  // user removed is still taken from the screenshot by the export.
  it('keeps a step whose crop was removed on the page', () => {
    expect(cropStepIds(withStepView(emptyViewState(), 'c', true, ids), steps)).toEqual(['c']);
  });
});

describe('the menu button label', () => {
  it.each([
    [false, null, '导出'],
    [true, null, '导出中...'],
    [true, exportProgressText(1, 7), '脱敏 1/7'],
    [true, exportProgressText(7, 7), '脱敏 7/7'],
  ])('exporting %s with %j reads %j', (exporting, progress, label) => {
    expect(exportButtonLabel(exporting, progress)).toBe(label);
  });
});
