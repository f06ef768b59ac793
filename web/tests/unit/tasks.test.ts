import { describe, expect, it } from 'vitest';
import { blockedCounts, collectTasks, dependencyCandidates, nextTaskStatus, propertiesWithStatus } from '../../src/lib/tasks';
import { buildCellTree } from '../../src/store/cellStore';
import { rec, task } from './fixtures';

describe('nextTaskStatus', () => {
  it.each([
    [undefined, 'in_progress'],
    ['todo', 'in_progress'],
    ['in_progress', 'done'],
    ['done', 'cancelled'],
    ['cancelled', 'in_progress'],
    ['delay', 'todo'],
    ['hidden', 'todo'],
    ['bogus', 'in_progress'],
  ])('%s → %s', (from, to) => {
    expect(nextTaskStatus(from)).toBe(to);
  });

  it('keeps the rest of the task and properties when the status changes', () => {
    const cell = rec('x', null, null, { properties: { task: { status: 'todo', priority: 'high' }, marked: true } });
    expect(propertiesWithStatus(cell, 'done')).toEqual({ task: { status: 'done', priority: 'high' }, marked: true });
    expect(propertiesWithStatus(rec('y'), 'in_progress')).toEqual({ task: { status: 'in_progress' } });
  });
});

describe('collectTasks', () => {
  // root(todo) { t1(todo) { t2(todo) }, d(done) { t3(todo) }, h(hidden) }, in sibling order t1, d, h
  const records = [
    task('root', 'todo'),
    task('h', 'hidden', 'root', 'd'),
    task('d', 'done', 'root', 't1', { content: 'Done one\nmore' }),
    task('t1', 'todo', 'root'),
    task('t2', 'todo', 't1', null, { content: '' }),
    task('t3', 'todo', 'd'),
    rec('plain', 'root', 'h'),
  ];

  it('walks depth-first in sibling order, skips hidden, and indents under same-status ancestors', () => {
    expect(collectTasks(records, 'root').map((t) => `${t.id}:${t.status}:${t.depth}`)).toEqual([
      'root:todo:0',
      't1:todo:1',
      't2:todo:2',
      'd:done:0',
      't3:todo:1',
    ]);
  });

  it('takes the first line of content, "(empty)" for none', () => {
    const items = collectTasks(records, 'root');
    expect(items.find((t) => t.id === 'd')!.content).toBe('Done one');
    expect(items.find((t) => t.id === 't2')!.content).toBe('(empty)');
  });

  it('keeps received order when the sibling chain is broken', () => {
    const broken = [rec('r'), task('b', 'todo', 'r', 'missing'), task('a', 'todo', 'r')];
    expect(collectTasks(broken, 'r').map((t) => t.id)).toEqual(['b', 'a']);
  });
});

describe('dependencies', () => {
  // c depends on b, b depends on a; x is free; hidden never offered; done counts as finished.
  const cells = buildCellTree([
    task('a', 'todo'),
    task('b', 'todo', null, null, { properties: { task: { status: 'todo' }, depends_on: ['a', 'gone'] } }),
    task('c', 'in_progress', null, null, { properties: { task: { status: 'in_progress' }, depends_on: ['b', 'f'] } }),
    task('f', 'done'),
    task('x', 'delay'),
    task('hid', 'hidden'),
    rec('note'),
  ]).cells;

  it('counts only open dependencies that the store holds', () => {
    expect(Object.fromEntries(blockedCounts(cells))).toEqual({ b: 1, c: 1 });
  });

  it('offers no cell that depends on the cell, directly or through others', () => {
    const ids = (id: string) => dependencyCandidates(cells, id).map((c) => c.id).sort();
    expect(ids('a')).toEqual(['f', 'x']);
    expect(ids('c')).toEqual(['a', 'b', 'f', 'x']);
  });
});
