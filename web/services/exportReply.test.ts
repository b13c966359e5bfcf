import { describe, expect, it } from 'vitest';
import { exportPictureNote, readExportReply } from './exportReply';

describe('export reply', () => {
  it('names the steps whose picture was masked whole or left out', () => {
    const cases: { reply: unknown; note: string | null }[] = [
      { reply: { path: '/a.html', maskedWholeSteps: [], leftOutSteps: [] }, note: null },
      {
        reply: { path: '/a.html', maskedWholeSteps: [1, 4], leftOutSteps: [] },
        note: '2 张截图未能识别，已整张遮盖：第 1、4 步',
      },
      {
        reply: { path: '/a.html', maskedWholeSteps: [2], leftOutSteps: [3] },
        note: '1 张截图未能识别，已整张遮盖：第 2 步；1 张截图无法读取，已略去：第 3 步',
      },
    ];
    for (const c of cases) expect(exportPictureNote(readExportReply(c.reply))).toBe(c.note);
  });

  it('reads a malformed reply as a path-less one without notes', () => {
    for (const reply of [null, 'a bare path', { path: 5, maskedWholeSteps: 'x', leftOutSteps: [1.5, 'a'] }])
      expect(readExportReply(reply)).toEqual({ path: '', maskedWholeSteps: [], leftOutSteps: [] });
  });
});
