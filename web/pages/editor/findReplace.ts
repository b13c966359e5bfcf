// Finding and replacing in the titles and descriptions of a recording's
// steps: the match list, the counter, the highlight pieces and the
// replacement rule, which must give the same result as the native command's.

import type { EditorStep } from './types';

export type MatchField = 'title' | 'description';

export interface Match {
  stepId: string;
  field: MatchField;
}

const utf8Length = (cp: number) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

function utf8ByteLength(s: string): number {
  let n = 0;
  for (const ch of s) n += utf8Length(ch.codePointAt(0)!);
  return n;
}

// True when lower-casing keeps the UTF-8 length of every character, so that
// a position in the lowered copy is the same position in `s`. A lone
// surrogate cannot be stored as text by the native side and counts as not.
function lowersInPlace(s: string): boolean {
  for (const ch of s) {
    const cp = ch.codePointAt(0)!;
    if (cp < 0x80) continue;
    if (cp >= 0xd800 && cp <= 0xdfff) return false;
    if (utf8ByteLength(ch.toLowerCase()) !== utf8Length(cp)) return false;
  }
  return true;
}

function replaceMatches(text: string, haystack: string, needle: string, replacement: string) {
  let out = '';
  let count = 0;
  let from = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, from)) {
    out += text.slice(from, at) + replacement;
    count++;
    from = at + needle.length;
  }
  return { text: out + text.slice(from), count };
}

// Every occurrence of `search`, ignoring case, from left to right and without
// overlaps, replaced by `replacement` as it is. When lower-casing changes the
// UTF-8 length of a character of either text (İ, the Kelvin sign, Ⱥ) the
// lowered positions would not line up, and only exact occurrences count.
export function replaceIgnoreCase(text: string, search: string, replacement: string): { text: string; count: number } {
  if (search === '') return { text, count: 0 };
  if (!lowersInPlace(text) || !lowersInPlace(search)) return replaceMatches(text, text, search, replacement);
  const loweredText = text.toLowerCase();
  const loweredSearch = search.toLowerCase();
  // Context rules (the final sigma) keep the length too; checked all the same.
  if (utf8ByteLength(loweredText) !== utf8ByteLength(text) || utf8ByteLength(loweredSearch) !== utf8ByteLength(search))
    return replaceMatches(text, text, search, replacement);
  return replaceMatches(text, loweredText, loweredSearch, replacement);
}

// The lowered text with, for each of its code units, the start and end of
// the character of `text` it came from: occurrences found in the lowered
// text map back to whole characters of the text as typed.
function loweredWithMap(text: string) {
  let lowered = '';
  const start: number[] = [];
  const end: number[] = [];
  let i = 0;
  for (const ch of text) {
    const low = ch.toLowerCase();
    for (let k = 0; k < low.length; k++) {
      start.push(i);
      end.push(i + ch.length);
    }
    lowered += low;
    i += ch.length;
  }
  return { lowered, start, end };
}

const isAscii = (s: string) => !/[^\x00-\x7f]/.test(s);

export interface Occurrence {
  start: number;
  end: number;
}

// The occurrences of a term in a text, ignoring case, left to right and
// without overlaps, as ranges of the text itself. The term is lowered once
// by the caller (`lowerTerm`).
export function occurrences(text: string, loweredTerm: string, limit = Infinity): Occurrence[] {
  const found: Occurrence[] = [];
  if (loweredTerm === '' || text === '') return found;
  if (isAscii(text)) {
    const lowered = text.toLowerCase();
    for (let at = lowered.indexOf(loweredTerm); at !== -1 && found.length < limit; at = lowered.indexOf(loweredTerm, at + loweredTerm.length))
      found.push({ start: at, end: at + loweredTerm.length });
    return found;
  }
  const { lowered, start, end } = loweredWithMap(text);
  for (let at = lowered.indexOf(loweredTerm); at !== -1 && found.length < limit; at = lowered.indexOf(loweredTerm, at + loweredTerm.length))
    found.push({ start: start[at], end: end[at + loweredTerm.length - 1] });
  return found;
}

// The term as it is searched: blanks around it removed, lowered character by
// character as the texts are.
export function lowerTerm(term: string): string {
  let out = '';
  for (const ch of term.trim()) out += ch.toLowerCase();
  return out;
}

export const contains = (text: string, loweredTerm: string) => occurrences(text, loweredTerm, 1).length > 0;

// For each step in list order: its title, then its description, when it
// contains the term. A field that holds it several times is one match.
export function findMatches(steps: readonly Pick<EditorStep, 'id' | 'title' | 'description'>[], term: string): Match[] {
  const lowered = lowerTerm(term);
  const matches: Match[] = [];
  if (lowered === '') return matches;
  for (const s of steps) {
    if (contains(s.title ?? '', lowered)) matches.push({ stepId: s.id, field: 'title' });
    if (contains(s.description ?? '', lowered)) matches.push({ stepId: s.id, field: 'description' });
  }
  return matches;
}

export type Counter = { kind: 'idle'; text: string } | { kind: 'none'; text: string } | { kind: 'at'; text: string };

export function counterText(searchTerm: string, matchIndex: number, count: number): Counter {
  if (searchTerm.trim() === '') return { kind: 'idle', text: '回车搜索' };
  if (count === 0) return { kind: 'none', text: '无结果' };
  return { kind: 'at', text: `${Math.min(matchIndex + 1, count)}/${count}` };
}

// The match index after "next" (+1) or "previous" (-1), wrapping at both ends.
export function stepMatch(matchIndex: number, count: number, direction: 1 | -1): number {
  if (count === 0) return 0;
  const current = Math.min(matchIndex, count - 1);
  return (current + direction + count) % count;
}

export interface Piece {
  text: string;
  hit: boolean;
}

// A text cut into plain pieces and pieces to highlight.
export function highlightPieces(text: string, loweredTerm: string): Piece[] {
  const found = occurrences(text, loweredTerm);
  if (found.length === 0) return [{ text, hit: false }];
  const pieces: Piece[] = [];
  let from = 0;
  for (const o of found) {
    if (o.start > from) pieces.push({ text: text.slice(from, o.start), hit: false });
    pieces.push({ text: text.slice(o.start, o.end), hit: true });
    from = o.end;
  }
  if (from < text.length) pieces.push({ text: text.slice(from), hit: false });
  return pieces;
}
