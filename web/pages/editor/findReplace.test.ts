import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../services/bridge', () => ({ errorText: String, invoke: () => new Promise(() => {}) }));

const { counterText, findMatches, highlightPieces, lowerTerm, occurrences, replaceIgnoreCase } = await import('./findReplace');
const { moveMatch, searchOrMove, useHistoryStore } = await import('./history');

interface ReplaceCase {
  note: string;
  text: string;
  search: string;
  replace: string;
  want: string;
  count: number;
}

// The same table runs against the native command's rule.
const replaceCases = JSON.parse(
  readFileSync(new URL('../../../tests/editor/replace_cases.json', import.meta.url), 'utf8'),
) as ReplaceCase[];

describe('the replacement rule', () => {
  it.each(replaceCases.map((c) => [c.note, c] as const))('%s', (_, c) => {
    expect(replaceIgnoreCase(c.text, c.search, c.replace)).toEqual({ text: c.want, count: c.count });
  });
});

const step = (id: string, title: string, description = '') => ({ id, title, description });

describe('the match list', () => {
  const steps = [
    step('a', '点击 Save', 'then save again'),
    step('b', 'save, SAVE, Save'),
    step('c', 'nothing', 'Saved'),
    step('d', 'other'),
  ];
  it.each([
    ['title and description of one step are two matches, three in one title one', 'save', ['a:title', 'a:description', 'b:title', 'c:description']],
    ['the term is trimmed', '  SAVE ', ['a:title', 'a:description', 'b:title', 'c:description']],
    ['Chinese text', '点击', ['a:title']],
    ['no match', 'absent', []],
    ['a blank term searches nothing', '   ', []],
  ])('%s', (_, term, want) => {
    expect(findMatches(steps, term).map((m) => `${m.stepId}:${m.field}`)).toEqual(want);
  });

  it.each([
    ['', 0, 0, '回车搜索', 'idle'],
    ['  ', 0, 3, '回车搜索', 'idle'],
    ['x', 0, 0, '无结果', 'none'],
    ['x', 0, 3, '1/3', 'at'],
    ['x', 7, 3, '3/3', 'at'],
  ])('the counter for %j at %i of %i reads %s', (term, index, count, text, kind) => {
    expect(counterText(term, index, count)).toEqual({ text, kind });
  });
});

describe('moving through the matches', () => {
  const state = () => useHistoryStore.getState();
  it('starts a new search at match 1 on a changed text, then moves and wraps', () => {
    useHistoryStore.setState({ findInput: 'old', searchTerm: 'old', matchIndex: 2 });
    useHistoryStore.setState({ findInput: ' new ' });
    searchOrMove(false, 3);
    expect([state().searchTerm, state().matchIndex]).toEqual([' new ', 0]);
    searchOrMove(false, 3);
    expect(state().matchIndex).toBe(1);
    useHistoryStore.setState({ matchIndex: 0 });
    searchOrMove(true, 3);
    expect(state().matchIndex).toBe(2);
    searchOrMove(false, 3);
    expect(state().matchIndex).toBe(0);
  });

  it('the arrows never start a search, and with no matches go to 0', () => {
    useHistoryStore.setState({ findInput: 'typed', searchTerm: 'term', matchIndex: 4 });
    moveMatch(1, 0);
    expect([state().searchTerm, state().matchIndex]).toEqual(['term', 0]);
    // A list that shrank under the index moves on from its last match.
    useHistoryStore.setState({ matchIndex: 9 });
    moveMatch(-1, 3);
    expect(state().matchIndex).toBe(1);
  });
});

describe('highlights and positions', () => {
  it('cuts markup into text pieces', () => {
    expect(highlightPieces('<img src=x onerror=alert(1)>', lowerTerm('IMG'))).toEqual([
      { text: '<', hit: false },
      { text: 'img', hit: true },
      { text: ' src=x onerror=alert(1)>', hit: false },
    ]);
  });

  it.each([
    ['every occurrence, without overlaps', 'Save save aaa', 'a', [[1, 2], [6, 7], [10, 11], [11, 12], [12, 13]]],
    ['aa in aaaa is two', 'aaaa', 'aa', [[0, 2], [2, 4]]],
    // İ lowers to two code units: positions after it still name the text as typed.
    ['after a character that lowers longer', 'İx İX', 'x', [[1, 2], [4, 5]]],
    ['the character itself, whole', 'aİb', 'i', [[1, 2]]],
    ['a picture of four bytes before the term', '😀Ok', 'ok', [[2, 4]]],
  ])('%s', (_, text, term, want) => {
    expect(occurrences(text, lowerTerm(term)).map((o) => [o.start, o.end])).toEqual(want);
  });
});
