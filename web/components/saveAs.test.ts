import { describe, expect, it } from 'vitest';
import {
  breadcrumbs,
  defaultExportFileName,
  formatEntryTime,
  joinPath,
  matchesFilter,
  needsOverwrite,
  saveName,
  saveTarget,
  startFolder,
  type DirEntry,
} from './saveAs';

describe('defaultExportFileName', () => {
  it.each([
    ['', 'pdf', 'recording.pdf'],
    ['a/b:c', 'html', 'a_b_c.html'],
    ['x\\*?"<>|y', 'docx', 'x_______y.docx'],
    [' a.b ', 'pdf', ' a.b .pdf'],
  ])('%j as %s gives %j', (title, ext, name) => {
    expect(defaultExportFileName(title, ext)).toBe(name);
  });

  it('fits a long Chinese title into 255 bytes by whole characters', () => {
    const name = defaultExportFileName('录'.repeat(200), 'pdf');
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(255);
    expect(name).toBe(`${'录'.repeat(83)}.pdf`);
  });

  it.each([
    ['an emoji across the 120th unit goes whole', `${'a'.repeat(119)}😀😀`, `${'a'.repeat(119)}.pdf`],
    ['an emoji ending at the 120th unit stays', `${'a'.repeat(118)}😀😀`, `${'a'.repeat(118)}😀.pdf`],
    ['130 characters keep 120', 'x'.repeat(130), `${'x'.repeat(120)}.pdf`],
  ])('cuts at 120 code units: %s', (_, title, name) => {
    expect(defaultExportFileName(title, 'pdf')).toBe(name);
  });
});

describe('saveName and joinPath', () => {
  it.each([
    ['report', 'pdf', 'report.pdf'],
    ['report.PDF', 'pdf', 'report.PDF'],
    ['a.txt', 'html', 'a.txt.html'],
    ['  ', 'pdf', ''],
    [' x ', '', 'x'],
  ])('%j with %j saves %j', (typed, ext, name) => {
    expect(saveName(typed, ext)).toBe(name);
  });

  it('adds one separator only', () => {
    expect(joinPath('/home/amy', 'a.pdf')).toBe('/home/amy/a.pdf');
    expect(joinPath('/home/amy/', 'a.pdf')).toBe('/home/amy/a.pdf');
    expect(joinPath('/', 'a.pdf')).toBe('/a.pdf');
  });
});

describe('breadcrumbs', () => {
  it.each([
    ['/', [['/', '/']]],
    ['/home/amy/Desktop', [['/', '/'], ['home', '/home/'], ['amy', '/home/amy/'], ['Desktop', '/home/amy/Desktop/']]],
    ['/home/amy/Work/', [['/', '/'], ['home', '/home/'], ['amy', '/home/amy/'], ['Work', '/home/amy/Work/']]],
  ])('%s', (path, crumbs) => {
    expect(breadcrumbs(path).map((c) => [c.label, c.path])).toEqual(crumbs);
  });
});

describe('needsOverwrite', () => {
  const entries: DirEntry[] = [
    { name: 'Report.pdf', path: '/d/Report.pdf', is_dir: false, modified: 1 },
    { name: 'x.pdf', path: '/d/x.pdf', is_dir: true, modified: 1 },
  ];
  it.each([
    ['report.pdf', true],
    ['x.pdf', false],
    ['other.pdf', false],
  ])('%s: %s', (name, asks) => {
    expect(needsOverwrite(entries, name)).toBe(asks);
  });
});

describe('startFolder and formatEntryTime', () => {
  it('starts in the first place, else "/"', () => {
    expect(startFolder([{ name: '桌面', path: '/h/Desktop' }], [{ name: '/', path: '/' }])).toBe('/h/Desktop');
    expect(startFolder([], [{ name: 'usb', path: '/media/usb' }])).toBe('/media/usb');
    expect(startFolder([], [])).toBe('/');
  });

  it('shows local time with padded fields, nothing for 0', () => {
    const at = new Date(2026, 2, 5, 9, 7).getTime() / 1000;
    expect(formatEntryTime(at)).toBe('2026-03-05 09:07');
    expect(formatEntryTime(0)).toBe('');
  });
});

describe('saveTarget', () => {
  const here = '/home/amy/Documents/';
  it.each([
    ['a plain name stays in the listed folder', 'guide', { kind: 'here', path: '/home/amy/Documents/guide.html', name: 'guide.html' }],
    ['an absolute path is that path', '/tmp/out/guide.html', { kind: 'elsewhere', folder: '/tmp/out', path: '/tmp/out/guide.html', name: 'guide.html' }],
    ['a file at the root', ' /guide ', { kind: 'elsewhere', folder: '/', path: '/guide.html', name: 'guide.html' }],
    ['a relative folder is resolved from the listed one', 'sub/./guide', { kind: 'elsewhere', folder: '/home/amy/Documents/sub', path: '/home/amy/Documents/sub/guide.html', name: 'guide.html' }],
    ['".." climbs, never above the root', '../../../../x//guide.html', { kind: 'elsewhere', folder: '/x', path: '/x/guide.html', name: 'guide.html' }],
  ])('%s', (_, typed, target) => {
    expect(saveTarget(here, typed, 'html')).toEqual(target);
  });

  it.each([['/tmp/out/'], ['sub/..'], ['/'], ['a/.']])('%j names no file', (typed) => {
    expect(saveTarget(here, typed, 'html')).toEqual({ kind: 'invalid', reason: `Not a file name: ${typed}` });
  });

  it('an empty name saves nothing', () => {
    expect(saveTarget(here, '  ', 'html')).toBeNull();
  });
});

describe('matchesFilter', () => {
  const entry = (name: string, is_dir = false): DirEntry => ({ name, path: `/d/${name}`, is_dir, modified: 0 });
  const pdf = { name: 'PDF', extensions: ['pdf'] };
  it.each([
    ['a file of the type', entry('a.PDF'), pdf, true],
    ['a file of another type', entry('a.html'), pdf, false],
    ['a name that only holds the type', entry('pdf'), pdf, false],
    ['a folder whatever its name', entry('x.html', true), pdf, true],
    ['any file under a type without extensions', entry('a.html'), { name: 'all', extensions: [] }, true],
  ])('%s', (_, e, filter, shown) => {
    expect(matchesFilter(e, filter)).toBe(shown);
  });
});
