// The save-as dialog's rules, kept apart from its drawing: the default name,
// the path that a save hands back, the breadcrumb and the overwrite check.

export interface FolderEntry {
  name: string;
  path: string;
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  modified: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

const FORBIDDEN = /[\\/:*?"<>|]/g;
// In UTF-16 code units, as the page's texts count.
const NAME_UNITS = 120;
// Linux refuses a file name longer than this many bytes.
const NAME_BYTES = 255;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

// The proposed file name of an export: the title with the characters that
// no file name may hold replaced, cut by whole characters so that it fits
// both 120 code units and the file system's name limit with its extension.
// A character of two units that the 120th unit would split goes whole: half
// of it is no valid file name.
export function defaultExportFileName(title: string, ext: string): string {
  const base = (title === '' ? 'recording' : title).replace(FORBIDDEN, '_');
  let cut = base.slice(0, NAME_UNITS);
  if (cut.length === NAME_UNITS && /[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  const chars = Array.from(cut);
  const suffix = `.${ext}`;
  while (chars.length > 0 && utf8Length(chars.join('') + suffix) > NAME_BYTES) chars.pop();
  return chars.join('') + suffix;
}

// The name a save writes: trimmed, with the filter's extension appended
// unless it already ends with it (in any case). Empty when nothing is typed.
export function saveName(fileName: string, ext: string): string {
  const name = fileName.trim();
  if (name === '') return '';
  if (ext !== '' && !name.toLowerCase().endsWith(`.${ext.toLowerCase()}`)) return `${name}.${ext}`;
  return name;
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

// Where a save goes. A plain name goes into the listed folder, which the
// listing showed to exist. A name with a folder part names another folder:
// an absolute one as typed, a relative one from the listed folder, with "."
// and ".." resolved. Such a folder is only used when it already exists
// (`checkFolder`); the dialog never makes one.
export type SaveTarget =
  | { kind: 'here'; path: string; name: string }
  | { kind: 'elsewhere'; folder: string; path: string; name: string }
  | { kind: 'invalid'; reason: string };

export function saveTarget(currentPath: string, fileName: string, ext: string): SaveTarget | null {
  const typed = fileName.trim();
  if (typed === '') return null;
  if (!typed.includes('/')) {
    const name = saveName(typed, ext);
    return { kind: 'here', path: joinPath(currentPath, name), name };
  }
  const parts: string[] = [];
  const whole = typed.startsWith('/') ? typed : joinPath(currentPath, typed);
  for (const part of whole.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  const last = typed.split('/').pop()!.trim();
  if (last === '' || last === '.' || last === '..' || parts.length === 0) return { kind: 'invalid', reason: `Not a file name: ${typed}` };
  const name = saveName(parts.pop()!, ext);
  const folder = `/${parts.join('/')}`;
  return { kind: 'elsewhere', folder, path: joinPath(folder, name), name };
}

// Under a file type, the listing offers the folders and the files of that
// type only: a file of another type is no match for the name being saved.
export function matchesFilter(entry: DirEntry, filter: FileFilter | undefined): boolean {
  if (entry.is_dir || !filter || filter.extensions.length === 0) return true;
  const lower = entry.name.toLowerCase();
  return filter.extensions.some((ext) => lower.endsWith(`.${ext.toLowerCase()}`));
}

export interface Crumb {
  label: string;
  path: string;
}

// The folder as crumbs: the root "/" first, then one crumb per part, each
// leading to its running path. The last crumb is the current folder.
export function breadcrumbs(path: string): Crumb[] {
  if (path === '') return [];
  const trimmed = path.replace(/\/+$/, '');
  const crumbs: Crumb[] = [{ label: '/', path: '/' }];
  let running = '/';
  for (const part of trimmed.split('/')) {
    if (part === '') continue;
    running += `${part}/`;
    crumbs.push({ label: part, path: running });
  }
  return crumbs;
}

// A listed file (not a folder) of the same name, ignoring case, asks before
// it is overwritten.
export function needsOverwrite(entries: readonly DirEntry[], name: string): boolean {
  const lower = name.toLowerCase();
  return entries.some((e) => !e.is_dir && e.name.toLowerCase() === lower);
}

// The part of a path after its last "/".
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function startFolder(known: readonly FolderEntry[], drives: readonly FolderEntry[]): string {
  return known[0]?.path ?? drives[0]?.path ?? '/';
}

const two = (n: number) => String(n).padStart(2, '0');

// A listing's modification time in local time; 0 means unknown.
export function formatEntryTime(seconds: number): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function filterLabel(filter: FileFilter): string {
  return `${filter.name} 文件 (*.${filter.extensions[0] ?? ''})`;
}

export type FolderKind = 'desktop' | 'documents' | 'downloads' | 'pictures' | 'videos' | 'music' | 'user' | 'folder';

const KIND_BY_LABEL: Record<string, FolderKind> = {
  桌面: 'desktop',
  文档: 'documents',
  下载: 'downloads',
  图片: 'pictures',
  视频: 'videos',
  音乐: 'music',
  用户目录: 'user',
};

export function folderKind(label: string): FolderKind {
  return KIND_BY_LABEL[label] ?? 'folder';
}
