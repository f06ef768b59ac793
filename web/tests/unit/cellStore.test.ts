import { describe, expect, it } from 'vitest';
import { buildCellTree, cellReducer, flattenVisible, initialCellState, newPlaceholderId, orderSiblings, subtreeIds } from '../../src/store/cellStore';
import type { CellAction, CellState } from '../../src/store/cellStore';
import { rec } from './fixtures';

const run = (actions: CellAction[], start: CellState = initialCellState) => actions.reduce(cellReducer, start);
const kids = (s: CellState, id: string) => s.cells.get(id)?.childrenIds;
const paths = (s: CellState, top?: string) => flattenVisible(s, top).map((r) => `${r.depth}:${r.path}`);

// A tree used throughout: r1 { a { a1 }, b }, r2
const tree = [rec('r1'), rec('a', 'r1'), rec('b', 'r1', 'a'), rec('a1', 'a'), rec('r2', null, 'r1')];
const loaded = () => run([{ type: 'LOAD_TREE', cells: tree }]);

describe('orderSiblings', () => {
  it.each([
    ['empty group', [], []],
    ['shuffled chain', [rec('c', 'p', 'b'), rec('a', 'p'), rec('b', 'p', 'a')], ['a', 'b', 'c']],
    ['broken chain: unreached records follow in input order', [rec('x', 'p', 'gone'), rec('a', 'p'), rec('y', 'p', 'nope')], ['a', 'x', 'y']],
    ['two heads: the later one starts the chain', [rec('h1', 'p'), rec('h2', 'p'), rec('n', 'p', 'h2')], ['h2', 'n', 'h1']],
    ['a sibling cycle ends the walk', [rec('a', 'p', 'b'), rec('b', 'p', 'a'), rec('h', 'p')], ['h', 'a', 'b']],
  ])('%s', (_name, records, expected) => {
    expect(orderSiblings(records)).toEqual(expected);
  });
});

describe('buildCellTree and flattenVisible', () => {
  it('orders children and top ids, and walks depth-first with paths', () => {
    const { cells, rootIds } = buildCellTree(tree);
    expect(rootIds).toEqual(['r1', 'r2']);
    expect(cells.get('r1')!.childrenIds).toEqual(['a', 'b']);
    expect(paths(loaded())).toEqual(['0:r1', '1:r1/a', '2:r1/a/a1', '1:r1/b', '0:r2']);
  });

  it('skips unknown ids, hides children of collapsed paths, and starts at a zoomed cell', () => {
    const s = run([{ type: 'LOAD_FOCUSED_ROOTS', rootIds: ['ghost', 'r1'] }, { type: 'TOGGLE_COLLAPSE', path: 'r1/a' }], loaded());
    expect(paths(s)).toEqual(['0:r1', '1:r1/a', '1:r1/b']);
    expect(paths(s, 'a')).toEqual(['0:a', '1:a/a1']);
  });
});

describe('subtreeIds', () => {
  it('names the cell and its descendants, never its parent or siblings, and survives a loop', () => {
    expect(subtreeIds(loaded().cells, 'a').sort()).toEqual(['a', 'a1']);
    expect(subtreeIds(loaded().cells, 'r1').sort()).toEqual(['a', 'a1', 'b', 'r1']);
    const looped = new Map(loaded().cells);
    looped.set('a1', { ...looped.get('a1')!, childrenIds: ['a'] });
    expect(subtreeIds(looped, 'a').sort()).toEqual(['a', 'a1']);
  });
});

describe('load actions', () => {
  it('LOAD_ROOTS keeps known children and leaves the loaded set alone', () => {
    const s = run([{ type: 'LOAD_ROOTS', cells: [rec('r2', null, 'r1'), rec('r1', null, null, { content: 'new' })] }], loaded());
    expect(s.rootIds).toEqual(['r1', 'r2']);
    expect(kids(s, 'r1')).toEqual(['a', 'b']);
    expect(s.cells.get('r1')!.cell.content).toBe('new');
    const fresh = run([{ type: 'SET_LOADING', loading: true }, { type: 'LOAD_ROOTS', cells: [rec('x')] }]);
    expect(fresh.loadedCellIds.size).toBe(0);
    expect(fresh.loading).toBe(false);
  });

  it('MERGE_TREE fills child lists but leaves the loaded root’s own parent list and the roots alone', () => {
    const base = run([{ type: 'LOAD_ROOTS', cells: [rec('p')] }, { type: 'REFRESH_CHILDREN', parentId: 'p', children: ['x', 'c'] }]);
    const s = run([{ type: 'MERGE_TREE', loadedRootId: 'c', cells: [rec('c', 'p', 'x'), rec('c2', 'c', 'c1'), rec('c1', 'c')] }], base);
    expect(kids(s, 'p')).toEqual(['x', 'c']);
    expect(kids(s, 'c')).toEqual(['c1', 'c2']);
    expect(s.rootIds).toEqual(['p']);
    expect([...s.loadedCellIds].sort()).toEqual(['c', 'c1', 'c2', 'p']);
    // Depth-limited answer: deepest cells count as loaded with the lists they had.
    expect(kids(s, 'c2')).toEqual([]);
  });

  it('RELOAD_CELLS rebuilds the map but keeps the roots; SET_CELLS replaces both', () => {
    const s = run([{ type: 'RELOAD_CELLS', cells: [rec('r1'), rec('b', 'r1')] }], loaded());
    expect(s.rootIds).toEqual(['r1', 'r2']);
    expect(s.cells.has('a')).toBe(false);
    expect(run([{ type: 'SET_CELLS', cells: [rec('z')] }], loaded()).rootIds).toEqual(['z']);
  });
});

describe('UPDATE_CELL and ADD_CELL placement', () => {
  it.each([
    ['known cell whose parent changed stays where it was', rec('a1', 'b'), (s: CellState) => [kids(s, 'a'), kids(s, 'b')], [['a1'], []]],
    ['new child goes after its previous sibling', rec('n', 'r1', 'a'), (s: CellState) => kids(s, 'r1'), ['a', 'n', 'b']],
    ['new child whose sibling is unknown goes last', rec('n', 'r1', 'zz'), (s: CellState) => kids(s, 'r1'), ['a', 'b', 'n']],
    ['new top-level cell without sibling goes first', rec('n'), (s: CellState) => s.rootIds, ['n', 'r1', 'r2']],
    ['new top-level cell after a non-root goes last', rec('n', null, 'a'), (s: CellState) => s.rootIds, ['r1', 'r2', 'n']],
  ])('UPDATE_CELL: %s', (_name, cell, pick, expected) => {
    expect(pick(run([{ type: 'UPDATE_CELL', cell }], loaded()))).toEqual(expected);
  });

  it('UPDATE_CELL keeps children of a known cell; UPDATE_CELL_IF_LOADED ignores unknown cells', () => {
    const s = run([{ type: 'UPDATE_CELL', cell: rec('r1', null, null, { content: 'edited' }) }], loaded());
    expect(kids(s, 'r1')).toEqual(['a', 'b']);
    expect(s.cells.get('r1')!.cell.content).toBe('edited');
    const base = loaded();
    expect(cellReducer(base, { type: 'UPDATE_CELL_IF_LOADED', cell: rec('nope') })).toBe(base);
  });

  it('ADD_CELL does not check for duplicates and marks the cell loaded', () => {
    const s = run([{ type: 'ADD_CELL', cell: rec('a', 'r1', 'b') }], loaded());
    expect(kids(s, 'r1')).toEqual(['a', 'b', 'a']);
    expect(kids(s, 'a')).toEqual([]);
    expect(s.loadedCellIds.has('a')).toBe(true);
  });
});

describe('removal, detaching and sibling swaps', () => {
  it('REMOVE_CELL drops the node from every list and clears selection and edit under it', () => {
    const s = run(
      [{ type: 'SELECT', path: 'r1/a/a1' }, { type: 'START_EDITING', path: 'r1/a' }, { type: 'REMOVE_CELL', id: 'a' }],
      loaded(),
    );
    expect(kids(s, 'r1')).toEqual(['b']);
    expect(s.cells.has('a1')).toBe(true);
    expect(s.selectedPath).toBeNull();
    expect(s.editingPath).toBeNull();
    const other = run([{ type: 'SELECT', path: 'r2' }, { type: 'REMOVE_CELL', id: 'r1' }], loaded());
    expect(other.selectedPath).toBe('r2');
    expect(other.rootIds).toEqual(['r2']);
  });

  it('DETACH_CELL leaves the node in the map; REFRESH_CHILDREN then places it', () => {
    const s = run([{ type: 'DETACH_CELL', id: 'a' }], loaded());
    expect(kids(s, 'r1')).toEqual(['b']);
    expect(s.cells.has('a')).toBe(true);
    const back = run([{ type: 'REFRESH_CHILDREN', parentId: 'r2', children: ['a'] }], s);
    expect(kids(back, 'r2')).toEqual(['a']);
    expect(back.loadedCellIds.has('r2')).toBe(true);
    expect(cellReducer(back, { type: 'REFRESH_CHILDREN', parentId: 'ghost', children: [] })).toBe(back);
  });

  it.each([
    ['children', { parentId: 'r1', cellId: 'a', targetId: 'b' }, (s: CellState) => kids(s, 'r1'), ['b', 'a']],
    ['roots', { parentId: null, cellId: 'r2', targetId: 'r1' }, (s: CellState) => s.rootIds, ['r2', 'r1']],
  ])('SWAP_SIBLINGS among %s', (_n, args, pick, expected) => {
    expect(pick(run([{ type: 'SWAP_SIBLINGS', ...args }], loaded()))).toEqual(expected);
  });

  it('SWAP_SIBLINGS with a missing id changes nothing', () => {
    const base = loaded();
    expect(cellReducer(base, { type: 'SWAP_SIBLINGS', parentId: 'r1', cellId: 'a', targetId: 'r2' })).toBe(base);
  });
});

describe('roots, collapse and visibility', () => {
  it('REPLACE_ROOT and ADD_ROOT select the new root', () => {
    const s = run([{ type: 'REPLACE_ROOT', oldRootId: 'r2', newRootId: 'x' }], loaded());
    expect(s.rootIds).toEqual(['r1', 'x']);
    expect(s.selectedPath).toBe('x');
    const base = loaded();
    expect(cellReducer(base, { type: 'REPLACE_ROOT', oldRootId: 'nope', newRootId: 'x' })).toBe(base);
    const added = run([{ type: 'ADD_ROOT', rootId: 'y' }, { type: 'ADD_ROOT', rootId: 'r2' }], loaded());
    expect(added.rootIds).toEqual(['y', 'r1', 'r2']);
    expect(added.selectedPath).toBe('r2');
  });

  it('COLLAPSE_ALL collapses exactly the cells with children, dropping other collapsed paths', () => {
    const s = run([{ type: 'TOGGLE_COLLAPSE', path: 'r2' }, { type: 'COLLAPSE_ALL', rootId: 'r1' }], loaded());
    expect([...s.collapsedPaths].sort()).toEqual(['r1', 'r1/a']);
    expect([...run([{ type: 'COLLAPSE_ALL' }], loaded()).collapsedPaths].sort()).toEqual(['r1', 'r1/a']);
  });

  it('ENSURE_VISIBLE expands the chain and selects it', () => {
    const s = run(
      [{ type: 'COLLAPSE_ALL' }, { type: 'ENSURE_VISIBLE', cellId: 'a1' }],
      loaded(),
    );
    expect(s.selectedPath).toBe('r1/a/a1');
    expect(s.collapsedPaths.size).toBe(0);
    expect(paths(s)).toContain('2:r1/a/a1');
  });

  it('ENSURE_VISIBLE of a cell whose parent is unknown appends that parent as a root', () => {
    const s = run([{ type: 'UPDATE_CELL', cell: rec('orphan', 'far') }, { type: 'ENSURE_VISIBLE', cellId: 'orphan' }], loaded());
    expect(s.rootIds).toEqual(['r1', 'r2', 'far']);
    expect(s.selectedPath).toBe('far/orphan');
    expect(paths(s).some((p) => p.endsWith('far/orphan'))).toBe(false);
    const base = loaded();
    expect(cellReducer(base, { type: 'ENSURE_VISIBLE', cellId: 'unknown' })).toBe(base);
  });

  it('ENSURE_VISIBLE terminates on a parent cycle', () => {
    const s = run([{ type: 'LOAD_TREE', cells: [rec('x', 'y'), rec('y', 'x')] }, { type: 'ENSURE_VISIBLE', cellId: 'x' }]);
    expect(s.selectedPath).toBe('y/x');
  });
});

describe('state discipline', () => {
  it('never mutates the given state and returns it for unknown actions', () => {
    const base = loaded();
    const r1Kids = kids(base, 'r1')!.slice();
    run([{ type: 'REMOVE_CELL', id: 'a' }, { type: 'SWAP_SIBLINGS', parentId: 'r1', cellId: 'a', targetId: 'b' }, { type: 'TOGGLE_COLLAPSE', path: 'r1' }], base);
    expect(kids(base, 'r1')).toEqual(r1Kids);
    expect(base.collapsedPaths.size).toBe(0);
    expect(cellReducer(base, { type: 'NOPE' } as unknown as CellAction)).toBe(base);
  });

  it('SET_ERROR stops loading', () => {
    const s = run([{ type: 'SET_LOADING', loading: true }, { type: 'SET_ERROR', error: 'boom' }]);
    expect(s).toMatchObject({ loading: false, error: 'boom' });
  });
});

describe('REMOVE_CELL_LIFT_CHILDREN', () => {
  it('removes only the cell; its children lead the roots with their subtrees, parent and siblings stay', () => {
    const s = run([{ type: 'SELECT', path: 'r1/a/a1' }, { type: 'REMOVE_CELL_LIFT_CHILDREN', id: 'a', children: ['a1'] }], loaded());
    expect(s.cells.has('a')).toBe(false);
    expect(s.rootIds).toEqual(['a1', 'r1', 'r2']);
    expect(kids(s, 'r1')).toEqual(['b']);
    expect(s.cells.get('a1')!.cell).toMatchObject({ parent_id: null, previous_sibling_id: null });
    expect(paths(s)).toEqual(['0:a1', '0:r1', '1:r1/b', '0:r2']);
    expect(s.selectedPath).toBeNull();
  });

  it('a leaf goes alone, a root hands its place to its children, and a cell already removed still lifts them', () => {
    expect(paths(run([{ type: 'REMOVE_CELL_LIFT_CHILDREN', id: 'b', children: [] }], loaded()))).toEqual(['0:r1', '1:r1/a', '2:r1/a/a1', '0:r2']);
    expect(run([{ type: 'REMOVE_CELL_LIFT_CHILDREN', id: 'r1', children: ['a', 'b'] }], loaded()).rootIds).toEqual(['a', 'b', 'r2']);
    // The live "deleted" update can come before the answer to the delete.
    const early = run([{ type: 'REMOVE_CELL', id: 'a' }, { type: 'REMOVE_CELL_LIFT_CHILDREN', id: 'a', children: ['a1'] }], loaded());
    expect(paths(early)).toEqual(['0:a1', '0:r1', '1:r1/b', '0:r2']);
  });
});

describe('placeholder rows of cells being created', () => {
  // A placeholder after a, edited; the live update may bring the created cell before its answer.
  const withPlaceholder = () => {
    const id = newPlaceholderId();
    const s = run(
      [
        { type: 'ADD_CELL', cell: rec(id, 'r1', 'a', { content: '' }) },
        { type: 'SELECT', path: `r1/${id}` },
        { type: 'START_EDITING', path: `r1/${id}` },
      ],
      loaded(),
    );
    return { id, s };
  };

  it('survive reloads of their parent and of the roots while the server does not know them', () => {
    const { id, s } = withPlaceholder();
    const reloads: CellAction[] = [
      { type: 'REFRESH_CHILDREN', parentId: 'r1', children: ['a', 'b'] },
      { type: 'MERGE_TREE', cells: [rec('r1'), rec('a', 'r1'), rec('b', 'r1', 'a')], loadedRootId: 'r1' },
      { type: 'RELOAD_CELLS', cells: tree },
      { type: 'LOAD_ROOTS', cells: [rec('r1'), rec('r2', null, 'r1')] },
    ];
    for (const action of reloads) {
      const after = cellReducer(s, action);
      expect(kids(after, 'r1'), action.type).toEqual(['a', id, 'b']);
      expect(after.editingPath, action.type).toBe(`r1/${id}`);
    }
    // A placeholder among the roots stays a root.
    const root = newPlaceholderId();
    const top = cellReducer(loaded(), { type: 'ADD_CELL', cell: rec(root, null, 'r2') });
    expect(cellReducer(top, { type: 'LOAD_ROOTS', cells: [rec('r1'), rec('r2', null, 'r1')] }).rootIds).toEqual(['r1', 'r2', root]);
  });

  it('take the created cell\'s id in place, with the selection, the edit and the typed text', () => {
    const { id, s } = withPlaceholder();
    const typed = cellReducer(s, { type: 'UPDATE_CELL', cell: rec(id, 'r1', 'a', { content: 'typed' }) });
    for (const [why, start] of [
      ['answer first', typed],
      // The live update stored the new cell already: it must not show twice.
      ['event first', cellReducer(typed, { type: 'REFRESH_CHILDREN', parentId: 'r1', children: ['a', 'real', 'b'] })],
    ] as const) {
      const after = cellReducer(start, { type: 'RENAME_CELL', fromId: id, cell: rec('real', 'r1', 'a', { content: '' }) });
      expect(kids(after, 'r1'), why).toEqual(['a', 'real', 'b']);
      expect(after.cells.has(id), why).toBe(false);
      expect(after.cells.get('real')!.cell.content, why).toBe('typed');
      expect([after.selectedPath, after.editingPath], why).toEqual(['r1/real', 'r1/real']);
      expect(after.loadedCellIds.has('real'), why).toBe(true);
    }
  });

  it('a placeholder made next to another follows it when it gets its id', () => {
    const { id, s } = withPlaceholder();
    const next = newPlaceholderId();
    const both = cellReducer(s, { type: 'ADD_CELL', cell: rec(next, 'r1', id) });
    const after = cellReducer(both, { type: 'RENAME_CELL', fromId: id, cell: rec('real', 'r1', 'a') });
    expect(after.cells.get(next)!.cell.previous_sibling_id).toBe('real');
    expect(kids(cellReducer(after, { type: 'REFRESH_CHILDREN', parentId: 'r1', children: ['a', 'real', 'b'] }), 'r1')).toEqual(['a', 'real', next, 'b']);
  });
});
