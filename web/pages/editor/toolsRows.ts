// The rows of the tools menu, top to bottom. A feature adds its row with one
// import and one entry under its comment below.

import { PublishRow } from './publish/PublishTools';
import { ScanRedactionRow, RedactionSettingsRow, TextRedactionRow } from './RedactionTools';
import type { ToolsRow } from './ToolsMenuItem';

export const TOOLS_ROWS: readonly ToolsRow[] = [
  // publishing
  PublishRow,

  // AI generation

  // redaction
  TextRedactionRow,
  ScanRedactionRow,
  RedactionSettingsRow,
];
