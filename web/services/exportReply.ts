// The export command's reply: the written path and the steps whose picture
// could not be recognised (so it went out masked whole) or not read at all
// (so it was left out). The pages tell the user of both, the way the scan
// tells of the pictures it could not read.

export interface ExportReply {
  path: string;
  maskedWholeSteps: number[];
  leftOutSteps: number[];
}

function stepNumbers(value: unknown): number[] {
  return Array.isArray(value) ? value.filter((n): n is number => Number.isInteger(n)) : [];
}

export function readExportReply(reply: unknown): ExportReply {
  const o = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>) : {};
  return {
    path: typeof o.path === 'string' ? o.path : '',
    maskedWholeSteps: stepNumbers(o.maskedWholeSteps),
    leftOutSteps: stepNumbers(o.leftOutSteps),
  };
}

const stepList = (steps: number[]) => `第 ${steps.join('、')} 步`;

// "1 张截图未能识别，已整张遮盖：第 2 步；…", or null when every picture was read.
export function exportPictureNote(reply: ExportReply): string | null {
  const notes: string[] = [];
  if (reply.maskedWholeSteps.length > 0)
    notes.push(`${reply.maskedWholeSteps.length} 张截图未能识别，已整张遮盖：${stepList(reply.maskedWholeSteps)}`);
  if (reply.leftOutSteps.length > 0)
    notes.push(`${reply.leftOutSteps.length} 张截图无法读取，已略去：${stepList(reply.leftOutSteps)}`);
  return notes.length > 0 ? notes.join('；') : null;
}
