import type { CellRecord } from '../types';

export interface CellNode {
  cell: CellRecord;
  childrenIds: string[];
}

export interface CellState {
  cells: Map<string, CellNode>;
  rootIds: string[];
  loadedCellIds: Set<string>;
  collapsedPaths: Set<string>;
  selectedPath: string | null;
  editingPath: string | null;
  loading: boolean;
  error: string | null;
  /**
   * The roots are the server's top-level cells, read a page at a time, and nothing the tab chose:
   * a reload shows them again without the tab keeping their ids.
   */
  allRoots: boolean;
}

export interface VisibleRow {
  cell: CellRecord;
  path: string;
  depth: number;
}

// Where a cell stood, as a delete request saw it.
export interface CellPlace {
  parentId: string | null;
  previousId: string | null;
  siblingAt: number;
  rootAt: number;
}

export type CellAction =
  | { type: 'LOAD_TREE'; cells: CellRecord[] }
  | { type: 'RELOAD_CELLS'; cells: CellRecord[] }
  | { type: 'LOAD_ROOTS'; cells: CellRecord[] }
  | { type: 'LOAD_FOCUSED_ROOTS'; rootIds: string[] }
  | { type: 'MERGE_TREE'; cells: CellRecord[]; loadedRootId: string }
  | { type: 'SET_CELLS'; cells: CellRecord[] }
  | { type: 'TOGGLE_COLLAPSE'; path: string }
  | { type: 'COLLAPSE_ALL'; rootId?: string | null }
  | { type: 'REPLACE_ROOT'; oldRootId: string; newRootId: string }
  | { type: 'ADD_ROOT'; rootId: string }
  | { type: 'SELECT'; path: string | null }
  | { type: 'ENSURE_VISIBLE'; cellId: string }
  | { type: 'START_EDITING'; path: string }
  | { type: 'STOP_EDITING' }
  | { type: 'SET_LOADING'; loading: boolean }
  | { type: 'SET_ERROR'; error: string }
  | { type: 'UPDATE_CELL'; cell: CellRecord }
  | { type: 'UPDATE_CELL_IF_LOADED'; cell: CellRecord }
  | { type: 'REMOVE_CELL'; id: string }
  | { type: 'REMOVE_CELL_LIFT_CHILDREN'; id: string; children: string[]; place?: CellPlace }
  | { type: 'DETACH_CELL'; id: string; hide?: boolean }
  | { type: 'ADD_CELL'; cell: CellRecord }
  | { type: 'SWAP_SIBLINGS'; parentId: string | null; cellId: string; targetId: string }
  | { type: 'REFRESH_CHILDREN'; parentId: string; children: string[] }
  | { type: 'SHOW_ROOTS'; rootIds: string[]; cells?: CellRecord[]; pending?: string[] }
  | { type: 'RENAME_CELL'; fromId: string; cell: CellRecord }
  | { type: 'ADD_ROOT_PAGE'; cells: CellRecord[]; afterId: string | null };

/**
 * A row made at once for a cell the server has not created yet, so the user can type into it
 * while the request is under way. Such ids never reach the server.
 */
const PLACEHOLDER_PREFIX = 'new-';
let placeholderCount = 0;
export const newPlaceholderId = () => `${PLACEHOLDER_PREFIX}${++placeholderCount}`;
export const isPlaceholderId = (id: string) => id.startsWith(PLACEHOLDER_PREFIX);

export const initialCellState: CellState = {
  cells: new Map(),
  rootIds: [],
  loadedCellIds: new Set(),
  collapsedPaths: new Set(),
  selectedPath: null,
  editingPath: null,
  loading: false,
  error: null,
  allRoots: false,
};

/** Ids of one sibling group in sibling order; records the chain misses follow in input order. */
export function orderSiblings(records: CellRecord[]): string[] {
  if (records.length === 0) return [];
  const byPrev = new Map<string, CellRecord>();
  for (const r of records) byPrev.set(r.previous_sibling_id ?? 'head', r);
  const ordered: string[] = [];
  const seen = new Set<string>();
  let cur = byPrev.get('head');
  while (cur && !seen.has(cur.id)) {
    seen.add(cur.id);
    ordered.push(cur.id);
    cur = byPrev.get(cur.id);
  }
  for (const r of records) {
    if (!seen.has(r.id)) {
      seen.add(r.id);
      ordered.push(r.id);
    }
  }
  return ordered;
}

function groupByParent(records: CellRecord[]): Map<string | null, CellRecord[]> {
  const groups = new Map<string | null, CellRecord[]>();
  for (const r of records) {
    const key = r.parent_id ?? null;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push(r);
  }
  return groups;
}

/**
 * The cell and every descendant the store holds, for removing a deleted subtree. A server's
 * list of affected ids also names the parent and cells whose dependencies were cleaned up,
 * which stay.
 */
export function subtreeIds(cells: Map<string, CellNode>, id: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const stack = [id];
  while (stack.length > 0) {
    const cur = stack.pop()!;
    if (seen.has(cur)) continue;
    seen.add(cur);
    out.push(cur);
    for (const child of cells.get(cur)?.childrenIds ?? []) stack.push(child);
  }
  return out;
}

export function buildCellTree(records: CellRecord[]): { cells: Map<string, CellNode>; rootIds: string[] } {
  const cells = new Map<string, CellNode>();
  for (const r of records) cells.set(r.id, { cell: r, childrenIds: [] });
  const groups = groupByParent(records);
  for (const [parent, group] of groups) {
    if (parent === null) continue;
    const node = cells.get(parent);
    if (node) cells.set(parent, { ...node, childrenIds: orderSiblings(group) });
  }
  return { cells, rootIds: orderSiblings(groups.get(null) ?? []) };
}

export function flattenVisible(state: Pick<CellState, 'cells' | 'rootIds' | 'collapsedPaths'>, topId?: string | null): VisibleRow[] {
  const rows: VisibleRow[] = [];
  // Iterative walk: deep outlines must not exhaust the call stack.
  const stack: { id: string; path: string; depth: number }[] = [];
  const tops = topId ? [topId] : state.rootIds;
  for (let i = tops.length - 1; i >= 0; i--) stack.push({ id: tops[i], path: tops[i], depth: 0 });
  while (stack.length) {
    const { id, path, depth } = stack.pop()!;
    const node = state.cells.get(id);
    if (!node) continue;
    rows.push({ cell: node.cell, path, depth });
    if (state.collapsedPaths.has(path)) continue;
    const kids = node.childrenIds;
    for (let i = kids.length - 1; i >= 0; i--) {
      // A cell that is its own ancestor on this path would repeat forever.
      if (path.split('/').includes(kids[i])) continue;
      stack.push({ id: kids[i], path: `${path}/${kids[i]}`, depth: depth + 1 });
    }
  }
  return rows;
}

function placeId(list: string[], id: string, prev: string | null | undefined): string[] {
  const next = list.slice();
  if (!prev) {
    next.unshift(id);
    return next;
  }
  const at = next.indexOf(prev);
  if (at < 0) next.push(id);
  else next.splice(at + 1, 0, id);
  return next;
}

/**
 * The state holding the cell, loaded and without children, placed after its previous sibling
 * among its parent's children (when the parent is held) or among the roots. With `once`, a list
 * that names the cell already is left as it is.
 */
function withNewCell(state: CellState, cell: CellRecord, once: boolean): CellState {
  const cells = new Map(state.cells);
  cells.set(cell.id, { cell, childrenIds: [] });
  const loaded = new Set(state.loadedCellIds);
  loaded.add(cell.id);
  let rootIds = state.rootIds;
  const parentId = cell.parent_id ?? null;
  if (parentId !== null) {
    const parent = cells.get(parentId);
    if (parent && !(once && parent.childrenIds.includes(cell.id))) {
      cells.set(parentId, { ...parent, childrenIds: placeId(parent.childrenIds, cell.id, cell.previous_sibling_id) });
    }
  } else if (!(once && rootIds.includes(cell.id))) {
    rootIds = placeId(rootIds, cell.id, cell.previous_sibling_id);
  }
  return { ...state, cells, rootIds, loadedCellIds: loaded };
}

function storeRecords(cells: Map<string, CellNode>, records: CellRecord[]): Map<string, CellNode> {
  const next = new Map(cells);
  for (const r of records) {
    const known = next.get(r.id);
    next.set(r.id, { cell: r, childrenIds: known ? known.childrenIds : [] });
  }
  return next;
}

function pathHasId(path: string | null, id: string): boolean {
  return path !== null && path.split('/').includes(id);
}

/**
 * Puts back the placeholder rows of `before` that a reload from the server left out: their cells
 * do not exist there yet, and an editor may be open on one.
 */
function keepPlaceholders(before: CellState, after: CellState): CellState {
  if (placeholderCount === 0) return after; // none ever made: nothing to look for
  let cells = after.cells;
  let rootIds = after.rootIds;
  let loaded = after.loadedCellIds;
  const edit = () => (cells === after.cells ? (cells = new Map(cells)) : cells);
  for (const [id, node] of before.cells) {
    if (!isPlaceholderId(id)) continue;
    if (!cells.has(id)) edit().set(id, node);
    if (!loaded.has(id)) (loaded = new Set(loaded)).add(id);
    const parentId = node.cell.parent_id ?? null;
    if (parentId === null) {
      if (!rootIds.includes(id)) rootIds = placeId(rootIds, id, node.cell.previous_sibling_id);
      continue;
    }
    const parent = cells.get(parentId);
    if (parent && !parent.childrenIds.includes(id))
      edit().set(parentId, { ...parent, childrenIds: placeId(parent.childrenIds, id, node.cell.previous_sibling_id) });
  }
  if (cells === after.cells && rootIds === after.rootIds && loaded === after.loadedCellIds) return after;
  return { ...after, cells, rootIds, loadedCellIds: loaded };
}

const renamePath = (path: string, from: string, to: string) => (pathHasId(path, from) ? path.split('/').map((s) => (s === from ? to : s)).join('/') : path);

export function cellReducer(state: CellState, action: CellAction): CellState {
  switch (action.type) {
    case 'RELOAD_CELLS':
    case 'LOAD_ROOTS':
    case 'LOAD_FOCUSED_ROOTS':
    case 'MERGE_TREE':
    case 'REFRESH_CHILDREN':
    case 'SHOW_ROOTS':
    case 'ADD_ROOT_PAGE':
      return keepPlaceholders(state, applyAction(state, action));
    default:
      return applyAction(state, action);
  }
}

function applyAction(state: CellState, action: CellAction): CellState {
  switch (action.type) {
    case 'LOAD_TREE': {
      const { cells, rootIds } = buildCellTree(action.cells);
      const loaded = new Set(state.loadedCellIds);
      for (const id of cells.keys()) loaded.add(id);
      return { ...state, cells, rootIds, loadedCellIds: loaded, loading: false, error: null };
    }
    case 'RELOAD_CELLS': {
      const { cells } = buildCellTree(action.cells);
      const loaded = new Set(state.loadedCellIds);
      for (const id of cells.keys()) loaded.add(id);
      return { ...state, cells, loadedCellIds: loaded, loading: false, error: null };
    }
    case 'LOAD_ROOTS':
      return {
        ...state,
        cells: storeRecords(state.cells, action.cells),
        rootIds: orderSiblings(action.cells),
        loading: false,
        error: null,
        allRoots: true,
      };
    case 'LOAD_FOCUSED_ROOTS':
      return { ...state, rootIds: action.rootIds.slice(), loading: false, error: null, allRoots: false };
    case 'MERGE_TREE': {
      const cells = storeRecords(state.cells, action.cells);
      const loadedRoot = action.cells.find((r) => r.id === action.loadedRootId);
      const rootParent = loadedRoot?.parent_id ?? null;
      for (const [parent, group] of groupByParent(action.cells)) {
        if (parent === null || parent === rootParent) continue;
        const node = cells.get(parent);
        if (node) cells.set(parent, { ...node, childrenIds: orderSiblings(group) });
      }
      const loaded = new Set(state.loadedCellIds);
      for (const r of action.cells) loaded.add(r.id);
      return { ...state, cells, loadedCellIds: loaded };
    }
    case 'SET_CELLS': {
      const { cells, rootIds } = buildCellTree(action.cells);
      return { ...state, cells, rootIds };
    }
    case 'TOGGLE_COLLAPSE': {
      const collapsed = new Set(state.collapsedPaths);
      if (collapsed.has(action.path)) collapsed.delete(action.path);
      else collapsed.add(action.path);
      return { ...state, collapsedPaths: collapsed };
    }
    case 'COLLAPSE_ALL': {
      const collapsed = new Set<string>();
      const tops = action.rootId ? [action.rootId] : state.rootIds;
      const stack = tops.map((id) => ({ id, path: id }));
      while (stack.length) {
        const { id, path } = stack.pop()!;
        const node = state.cells.get(id);
        if (!node) continue;
        const kids = node.childrenIds.filter((k) => state.cells.has(k));
        if (kids.length > 0) collapsed.add(path);
        for (const k of kids) {
          if (path.split('/').includes(k)) continue;
          stack.push({ id: k, path: `${path}/${k}` });
        }
      }
      return { ...state, collapsedPaths: collapsed };
    }
    case 'REPLACE_ROOT': {
      const at = state.rootIds.indexOf(action.oldRootId);
      if (at < 0) return state;
      const rootIds = state.rootIds.slice();
      rootIds[at] = action.newRootId;
      return { ...state, rootIds, selectedPath: action.newRootId, allRoots: false };
    }
    case 'ADD_ROOT':
      if (state.rootIds.includes(action.rootId)) return { ...state, selectedPath: action.rootId };
      return { ...state, rootIds: [action.rootId, ...state.rootIds], selectedPath: action.rootId, allRoots: false };
    case 'SELECT':
      return state.selectedPath === action.path ? state : { ...state, selectedPath: action.path };
    case 'ENSURE_VISIBLE': {
      if (!state.cells.has(action.cellId)) return state;
      const chain = [action.cellId];
      let cur: string | null = action.cellId;
      // Bounded: a parent cycle in the records must not hang the page.
      for (let guard = 0; cur !== null && guard < 10000; guard++) {
        const parentId: string | null = state.cells.get(cur)?.cell.parent_id ?? null;
        if (parentId !== null) {
          if (chain.includes(parentId)) break;
          chain.unshift(parentId);
        }
        cur = parentId;
      }
      const rootIds = state.rootIds.includes(chain[0]) ? state.rootIds : [...state.rootIds, chain[0]];
      const collapsed = new Set(state.collapsedPaths);
      for (let i = 1; i <= chain.length; i++) collapsed.delete(chain.slice(0, i).join('/'));
      return { ...state, rootIds, collapsedPaths: collapsed, selectedPath: chain.join('/') };
    }
    case 'START_EDITING':
      return { ...state, editingPath: action.path };
    case 'STOP_EDITING':
      return state.editingPath === null ? state : { ...state, editingPath: null };
    case 'SET_LOADING':
      return { ...state, loading: action.loading };
    case 'SET_ERROR':
      return { ...state, error: action.error, loading: false };
    case 'UPDATE_CELL': {
      const cell = action.cell;
      const known = state.cells.get(cell.id);
      if (!known) return withNewCell(state, cell, true);
      const cells = new Map(state.cells);
      cells.set(cell.id, { cell, childrenIds: known.childrenIds });
      return { ...state, cells };
    }
    case 'UPDATE_CELL_IF_LOADED': {
      const known = state.cells.get(action.cell.id);
      if (!known) return state;
      const cells = new Map(state.cells);
      cells.set(action.cell.id, { cell: action.cell, childrenIds: known.childrenIds });
      return { ...state, cells };
    }
    case 'REMOVE_CELL': {
      const id = action.id;
      const cells = new Map<string, CellNode>();
      for (const [k, node] of state.cells) {
        if (k === id) continue;
        cells.set(k, node.childrenIds.includes(id) ? { ...node, childrenIds: node.childrenIds.filter((c) => c !== id) } : node);
      }
      return {
        ...state,
        cells,
        rootIds: state.rootIds.filter((r) => r !== id),
        selectedPath: pathHasId(state.selectedPath, id) ? null : state.selectedPath,
        editingPath: pathHasId(state.editingPath, id) ? null : state.editingPath,
      };
    }
    case 'REMOVE_CELL_LIFT_CHILDREN': {
      // The server puts the children of a cell deleted on its own in its place, in their order,
      // with their subtrees: under its parent where it stood, and among the roots where it was
      // one. The children are those the cell had before the request. Its place comes from the
      // store, else from the request (the live update may have removed the cell already); with
      // neither, the children lead the roots.
      const kids = action.children.filter((k) => k !== action.id && state.cells.has(k));
      const node = state.cells.get(action.id);
      const removed = cellReducer(state, { type: 'REMOVE_CELL', id: action.id });
      if (kids.length === 0) return removed;
      const known = node !== undefined || action.place !== undefined;
      const parentId = node ? node.cell.parent_id ?? null : action.place?.parentId ?? null;
      let previous = node ? node.cell.previous_sibling_id ?? null : action.place?.previousId ?? null;
      const cells = new Map(removed.cells);
      for (const k of kids) {
        const kid = cells.get(k)!;
        cells.set(k, { ...kid, cell: { ...kid.cell, parent_id: parentId, previous_sibling_id: previous } });
        previous = k;
      }
      const parent = parentId !== null ? cells.get(parentId) : undefined;
      if (parent) {
        const oldParent = state.cells.get(parentId!);
        const found = oldParent ? oldParent.childrenIds.indexOf(action.id) : -1;
        const at = found >= 0 ? found : action.place?.siblingAt ?? -1;
        const rest = parent.childrenIds.filter((c) => !kids.includes(c));
        const childrenIds = at < 0 ? [...rest, ...kids] : [...rest.slice(0, at), ...kids, ...rest.slice(at)];
        cells.set(parentId!, { ...parent, childrenIds });
      }
      const found = state.rootIds.indexOf(action.id);
      const rootAt = found >= 0 ? found : action.place?.rootAt ?? -1;
      const otherRoots = removed.rootIds.filter((r) => !kids.includes(r));
      let rootIds = removed.rootIds;
      if (rootAt >= 0) rootIds = [...otherRoots.slice(0, rootAt), ...kids, ...otherRoots.slice(rootAt)];
      else if (!known || parentId === null) rootIds = [...kids, ...otherRoots];
      return { ...removed, cells, rootIds };
    }
    case 'DETACH_CELL': {
      const node = state.cells.get(action.id);
      const parentId = node?.cell.parent_id ?? null;
      let cells = state.cells;
      if (parentId !== null) {
        const parent = cells.get(parentId);
        if (parent && parent.childrenIds.includes(action.id)) {
          cells = new Map(cells);
          cells.set(parentId, { ...parent, childrenIds: parent.childrenIds.filter((c) => c !== action.id) });
        }
      }
      const rootIds = state.rootIds.includes(action.id) ? state.rootIds.filter((r) => r !== action.id) : state.rootIds;
      // A top-level cell taken out of the view is the tab's own choice of roots from now on.
      const allRoots = state.allRoots && !(action.hide && rootIds !== state.rootIds);
      if (cells === state.cells && rootIds === state.rootIds) return state;
      return { ...state, cells, rootIds, allRoots };
    }
    case 'ADD_CELL':
      return withNewCell(state, action.cell, false);
    case 'SWAP_SIBLINGS': {
      const swap = (list: string[]): string[] | null => {
        const a = list.indexOf(action.cellId);
        const b = list.indexOf(action.targetId);
        if (a < 0 || b < 0) return null;
        const next = list.slice();
        next[a] = action.targetId;
        next[b] = action.cellId;
        return next;
      };
      if (action.parentId === null) {
        const rootIds = swap(state.rootIds);
        return rootIds ? { ...state, rootIds } : state;
      }
      const parent = state.cells.get(action.parentId);
      if (!parent) return state;
      const kids = swap(parent.childrenIds);
      if (!kids) return state;
      const cells = new Map(state.cells);
      cells.set(action.parentId, { ...parent, childrenIds: kids });
      return { ...state, cells };
    }
    case 'REFRESH_CHILDREN': {
      const parent = state.cells.get(action.parentId);
      if (!parent) return state;
      const cells = new Map(state.cells);
      cells.set(action.parentId, { ...parent, childrenIds: action.children.slice() });
      const loaded = new Set(state.loadedCellIds);
      loaded.add(action.parentId);
      return { ...state, cells, loadedCellIds: loaded };
    }
    case 'SHOW_ROOTS': {
      // Roots shown while a load is still under way: the ones it brought so far, and those this tab
      // added meanwhile, which the load does not know.
      const listed = new Set(action.rootIds);
      const pending = new Set(action.pending ?? []);
      const rootIds = [...action.rootIds, ...state.rootIds.filter((r) => !listed.has(r) && !pending.has(r))];
      const cells = action.cells ? storeRecords(state.cells, action.cells) : state.cells;
      return { ...state, cells, rootIds, loading: false, error: null, allRoots: false };
    }
    case 'ADD_ROOT_PAGE': {
      // A page of top-level cells in the server's order, placed after the one the page was read
      // after (the first page goes first). A cell already shown, put elsewhere by the tab or by
      // a live update that did not know its neighbours, moves to its place on the page.
      const ids = action.cells.map((c) => c.id);
      const onPage = new Set(ids);
      const rest = state.rootIds.filter((r) => !onPage.has(r));
      const anchor = action.afterId === null ? -1 : rest.indexOf(action.afterId);
      const at = action.afterId === null ? 0 : anchor < 0 ? rest.length : anchor + 1;
      const rootIds = [...rest.slice(0, at), ...ids, ...rest.slice(at)];
      const cells = storeRecords(state.cells, action.cells);
      const allRoots = action.afterId === null ? true : state.allRoots;
      return { ...state, cells, rootIds, loading: false, error: null, allRoots };
    }
    case 'RENAME_CELL': {
      // The placeholder becomes the created cell in the same place, with its selection and edit.
      const { fromId, cell } = action;
      const node = state.cells.get(fromId);
      if (!node) return state;
      const cells = new Map(state.cells);
      cells.delete(fromId);
      const known = cells.get(cell.id);
      // The row keeps the text typed into it; the save that follows brings it to the server.
      const record = { ...cell, content: node.cell.content };
      cells.set(cell.id, { cell: record, childrenIds: known?.childrenIds.length ? known.childrenIds : node.childrenIds });
      const swap = (list: string[]) =>
        list.includes(fromId) ? list.filter((c) => c !== cell.id).map((c) => (c === fromId ? cell.id : c)) : list;
      // Other placeholders placed next to or under this one follow it.
      const follow = (r: CellRecord) =>
        !isPlaceholderId(r.id) || (r.previous_sibling_id !== fromId && r.parent_id !== fromId)
          ? r
          : {
              ...r,
              previous_sibling_id: r.previous_sibling_id === fromId ? cell.id : r.previous_sibling_id,
              parent_id: r.parent_id === fromId ? cell.id : r.parent_id,
            };
      for (const [id, n] of cells) {
        const kids = swap(n.childrenIds);
        const rec = follow(n.cell);
        if (kids !== n.childrenIds || rec !== n.cell) cells.set(id, { cell: rec, childrenIds: kids });
      }
      const loaded = new Set(state.loadedCellIds);
      loaded.delete(fromId);
      loaded.add(cell.id);
      const rename = (p: string | null) => (p === null ? null : renamePath(p, fromId, cell.id));
      return {
        ...state,
        cells,
        rootIds: swap(state.rootIds),
        loadedCellIds: loaded,
        collapsedPaths: new Set([...state.collapsedPaths].map((p) => renamePath(p, fromId, cell.id))),
        selectedPath: rename(state.selectedPath),
        editingPath: rename(state.editingPath),
      };
    }
    default:
      return state;
  }
}
