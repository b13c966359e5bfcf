import { describe, expect, it } from 'vitest';
import { parseJsonBytes } from './jsonBytes';

const utf8 = (text: string) => new TextEncoder().encode(text);
// What the engine's own reading gives.
const asResponse = (bytes: Uint8Array) => JSON.parse(new TextDecoder().decode(bytes));

describe('parseJsonBytes', () => {
  const texts: [string, string][] = [
    ['ASCII only', '{"a":[1,2.5,null,true],"b":"x\\"y\\\\z"}'],
    ['characters beyond ASCII in strings', '{"title":"步骤 1","d":"café","k":"名"}'],
    ['a character outside the first plane', '["a😀b","😀"]'],
    ['escapes beside literal characters', '["\\u00e9é\\n步","\\ud83d\\ude00😀"]'],
    ['beyond ASCII first and last', '"步"'],
    ['a long ASCII run between them', `["步${'A'.repeat(100_003)}","é${'/'.repeat(7)}"]`],
  ];
  it.each(texts)('reads %s as JSON.parse does', (_, text) => {
    expect(parseJsonBytes(utf8(text))).toEqual(JSON.parse(text));
  });

  it.each(['{"t":"步骤","p":"' + 'QUJD'.repeat(1000) + '","e":"é"}', '1', '"é"'])(
    'reads bytes that do not start on a word of their buffer: %.12s', (text) => {
    for (const shift of [1, 2, 3, 5]) {
      const buffer = new Uint8Array(shift + utf8(text).length + 3);
      buffer.set(utf8(text), shift);
      expect(parseJsonBytes(buffer.subarray(shift, shift + utf8(text).length))).toEqual(JSON.parse(text));
    }
  },
  );

  it('drops a leading byte order mark and reads bad sequences as U+FFFD, as a response does', () => {
    const cases = [
      new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('{"a":"步"}')]),
      new Uint8Array([...utf8('["a'), 0xff, ...utf8('b","'), 0xe6, 0xad, ...utf8('"]')]),
      new Uint8Array([...utf8('["'), 0xef, 0xbb, 0xbf, ...utf8('x"]')]),
    ];
    for (const bytes of cases) expect(parseJsonBytes(bytes)).toEqual(asResponse(bytes));
  });

  it('refuses what is not JSON, also with a character beyond ASCII outside a string', () => {
    for (const text of ['{"a":', '[1,]', '[步]', '']) expect(() => parseJsonBytes(utf8(text))).toThrow(SyntaxError);
  });
});
