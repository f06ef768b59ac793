import { describe, expect, it } from 'vitest';
import { formatAge, formatShort, formatTimestampWithAge } from '../../src/lib/time';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('formatAge', () => {
  it.each([
    [-1, '未来'],
    [0, '刚刚'],
    [59_999, '刚刚'],
    [MIN, '1分钟前'],
    [59 * MIN, '59分钟前'],
    [90 * MIN, '1小时30分钟前'],
    [2 * HOUR, '2小时前'],
    [DAY, '1天前'],
    [6 * DAY + 23 * HOUR, '6天前'],
    [13 * DAY, '1周前'],
    [45 * DAY, '1个月前'],
    [364 * DAY, '12个月前'],
    [800 * DAY, '2年前'],
  ])('%d ms → %s', (ms, text) => {
    expect(formatAge(ms)).toBe(text);
  });
});

describe('formatShort', () => {
  const now = new Date(2025, 5, 15, 14, 30);
  it.each([
    [new Date(2025, 5, 15, 9, 5), '09:05'],
    [new Date(2025, 0, 3, 23, 7), '01-03 23:07'],
    [new Date(2024, 11, 31, 8, 0), '2024-12-31 08:00'],
  ])('%s', (date, text) => {
    expect(formatShort(date, now)).toBe(text);
  });
});

describe('formatTimestampWithAge', () => {
  it('joins the short form and the age, and leaves unparsable text alone', () => {
    const now = new Date('2025-06-15T12:00:00Z');
    const text = formatTimestampWithAge('2025-06-15T10:30:00+00:00', now);
    expect(text).toMatch(/^\S.* \(1小时30分钟前\)$/);
    expect(formatTimestampWithAge('2025-06-16T12:00:00+00:00', now)).toMatch(/\(未来\)$/);
    expect(formatTimestampWithAge('yesterday-ish', now)).toBe('yesterday-ish');
  });
});
