// A reply's JSON read from its UTF-8 bytes into one-byte strings.
//
// An engine holds a text with any character beyond ASCII two bytes a
// character, and every string parsed out of it too: the editor's reply is
// 16 MiB of Base64 pictures with a few titles, and reading it that way took
// several times as long in the window's engine. Valid JSON holds such
// characters only inside strings, where a \u escape stands for the same
// character, so each run of them goes in escaped: the value is the same,
// and the text and its strings stay one byte a character.

const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

// The index of the first byte at `from` or after it that is not ASCII.
function nextWide(bytes: Uint8Array, words: Uint32Array, lead: number, from: number): number {
  const n = bytes.length;
  let i = from;
  // Byte by byte up to a word boundary of the buffer, then four at a time.
  while (i < n && (i < lead || (i - lead) % 4 !== 0)) {
    if (bytes[i] >= 0x80) return i;
    i++;
  }
  let w = (i - lead) >> 2;
  while (w < words.length && (words[w] & 0x80808080) === 0) w++;
  for (i = Math.max(i, lead + w * 4); i < n; i++) if (bytes[i] >= 0x80) return i;
  return n;
}

function escaped(text: string): string {
  let out = '';
  for (let k = 0; k < text.length; k++) out += '\\u' + text.charCodeAt(k).toString(16).padStart(4, '0');
  return out;
}

// As `JSON.parse` of the bytes decoded as UTF-8 (a leading byte order mark
// dropped, bad sequences read as U+FFFD), as `Response.json` reads them.
export function parseJsonBytes(whole: Uint8Array): unknown {
  const bom = whole.length >= 3 && whole[0] === 0xef && whole[1] === 0xbb && whole[2] === 0xbf;
  const bytes = bom ? whole.subarray(3) : whole;
  const lead = Math.min(bytes.length, (4 - (bytes.byteOffset % 4)) % 4);
  const count = (bytes.length - lead) >> 2;
  const words = count > 0 ? new Uint32Array(bytes.buffer, bytes.byteOffset + lead, count) : new Uint32Array(0);
  const parts: string[] = [];
  let start = 0;
  for (let i = nextWide(bytes, words, lead, 0); i < bytes.length; i = nextWide(bytes, words, lead, start)) {
    // A run of bytes of 0x80 and above holds whole sequences: no ASCII byte
    // is part of one.
    let end = i + 1;
    while (end < bytes.length && bytes[end] >= 0x80) end++;
    parts.push(decoder.decode(bytes.subarray(start, i)), escaped(decoder.decode(bytes.subarray(i, end))));
    start = end;
  }
  parts.push(decoder.decode(bytes.subarray(start)));
  return JSON.parse(parts.join(''));
}
