import { describe, expect, it } from 'vitest';
import { breadcrumbAncestors, breadcrumbLabel, rootsAfterMove, subtreeTextFromRecords, subtreeTextFromStore } from '../../src/lib/treeText';
import { focusConfigRootIds, parseStoredRoots } from '../../src/lib/focusRoots';
import { buildCellTree } from '../../src/store/cellStore';
import { rec } from './fixtures';

const records = [
  rec('top', null, null, { content: 'Top\nsecond line' }),
  rec('a', 'top', null, { content: 'A' }),
  rec('b', 'top', 'a', { content: 'B' }),
  rec('a1', 'a', null, { content: 'A1' }),
];

describe('subtree text', () => {
  it('indents two spaces per level, multi-line content on its first line only', () => {
    const { cells } = buildCellTree(records);
    expect(subtreeTextFromStore(cells, 'top')).toBe('Top\nsecond line\n  A\n    A1\n  B');
  });

  it('leaves out children of collapsed rows, relative to the row path', () => {
    const { cells } = buildCellTree(records);
    expect(subtreeTextFromStore(cells, 'top', new Set(['z/top/a']), 'z/top')).toBe('Top\nsecond line\n  A\n  B');
  });

  it('uses the order of a fetched answer', () => {
    expect(subtreeTextFromRecords([records[0], records[2], records[1]], 'top')).toBe('Top\nsecond line\n  B\n  A');
  });
});

describe('breadcrumbs', () => {
  it('labels: first non-blank line, "(empty)", 31 characters cut to 27 and an ellipsis', () => {
    expect(breadcrumbLabel('\n  hello  \nworld')).toBe('hello');
    expect(breadcrumbLabel('  \n')).toBe('(empty)');
    expect(breadcrumbLabel('x'.repeat(30))).toBe('x'.repeat(30));
    expect(breadcrumbLabel('x'.repeat(31))).toBe('x'.repeat(27) + '…');
  });

  it('collects ancestors top first and stops at the first one the store lacks', () => {
    const { cells } = buildCellTree([rec('g', 'missing'), rec('p', 'g'), rec('c', 'p')]);
    expect(breadcrumbAncestors(cells, 'c').map((a) => a.id)).toEqual(['g', 'p']);
  });
});

describe('rootsAfterMove', () => {
  it.each([
    ['moved under a parent leaves the roots', ['a', 'b', 'c'], 'b', 'a', null, null, ['a', 'c']],
    ['to the top level after a root', ['a', 'b'], 'x', null, 'a', 'a', ['a', 'x', 'b']],
    ['to the top level before the anchor', ['a', 'b'], 'x', null, 'elsewhere', 'b', ['a', 'x', 'b']],
    ['already a root: moved, not duplicated', ['a', 'b', 'c'], 'a', null, 'c', 'c', ['b', 'c', 'a']],
  ])('%s', (_n, roots, moved, parent, prev, anchor, expected) => {
    expect(rootsAfterMove(roots, moved, parent, prev, anchor)).toEqual(expected);
  });
});

describe('start roots', () => {
  it.each([
    ['paths: last id of each non-empty path, duplicates once', { root_paths: [['a', 'x'], [], ['b', 'x'], ['y']] }, ['x', 'y']],
    ['empty paths fall back to ids', { root_paths: [], root_ids: ['p', 'q', 'p'] }, ['p', 'q']],
    ['only ids', { root_ids: ['p'] }, ['p']],
    ['neither list', { other: 1 }, null],
    ['not an object', ['a'], null],
  ])('%s', (_n, value, expected) => {
    expect(focusConfigRootIds(value)).toEqual(expected);
  });

  it('reads stored roots only when they are a JSON list', () => {
    expect(parseStoredRoots('["a","b"]')).toEqual(['a', 'b']);
    expect(parseStoredRoots('[]')).toEqual([]);
    expect(parseStoredRoots('{')).toBeNull();
    expect(parseStoredRoots('{"a":1}')).toBeNull();
  });
});
