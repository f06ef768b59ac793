import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useVirtualizer } from '@tanstack/react-virtual';
import * as api from '../api';
import { useCellStore } from '../store/CellStoreProvider';
import { cellReducer, flattenVisible, newPlaceholderId, subtreeIds } from '../store/cellStore';
import type { CellAction, CellState, VisibleRow } from '../store/cellStore';
import type { CellRecord } from '../types';
import { contentKind, taskStatusOf } from '../types';
import { blockedCounts, nextTaskStatus, propertiesWithStatus } from '../lib/tasks';
import { stepSequence, SEQUENCE_TIMEOUT_MS } from '../lib/keySequences';
import type { Sequence } from '../lib/keySequences';
import { rootsAfterMove, subtreeTextFromRecords, subtreeTextFromStore } from '../lib/treeText';
import { mapBounded, REQUEST_LIMIT } from '../lib/bounded';
import { retargetTypedAhead, takeTypedAhead, typeAhead } from '../lib/editSession';
import { currentId, saveCellText, trackCreation } from '../lib/pendingCells';
import { loadChildrenOnce } from '../lib/pageLoad';
import { serialQueue } from '../lib/serialQueue';
import { CellRow } from './CellRow';
import { BreadcrumbBar } from './BreadcrumbBar';
import { CellInfoDialog } from './CellInfoDialog';
import { CellContextMenu } from './CellContextMenu';
import { TaskDependencyPicker } from './TaskDependencyPicker';

export interface CellTreeViewProps {
  rootId: string | null;
  onZoomIn: (cellId: string) => void;
  onOpenSearch?: () => void;
  onToggleTodo: () => void;
  onToggleRootTodos: () => void;
  /** Called when the rows drawn come near the end of the list, for more of the top-level cells. */
  onNearEnd?: () => void;
}

interface MenuState {
  x: number;
  y: number;
  cellId: string;
  path: string;
  cellType: CellRecord['type'];
  hasParent: boolean;
}

const lastId = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const parentPath = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : null);
const siblingPath = (path: string, id: string) => {
  const p = parentPath(path);
  return p ? `${p}/${id}` : id;
};
const ignore = () => undefined;
// Rows from the end of the list at which more top-level cells are asked for: the rows drawn
// beyond the screen, and a screen more.
const NEAR_END_ROWS = 60;

function copyText(text: string) {
  try {
    void navigator.clipboard?.writeText(text).catch(ignore);
  } catch {
    // Clipboard unavailable: copying is best effort.
  }
}

async function reloadTrees(rootIds: string[]): Promise<CellRecord[]> {
  const results = await mapBounded(rootIds, REQUEST_LIMIT, (id) => api.getCellTree(id));
  // A root that cannot be read is left out.
  return results.flatMap((r) => (r.status === 'fulfilled' ? r.value.cells : []));
}

/** A row's record before the server has created its cell. */
const placeholderRecord = (id: string, parentId: string | null, prevId: string | null, content: string): CellRecord => ({
  id,
  type: { Content: 'Markdown' },
  content,
  tags: [],
  properties: {},
  ref_id: null,
  parent_id: parentId,
  previous_sibling_id: prevId,
  creator: null,
  created_at: null,
  updated_at: null,
});

export function CellTreeView({ rootId, onZoomIn, onOpenSearch, onToggleTodo, onToggleRootTodos, onNearEnd }: CellTreeViewProps) {
  const { state, dispatch } = useCellStore();
  const stateRef = useRef<CellState>(state);
  stateRef.current = state;
  // Every change made here is applied to the ref at once as well, so an operation that runs right
  // after another one works on what that one left, not on the last drawn state.
  const apply = useCallback(
    (action: CellAction) => {
      stateRef.current = cellReducer(stateRef.current, action);
      dispatch(action);
    },
    [dispatch],
  );
  // Structural operations run one at a time, in the order their keys were pressed.
  const enqueue = useMemo(() => serialQueue(), []);

  const rowsCache = useRef<{ from: CellState; top: string | null; rows: VisibleRow[] } | null>(null);
  const topRef = useRef(rootId);
  topRef.current = rootId;
  /** The visible rows of the latest state. */
  const currentRows = (): VisibleRow[] => {
    const s = stateRef.current;
    const rootId = topRef.current;
    const c = rowsCache.current;
    if (c && c.top === rootId && c.from.cells === s.cells && c.from.rootIds === s.rootIds && c.from.collapsedPaths === s.collapsedPaths)
      return c.rows;
    const next = flattenVisible(s, rootId);
    rowsCache.current = { from: s, top: rootId, rows: next };
    return next;
  };
  const rows = currentRows();
  const rowIndex = useMemo(() => new Map(rows.map((r, i) => [r.path, i])), [rows]);

  // A placeholder row that gets its id keeps its key, so its open editor stays.
  const keyAliases = useRef(new Map<string, string>());
  const rowKey = (path: string) =>
    keyAliases.current.size === 0 ? path : path.split('/').map((id) => keyAliases.current.get(id) ?? id).join('/');
  const blocked = useMemo(() => blockedCounts(state.cells), [state.cells]);

  const containerRef = useRef<HTMLDivElement>(null);
  const [pending, setPending] = useState<string | null>(null);
  const pendingRef = useRef<string | null>(null);
  const timerRef = useRef<number | undefined>(undefined);
  const cutRef = useRef<string | null>(null);
  const [infoCellId, setInfoCellId] = useState<string | null>(null);
  const [pickerCellId, setPickerCellId] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => containerRef.current,
    estimateSize: () => 32,
    overscan: 15,
    getItemKey: (i) => rowKey(rows[i].path),
  });

  // The outline takes the keys from the start, so "j" works before any click.
  useEffect(() => containerRef.current?.focus({ preventScroll: true }), []);

  // Editing ended: keyboard focus returns to the outline.
  const prevEditing = useRef(state.editingPath);
  useEffect(() => {
    if (prevEditing.current !== null && state.editingPath === null) containerRef.current?.focus({ preventScroll: true });
    prevEditing.current = state.editingPath;
  }, [state.editingPath]);

  useEffect(() => {
    if (state.selectedPath === null) return;
    const i = rowIndex.get(state.selectedPath);
    if (i !== undefined) virtualizer.scrollToIndex(i, { align: 'auto' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.selectedPath, rows]);

  useEffect(() => () => window.clearTimeout(timerRef.current), []);

  const setPendingSeq = (seq: string | null) => {
    pendingRef.current = seq;
    setPending(seq);
    window.clearTimeout(timerRef.current);
    if (seq !== null) timerRef.current = window.setTimeout(() => setPendingSeq(null), SEQUENCE_TIMEOUT_MS);
  };

  // --- helpers over the latest state -------------------------------------------------------
  const selectedRow = (): { row: VisibleRow; index: number } | null => {
    const s = stateRef.current;
    if (s.selectedPath === null) return null;
    const index = currentRows().findIndex((r) => r.path === s.selectedPath);
    return index < 0 ? null : { row: currentRows()[index], index };
  };
  const neighbourPath = (index: number): string | null => {
    const list = currentRows();
    if (index + 1 < list.length) return list[index + 1].path;
    return index > 0 ? list[index - 1].path : null;
  };
  /** The first row after the subtree of the row at path, else the row before it. */
  const pathAfterSubtree = (path: string): string | null => {
    const list = currentRows();
    const index = list.findIndex((r) => r.path === path);
    if (index < 0) return null;
    for (let i = index + 1; i < list.length; i++) {
      if (!list[i].path.startsWith(`${path}/`)) return list[i].path;
    }
    return index > 0 ? list[index - 1].path : null;
  };
  const select = (path: string | null) => apply({ type: 'SELECT', path });
  const selectIndex = (i: number) => {
    if (i >= 0 && i < currentRows().length) select(currentRows()[i].path);
  };
  const selectFirstRowOf = (cellId: string) => {
    const row = currentRows().find((r) => r.cell.id === cellId);
    if (row) select(row.path);
    return !!row;
  };
  const childrenInStore = (id: string) => {
    const s = stateRef.current;
    return (s.cells.get(id)?.childrenIds ?? []).filter((c) => s.cells.has(c));
  };
  const lastRoot = () => {
    const roots = stateRef.current.rootIds;
    return roots.length ? roots[roots.length - 1] : null;
  };

  /**
   * A new cell shows at once as a placeholder row in edit mode, so that whatever is typed while the
   * server creates it becomes its text. The creation takes its turn with the structural operations
   * and places the cell where the placeholder stands by then.
   */
  const insertCell = (parentId: string | null, prevId: string | null, pathFor: (id: string) => string, content = '') => {
    const id = newPlaceholderId();
    const path = pathFor(id);
    apply({ type: 'ADD_CELL', cell: placeholderRecord(id, parentId, prevId, content) });
    apply({ type: 'SELECT', path });
    apply({ type: 'START_EDITING', path });
    const creation = enqueue(async () => {
      const s = stateRef.current;
      const own = s.cells.get(id)?.cell;
      if (!own) throw new Error('the placeholder is gone');
      const parent = own.parent_id ? currentId(own.parent_id) : null;
      const list = parent === null ? s.rootIds : s.cells.get(parent)?.childrenIds ?? [];
      const at = list.indexOf(id);
      const prev = at > 0 ? currentId(list[at - 1]) : null;
      let cell = await api.createCell({ content, parent_id: parent, previous_sibling_id: prev });
      if (prev === null && list.length > 1) {
        // Created without a previous sibling the server puts it last; a move puts it first.
        await api.moveCell(cell.id, parent, null);
        cell = { ...cell, previous_sibling_id: null };
      }
      keyAliases.current.set(cell.id, id);
      retargetTypedAhead(id, cell.id);
      apply({ type: 'RENAME_CELL', fromId: id, cell });
      return cell;
    });
    trackCreation(id, creation);
    creation.catch(() => apply({ type: 'REMOVE_CELL', id }));
  };
  const newRootCell = () => insertCell(null, lastRoot(), (id) => id);

  /**
   * After a structural move, re-reads only what it touched: the child lists of the old and new
   * parents and the records whose links changed, a few requests at a time. The moved cell is then
   * selected at its new place, its new parent unfolded, so the view follows it.
   */
  const refreshAfterMove = async (
    movedId: string,
    parents: (string | null | undefined)[],
    affected: string[],
    newPath: string | null,
    roots: string[],
  ) => {
    if (roots.join('/') !== stateRef.current.rootIds.join('/')) apply({ type: 'LOAD_FOCUSED_ROOTS', rootIds: roots });
    const known = (id: string) => stateRef.current.cells.has(id);
    const parentIds = [...new Set(parents.filter((p): p is string => !!p && known(p)))];
    const recordIds = [...new Set([movedId, ...affected])].filter(known);
    const work: (() => Promise<void>)[] = [
      ...parentIds.map((p) => async () => {
        // A parent whose children were never read gets them all, not only the moved one.
        if (!stateRef.current.loadedCellIds.has(p)) {
          apply({ type: 'MERGE_TREE', cells: (await api.getCellTree(p)).cells, loadedRootId: p });
          return;
        }
        apply({ type: 'REFRESH_CHILDREN', parentId: p, children: (await api.getChildren(p)).children });
      }),
      ...recordIds.map((id) => async () => {
        apply({ type: 'UPDATE_CELL_IF_LOADED', cell: await api.getCell(id) });
      }),
    ];
    await mapBounded(work, REQUEST_LIMIT, (run) => run());
    if (newPath === null) {
      select(null);
      return;
    }
    const parent = parentPath(newPath);
    if (parent !== null && stateRef.current.collapsedPaths.has(parent)) apply({ type: 'TOGGLE_COLLAPSE', path: parent });
    select(newPath);
  };
  /** The path of a cell moved next to or under the row at rowPath, or null when the view will not show it. */
  const placedPath = (rowPath: string, movedId: string, newParentId: string | null, roots: string[]) => {
    if (rowPath.includes('/')) return siblingPath(rowPath, movedId);
    return newParentId === null && roots.includes(movedId) ? movedId : null;
  };

  // --- operations ---------------------------------------------------------------------------
  const insertBelow = () => {
    const sel = selectedRow();
    if (!sel) return newRootCell();
    const { row } = sel;
    const s = stateRef.current;
    const expanded = !s.collapsedPaths.has(row.path) && s.loadedCellIds.has(row.cell.id);
    if (childrenInStore(row.cell.id).length > 0 && expanded) insertCell(row.cell.id, null, (id) => `${row.path}/${id}`);
    else insertCell(row.cell.parent_id ?? null, row.cell.id, (id) => siblingPath(row.path, id));
  };

  const insertAbove = () => {
    const sel = selectedRow();
    if (!sel) return;
    const { row } = sel;
    insertCell(row.cell.parent_id ?? null, row.cell.previous_sibling_id ?? null, (id) => siblingPath(row.path, id));
  };

  /** Unfolds a row; a row whose children were never read gets them first. */
  const toggleFold = useCallback(
    (path: string) => {
      const s = stateRef.current;
      const id = lastId(path);
      if (s.loadedCellIds.has(id)) {
        apply({ type: 'TOGGLE_COLLAPSE', path });
        return;
      }
      if (s.collapsedPaths.has(path)) apply({ type: 'TOGGLE_COLLAPSE', path });
      void loadChildrenOnce(id, (c) => stateRef.current.loadedCellIds.has(c), apply);
    },
    [apply],
  );

  const detach = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const { row, index } = sel;
    cutRef.current = row.cell.id;
    const next = neighbourPath(index);
    if (!row.cell.parent_id) {
      apply({ type: 'DETACH_CELL', id: row.cell.id, hide: true });
      select(next);
      return;
    }
    try {
      await api.moveCell(row.cell.id, null, null);
      apply({ type: 'DETACH_CELL', id: row.cell.id });
      select(next);
    } catch {
      // Left where it was.
    }
  };

  const paste = async (above: boolean) => {
    const cut = cutRef.current;
    const sel = selectedRow();
    if (!cut || !sel) return;
    const target = sel.row.cell;
    const parentId = target.parent_id ?? null;
    const prev = above ? target.previous_sibling_id ?? null : target.id;
    const oldParent = stateRef.current.cells.get(cut)?.cell.parent_id;
    let moved;
    try {
      moved = await api.moveCell(cut, parentId, prev);
    } catch {
      return;
    }
    cutRef.current = null;
    const roots = rootsAfterMove(stateRef.current.rootIds, cut, parentId, prev, target.id);
    await refreshAfterMove(cut, [oldParent, parentId], moved?.affected_ids ?? [], placedPath(sel.row.path, cut, parentId, roots), roots);
  };

  const deleteWithSiblings = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const id = sel.row.cell.id;
    // The children stay (they take the cell's place), but not at their old paths.
    const next = pathAfterSubtree(sel.row.path);
    const children = childrenInStore(id);
    // Its place, as it was asked for: the live update may remove the cell before the answer.
    const before = stateRef.current;
    const place = {
      parentId: sel.row.cell.parent_id ?? null,
      previousId: sel.row.cell.previous_sibling_id ?? null,
      siblingAt: sel.row.cell.parent_id ? before.cells.get(sel.row.cell.parent_id)?.childrenIds.indexOf(id) ?? -1 : -1,
      rootAt: before.rootIds.indexOf(id),
    };
    let res;
    try {
      res = await api.deleteCellWithSiblings(id);
    } catch {
      return; // Kept.
    }
    // The answer also names the parent and neighbours, which stay: only the cell itself goes.
    apply({ type: 'REMOVE_CELL_LIFT_CHILDREN', id, children, place });
    select(next);
    const relinked = (res.affected_ids ?? []).filter((a) => a !== id && !children.includes(a) && stateRef.current.cells.has(a));
    await mapBounded(relinked, REQUEST_LIMIT, async (a) => apply({ type: 'UPDATE_CELL_IF_LOADED', cell: await api.getCell(a) }));
  };

  const deleteSubtree = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const next = pathAfterSubtree(sel.row.path);
    try {
      const doomed = subtreeIds(stateRef.current.cells, sel.row.cell.id);
      await api.deleteCellRecursive(sel.row.cell.id);
      for (const id of doomed) apply({ type: 'REMOVE_CELL', id });
      select(next);
    } catch {
      // Kept.
    }
  };

  const indent = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const cell = sel.row.cell;
    const s = stateRef.current;
    const prev = cell.previous_sibling_id;
    if (!prev || !s.cells.has(prev)) return;
    let moved;
    try {
      // The cell goes last under its new parent; children never read are asked for first.
      const kids = s.loadedCellIds.has(prev) ? childrenInStore(prev) : (await api.getChildren(prev)).children;
      moved = await api.moveCell(cell.id, prev, kids.length ? kids[kids.length - 1] : null);
    } catch {
      return;
    }
    // An indented top row now lives under its former sibling; it stops being a root of the view.
    const roots = stateRef.current.rootIds;
    const nextRoots = sel.row.depth === 0 ? roots.filter((r) => r !== cell.id) : roots;
    const prevPath = siblingPath(sel.row.path, prev);
    const shown = sel.row.depth > 0 || nextRoots.includes(prev);
    await refreshAfterMove(cell.id, [cell.parent_id, prev], moved?.affected_ids ?? [], shown ? `${prevPath}/${cell.id}` : null, nextRoots);
  };

  const outdent = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const cell = sel.row.cell;
    const s = stateRef.current;
    const parent = cell.parent_id ? s.cells.get(cell.parent_id) : undefined;
    if (!parent) return;
    const newParent = parent.cell.parent_id ?? null;
    let moved;
    try {
      moved = await api.moveCell(cell.id, newParent, parent.cell.id);
    } catch {
      return;
    }
    const roots = stateRef.current.rootIds;
    const nextRoots =
      newParent === null && roots.includes(parent.cell.id) ? rootsAfterMove(roots, cell.id, null, parent.cell.id, null) : roots;
    const pp = parentPath(sel.row.path);
    const newPath = pp === null ? null : placedPath(pp, cell.id, newParent, nextRoots);
    await refreshAfterMove(cell.id, [parent.cell.id, newParent], moved?.affected_ids ?? [], newPath, nextRoots);
  };

  const moveBy = async (delta: 1 | -1) => {
    const sel = selectedRow();
    if (!sel) return;
    const s = stateRef.current;
    const cell = sel.row.cell;
    const parentId = cell.parent_id ?? null;
    const siblings = parentId !== null ? s.cells.get(parentId)?.childrenIds ?? [] : s.rootIds;
    const at = siblings.indexOf(cell.id);
    const other = siblings[at + delta];
    if (at < 0 || other === undefined) return;
    const prev = delta === 1 ? other : at >= 2 ? siblings[at - 2] : null;
    apply({ type: 'SWAP_SIBLINGS', parentId, cellId: cell.id, targetId: other });
    select(sel.row.path);
    try {
      await api.moveCell(cell.id, parentId, prev);
    } catch {
      apply({ type: 'RELOAD_CELLS', cells: await reloadTrees(stateRef.current.rootIds) });
    }
  };

  const cycleTask = async () => {
    const sel = selectedRow();
    if (!sel) return;
    const cell = sel.row.cell;
    try {
      const updated = await api.updateCellProperties(cell.id, {
        properties: propertiesWithStatus(cell, nextTaskStatus(taskStatusOf(cell))),
      });
      apply({ type: 'UPDATE_CELL', cell: updated });
    } catch {
      // Unchanged.
    }
  };

  const saveDependencies = async (cellId: string, ids: string[]) => {
    const cell = stateRef.current.cells.get(cellId)?.cell;
    if (!cell) return;
    const properties = { ...cell.properties };
    if (ids.length) properties.depends_on = ids;
    else delete properties.depends_on;
    try {
      apply({ type: 'UPDATE_CELL', cell: await api.updateCellProperties(cellId, { properties }) });
    } catch {
      // Unchanged.
    }
  };

  const copySubtree = async (visibleOnly: boolean) => {
    const sel = selectedRow();
    if (!sel) return;
    const s = stateRef.current;
    const id = sel.row.cell.id;
    if (visibleOnly) {
      copyText(subtreeTextFromStore(s.cells, id, s.collapsedPaths, sel.row.path));
      return;
    }
    if (childrenInStore(id).length === 0 && !s.loadedCellIds.has(id)) {
      try {
        const tree = await api.getCellTree(id);
        apply({ type: 'MERGE_TREE', cells: tree.cells, loadedRootId: id });
        copyText(subtreeTextFromRecords(tree.cells, id));
        return;
      } catch {
        // Fall back to what the store holds.
      }
    }
    copyText(subtreeTextFromStore(stateRef.current.cells, id));
  };

  const foldDeep = () => {
    const sel = selectedRow();
    if (!sel) return;
    const s = stateRef.current;
    const path = sel.row.path;
    if (s.collapsedPaths.has(path) || !s.loadedCellIds.has(sel.row.cell.id)) {
      toggleFold(path);
      return;
    }
    apply({ type: 'TOGGLE_COLLAPSE', path });
    for (const r of currentRows()) {
      if (r.path.startsWith(`${path}/`) && childrenInStore(r.cell.id).length > 0 && !s.collapsedPaths.has(r.path)) {
        apply({ type: 'TOGGLE_COLLAPSE', path: r.path });
      }
    }
  };

  const siblingStep = (delta: 1 | -1) => {
    const sel = selectedRow();
    if (!sel) return;
    const s = stateRef.current;
    const cell = sel.row.cell;
    const pp = parentPath(sel.row.path);
    const siblings = pp ? s.cells.get(lastId(pp))?.childrenIds ?? [] : s.rootIds;
    const other = siblings[siblings.indexOf(cell.id) + delta];
    const target = other !== undefined && siblings.includes(cell.id) ? (pp ? `${pp}/${other}` : other) : null;
    if (target && rowIndex.has(target)) select(target);
    else selectIndex(sel.index + delta);
  };

  /** Runs a structural operation in its turn, on the state the ones before it left. */
  const queued = (op: () => Promise<unknown>) => void enqueue(op).catch(ignore);

  const runSequence = (seq: Sequence) => {
    const sel = selectedRow();
    const cell = sel?.row.cell;
    switch (seq) {
      case 'dd':
        queued(detach);
        break;
      case 'gg':
        selectIndex(0);
        break;
      case 'gp':
        if (cell?.parent_id) selectFirstRowOf(cell.parent_id);
        break;
      case 'gr':
        if (sel) selectFirstRowOf(sel.row.path.split('/')[0]);
        break;
      case 'gd':
        if (cell?.ref_id && !selectFirstRowOf(cell.ref_id)) onZoomIn(cell.ref_id);
        break;
      case 'gf':
        // A top row is zoomed into only while its children are not shown yet.
        if (sel && (sel.row.depth > 0 || !stateRef.current.loadedCellIds.has(sel.row.cell.id))) onZoomIn(sel.row.cell.id);
        break;
      case 'za':
        if (sel) toggleFold(sel.row.path);
        break;
      case 'zr':
        foldDeep();
        break;
      case 'zz':
        if (sel && sel.row.depth > 0)
          apply({ type: 'REPLACE_ROOT', oldRootId: sel.row.path.split('/')[0], newRootId: sel.row.cell.id });
        break;
      case 'zM':
        apply({ type: 'COLLAPSE_ALL', rootId: rootId ?? undefined });
        break;
      case 'yc':
      case 'yrr':
        if (cell) copyText(cell.content);
        break;
      case 'yi':
        if (cell) copyText(`cell id: ${cell.id}`);
        break;
      case 'yre':
        if (cell) copyText(`ref:${cell.id}`);
        break;
      case 'ye':
        if (cell) copyText(`embed:${cell.id}`);
        break;
      case 'yac':
      case 'yar':
        void copySubtree(false);
        break;
      case 'yavc':
        void copySubtree(true);
        break;
      case 'tt':
        onToggleTodo();
        break;
      case 'trt':
        onToggleRootTodos();
        break;
      case 'td':
        if (cell && cell.properties?.task) setPickerCellId(cell.id);
        break;
    }
  };

  const split = useCallback(
    (cellId: string, before: string, after: string) => {
      const s = stateRef.current;
      const editing = s.editingPath;
      const cell = s.cells.get(cellId)?.cell;
      const rowPath = editing && lastId(editing) === cellId ? editing : currentRows().find((r) => r.cell.id === cellId)?.path;
      apply({ type: 'STOP_EDITING' });
      if (!cell) return;
      // The first half shows at once; the second half is a new cell, edited from the start.
      apply({ type: 'UPDATE_CELL', cell: { ...cell, content: before } });
      saveCellText(cell, before, apply).catch(ignore);
      if (rowPath) insertCell(cell.parent_id ?? null, cellId, (id) => siblingPath(rowPath, id), after);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [apply],
  );

  const openMenu = useCallback(
    (e: MouseEvent, cellId: string) => {
      const row = currentRows().find((r) => r.cell.id === cellId);
      if (!row) return;
      apply({ type: 'SELECT', path: row.path });
      setMenu({ x: e.clientX, y: e.clientY, cellId, path: row.path, cellType: row.cell.type, hasParent: !!row.cell.parent_id });
    },
    [apply],
  );

  const onKeyDown = (e: KeyboardEvent) => {
    const key = e.key;
    if (key === 'Shift' || key === 'Control' || key === 'Alt' || key === 'Meta') return;
    const editing = stateRef.current.editingPath;
    if (editing !== null) {
      if (key === 'Escape') {
        // Keys typed before the editor opened are the cell's new text: save them as it would.
        const typed = e.target === containerRef.current ? takeTypedAhead(editing) : '';
        const cell = stateRef.current.cells.get(lastId(editing))?.cell;
        if (typed && cell) saveCellText(cell, cell.content + typed, apply).catch(ignore);
        apply({ type: 'STOP_EDITING' });
      }
      // The editor is not open yet: keep what is typed for it.
      else if (e.target === containerRef.current && !e.metaKey && !e.ctrlKey && !e.altKey && typeAhead(editing, key))
        e.preventDefault();
      return;
    }
    const mod = e.metaKey || e.ctrlKey;
    const plain = !e.metaKey && !e.ctrlKey && !e.altKey;
    const handled = (fn: () => void) => {
      e.preventDefault();
      fn();
    };
    const cancelSeq = (fn: () => void) =>
      handled(() => {
        if (pendingRef.current !== null) setPendingSeq(null);
        fn();
      });

    if (key === 'Enter' && mod) return cancelSeq(() => void cycleTask());
    if (key === 'n' && mod) return cancelSeq(newRootCell);
    if (key === 'j' && e.ctrlKey && !e.metaKey) return cancelSeq(() => queued(() => moveBy(1)));
    if (key === 'k' && e.ctrlKey && !e.metaKey) return cancelSeq(() => queued(() => moveBy(-1)));
    if (key === 'Backspace' && mod) return cancelSeq(() => queued(deleteSubtree));
    if (key === 'Backspace' && plain) return cancelSeq(() => queued(deleteWithSiblings));
    if (key === 'G' && plain) return cancelSeq(() => selectIndex(currentRows().length - 1));
    if (key === 'O' && plain) return cancelSeq(insertAbove);
    if (key === 'K' && plain) return cancelSeq(() => {
      const sel = selectedRow();
      if (sel) setInfoCellId(sel.row.cell.id);
    });
    if (key === 'P' && plain) return cancelSeq(() => queued(() => paste(true)));

    if (plain && key.length === 1) {
      const step = stepSequence(pendingRef.current, key);
      if (step.kind === 'complete') {
        setPendingSeq(null);
        return handled(() => runSequence(step.sequence));
      }
      if (step.kind === 'pending') return handled(() => setPendingSeq(step.pending));
      if (pendingRef.current !== null) setPendingSeq(null);
    }

    const sel = selectedRow();
    if ((key === 'ArrowUp' || key === 'k') && !e.ctrlKey)
      return handled(() => selectIndex(sel ? sel.index - 1 : currentRows().length - 1));
    if ((key === 'ArrowDown' || key === 'j') && !e.ctrlKey) return handled(() => selectIndex(sel ? sel.index + 1 : 0));
    if ((key === 'i' || key === 'a') && plain)
      return handled(() => {
        if (sel && contentKind(sel.row.cell.type) !== 'Image') apply({ type: 'START_EDITING', path: sel.row.path });
      });
    if (key === 'o' && plain) return handled(insertBelow);
    if (key === 'p' && plain) return handled(() => queued(() => paste(false)));
    if (key === 'Enter') return handled(insertBelow);
    if (key === ' ' && plain) return handled(() => sel && toggleFold(sel.row.path));
    if (key === 'Tab') return handled(() => queued(e.shiftKey ? outdent : indent));
    if ((key === ']' || key === '】') && plain) return handled(() => siblingStep(1));
    if ((key === '[' || key === '【') && plain) return handled(() => siblingStep(-1));
    if ((key === '>' || key === '》') && plain) return handled(() => queued(indent));
    if ((key === '<' || key === '《') && plain) return handled(() => queued(outdent));
    if (key === '/' && plain && onOpenSearch) return handled(onOpenSearch);
    if (key === 'Escape') return handled(() => undefined);
  };

  const zoomOrReplace = (rowCellId: string, ancestorId: string) => {
    if (rootId) {
      onZoomIn(ancestorId);
      return;
    }
    apply({ type: 'REPLACE_ROOT', oldRootId: rowCellId, newRootId: ancestorId });
    api.getCellTree(ancestorId).then((t) => apply({ type: 'MERGE_TREE', cells: t.cells, loadedRootId: ancestorId }), ignore);
  };
  const addAncestorRoot = (ancestorId: string) => {
    apply({ type: 'ADD_ROOT', rootId: ancestorId });
    api.getCellTree(ancestorId).then((t) => apply({ type: 'MERGE_TREE', cells: t.cells, loadedRootId: ancestorId }), ignore);
  };

  const menuActions = menu && {
    convert: async (kind: 'embed' | 'reference') => {
      const id = menu.cellId;
      try {
        await (kind === 'embed' ? api.convertToEmbed(id) : api.convertToReference(id));
        const parentId = stateRef.current.cells.get(id)?.cell.parent_id;
        if (parentId && stateRef.current.cells.has(parentId)) {
          const t = await api.getCellTree(parentId);
          apply({ type: 'MERGE_TREE', cells: t.cells, loadedRootId: parentId });
        }
      } catch {
        // Unchanged.
      }
    },
    remove: async () => {
      if (!window.confirm('Delete Cell?\n\nThis action cannot be undone.')) return;
      const next = pathAfterSubtree(menu.path);
      try {
        // The whole subtree goes, so no child is left under a deleted parent.
        const doomed = subtreeIds(state.cells, menu.cellId);
        await api.deleteCellRecursive(menu.cellId);
        for (const id of doomed) apply({ type: 'REMOVE_CELL', id });
        select(next);
      } catch {
        // Unchanged.
      }
    },
  };

  const items = virtualizer.getVirtualItems();
  // The rows drawn reach into the last screen of the list: time for more top-level cells.
  const lastDrawn = items.length ? items[items.length - 1].index : -1;
  useEffect(() => {
    if (rootId === null && lastDrawn >= rows.length - 1 - NEAR_END_ROWS) onNearEnd?.();
  }, [lastDrawn, rows.length, rootId, onNearEnd]);
  const infoCell = infoCellId ? state.cells.get(infoCellId) : undefined;
  const pickerCell = pickerCellId ? state.cells.get(pickerCellId)?.cell : undefined;

  return (
    <>
      <div class="tree-view" tabIndex={0} ref={containerRef} onKeyDown={onKeyDown}>
        {rows.length === 0 ? (
          <div class="empty-tree">
            No cells yet. Press <kbd>Enter</kbd> to create one.
          </div>
        ) : (
          <div class="tree-rows" style={{ height: `${virtualizer.getTotalSize()}px` }}>
            {items.map((item) => {
              const row = rows[item.index];
              if (!row) return null;
              const node = state.cells.get(row.cell.id);
              const loaded = state.loadedCellIds.has(row.cell.id);
              const hasChildren = (node?.childrenIds.length ?? 0) > 0 || !loaded;
              const isSelected = row.path === state.selectedPath;
              const body = (
                <CellRow
                  cell={row.cell}
                  path={row.path}
                  depth={row.depth}
                  isSelected={isSelected}
                  isEditing={row.path === state.editingPath}
                  hasChildren={hasChildren}
                  isCollapsed={state.collapsedPaths.has(row.path) || !loaded}
                  blockedCount={blocked.get(row.cell.id) ?? 0}
                  onZoomIn={onZoomIn}
                  onToggleCollapse={toggleFold}
                  onSplitCell={split}
                  onContextMenu={openMenu}
                />
              );
              return (
                <div
                  key={item.key}
                  data-index={item.index}
                  ref={virtualizer.measureElement}
                  class="tree-row-slot"
                  style={{ transform: `translateY(${item.start}px)` }}
                >
                  {row.depth === 0 && row.cell.parent_id ? (
                    <div class={`root-with-breadcrumb${isSelected ? ' selected' : ''}`}>
                      <BreadcrumbBar
                        cellId={row.cell.id}
                        cells={state.cells}
                        onNavigate={(a) => zoomOrReplace(row.cell.id, a)}
                        onCmdNavigate={addAncestorRoot}
                      />
                      {body}
                    </div>
                  ) : (
                    body
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
      {pending !== null && <div class="sequence-indicator">{pending}</div>}
      {infoCell && (
        <CellInfoDialog cell={infoCell.cell} childrenCount={infoCell.childrenIds.length} onClose={() => setInfoCellId(null)} />
      )}
      {pickerCell && (
        <TaskDependencyPicker
          cell={pickerCell}
          onClose={() => setPickerCellId(null)}
          onSave={(ids) => void saveDependencies(pickerCell.id, ids)}
        />
      )}
      {menu && menuActions && (
        <CellContextMenu
          x={menu.x}
          y={menu.y}
          cellType={menu.cellType}
          hasParent={menu.hasParent}
          onClose={() => setMenu(null)}
          onConvertToEmbed={() => void menuActions.convert('embed')}
          onConvertToReference={() => void menuActions.convert('reference')}
          onDelete={() => void menuActions.remove()}
        />
      )}
    </>
  );
}
