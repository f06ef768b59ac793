import { describe, expect, it } from 'vitest';
import { DataListReader } from '../../src/lib/listStream';

const reply = JSON.stringify({
  success: true,
  data: [
    { id: 'a', content: 'braces } { and ] [ in "text"', tags: ['x'] },
    { id: 'b', content: 'escaped \\" quote and \\\\ backslash', properties: { custom: { data: [1, 2] } } },
    { id: 'c', content: '中文 and emoji 🙂' },
  ],
  error: null,
});

function readInPieces(text: string, size: number) {
  const reader = new DataListReader();
  const batches: unknown[][] = [];
  for (let i = 0; i < text.length; i += size) batches.push(reader.feed(text.slice(i, i + size)));
  return { reader, batches, items: batches.flat() };
}

describe('DataListReader', () => {
  it('gives every item whole, wherever the reply is cut', () => {
    const want = JSON.parse(reply).data;
    for (let size = 1; size <= reply.length; size++) {
      const { reader, items } = readInPieces(reply, size);
      expect(items).toEqual(want);
      expect(reader.envelope()).toEqual({ success: true, data: [], error: null });
    }
  });

  it('hands out items as soon as their text is complete', () => {
    const cut = reply.indexOf('{"id":"b"');
    const reader = new DataListReader();
    expect(reader.feed(reply.slice(0, cut))).toEqual([JSON.parse(reply).data[0]]);
    expect(reader.feed(reply.slice(cut))).toHaveLength(2);
  });

  it('reads a failed reply, an empty list and members around the list', () => {
    for (const env of [
      { success: false, data: null, error: 'Failed to get root cells: disk' },
      { success: true, data: [], error: null },
      { error: null, data: [], success: true },
    ]) {
      const { reader, items } = readInPieces(JSON.stringify(env), 3);
      expect(items).toEqual([]);
      expect(reader.envelope()).toEqual(env);
    }
  });

  it('refuses a list of something other than records, and a cut reply', () => {
    expect(() => new DataListReader().feed('{"success":true,"data":[1,2]}')).toThrow(SyntaxError);
    const reader = new DataListReader();
    reader.feed(reply.slice(0, reply.length - 20));
    expect(() => reader.envelope()).toThrow();
  });
});
