import { describe, expect, it } from 'vitest';
import { canRedo, canUndo, recordState, redoState, shownMarks, startHistory, undoState, type MarkHistory } from './history';
import type { Annotation } from './model';

const marks = (n: number): Annotation[] => Array.from({ length: n }, (_, i) => ({ id: `a_${i}`, type: 'highlight', x: i, y: 0 }));

describe('the undo history', () => {
  it('after 25 recorded states only the last 20 can be reached', () => {
    let h: MarkHistory = startHistory([]);
    for (let n = 1; n <= 25; n++) h = recordState(h, marks(n));
    expect(h.states.length).toBe(20);
    expect(h.index).toBe(19);
    let steps = 0;
    while (canUndo(h)) {
      h = undoState(h);
      steps++;
    }
    expect(steps).toBe(19);
    // The oldest reachable state is the sixth recorded one.
    expect(shownMarks(h).length).toBe(6);
    expect(undoState(h)).toBe(h);
  });

  it('a new state after undoing cuts the redo side', () => {
    let h = startHistory([]);
    for (let n = 1; n <= 3; n++) h = recordState(h, marks(n));
    h = undoState(undoState(h));
    expect(shownMarks(h).length).toBe(1);
    expect(canRedo(h)).toBe(true);
    h = recordState(h, marks(7));
    expect(canRedo(h)).toBe(false);
    expect(h.states.map((s) => s.length)).toEqual([0, 1, 7]);
    expect(redoState(h)).toBe(h);
    expect(shownMarks(undoState(h)).length).toBe(1);
  });
});
