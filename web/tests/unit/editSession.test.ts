import { describe, expect, it } from 'vitest';
import { onOutsideChange, takeTypedAhead, typeAhead } from '../../src/lib/editSession';

describe('type-ahead', () => {
  it('keeps the typing keys for the row being edited, once', () => {
    for (const key of ['a', '中', 'b', 'Backspace', 'Enter', 'c', 'ArrowLeft', 'Shift']) typeAhead('r/x', key);
    expect(takeTypedAhead('r/x')).toBe('a中\nc');
    expect(takeTypedAhead('r/x')).toBe('');
  });

  it('tells which keys it kept, and starts over for another row', () => {
    expect([typeAhead('r/x', 'a'), typeAhead('r/x', 'Tab'), typeAhead('r/x', '😀')]).toEqual([true, false, true]);
    typeAhead('r/y', 'z');
    expect(takeTypedAhead('r/x')).toBe('');
    typeAhead('r/y', 'z');
    expect(takeTypedAhead('r/y')).toBe('z');
  });
});

describe('onOutsideChange', () => {
  it.each([
    ['an untouched editor takes the new text', 'old', 'old', 'theirs', 'take'],
    ['an edited one keeps its text and says so', 'mine', 'old', 'theirs', 'conflict'],
    ['the text it opened with again changes nothing', 'mine', 'old', 'old', 'none'],
  ] as const)('%s', (_name, doc, opened, incoming, expected) => {
    expect(onOutsideChange(doc, opened, incoming)).toBe(expected);
  });
});
