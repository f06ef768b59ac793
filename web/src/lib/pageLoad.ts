import { ApiError, getAppData, getCell, getCellTree, getChildren } from '../api';
import { isPlaceholderId } from '../store/cellStore';
import type { CellAction } from '../store/cellStore';
import type { CellChangeEvent } from '../types';
import { creationsSettled } from './pendingCells';
import { gate, isGone, loadErrorMessage, mapBounded, REQUEST_LIMIT } from './bounded';
import { focusConfigRootIds, parseStoredRoots } from './focusRoots';
import type { RootPager } from './rootPages';

type Dispatch = (action: CellAction) => void;
export const FOCUS_ROOTS_KEY = 'focus_roots';

/**
 * Stores the ancestors of a focused root for its breadcrumb bar. A top-level ancestor is kept out of
 * the roots: the tab shows the roots it chose, not the trees above them.
 */
async function restoreAncestors(startId: string, dispatch: Dispatch, roots: string[]) {
  let id: string | null = startId;
  for (let step = 0; id && step < 50; step++) {
    try {
      const cell = await getCell(id);
      dispatch({ type: 'UPDATE_CELL', cell });
      if (!cell.parent_id && !roots.includes(cell.id)) dispatch({ type: 'DETACH_CELL', id: cell.id });
      id = cell.parent_id ?? null;
    } catch {
      return;
    }
  }
}

/** Records and child lists of every ancestor from parentId up; stops quietly at the first failure. */
export async function loadAncestorChain(parentId: string | null, dispatch: Dispatch) {
  const seen = new Set<string>();
  for (let id = parentId; id && !seen.has(id) && seen.size < 50; ) {
    seen.add(id);
    try {
      const [cell, kids] = await Promise.all([getCell(id), getChildren(id)]);
      dispatch({ type: 'UPDATE_CELL', cell });
      dispatch({ type: 'REFRESH_CHILDREN', parentId: id, children: kids.children });
      id = cell.parent_id ?? null;
    } catch {
      return;
    }
  }
}

/**
 * Reads the subtree of a cell whose children were never loaded, so that unfolding or zooming into
 * it shows them; a failure leaves it as it was.
 */
export async function loadChildrenOnce(id: string, isLoaded: (id: string) => boolean, dispatch: Dispatch) {
  if (isLoaded(id) || isPlaceholderId(id)) return;
  try {
    dispatch({ type: 'MERGE_TREE', cells: (await getCellTree(id)).cells, loadedRootId: id });
  } catch {
    // Still shown folded; the next unfold asks again.
  }
}

type TreeLoad = 'loaded' | 'gone' | 'unreachable';

/**
 * Loads the trees of the given ids, a few at a time. A root the server says is gone is dropped; a
 * root that could not be read for any other reason stays among the roots (unshown), so a passing
 * network fault never removes it from the saved list.
 */
async function loadFocusedTrees(ids: string[], dispatch: Dispatch): Promise<TreeLoad> {
  const loaded = new Set<string>();
  const gone = new Set<string>();
  const parents: string[] = [];
  let answered = false;
  let silent = false;
  // Rows show as their trees arrive, not after the last one; the view is updated each time the
  // count doubles, so a long list costs a few updates.
  let shown = 0;
  const show = (final: boolean) => {
    const roots = ids.filter((id) => loaded.has(id) || (final && !gone.has(id)));
    dispatch({ type: 'SHOW_ROOTS', rootIds: roots, pending: final ? [] : ids });
    shown = loaded.size;
  };
  const fetchTree = async (id: string) => {
    // A server that has not answered once while another request got no answer at all is not
    // there: asking for every other root would only delay the error screen.
    if (silent && !answered) throw new TypeError('not sent: the server is not answering');
    let tree;
    try {
      tree = await getCellTree(id);
    } catch (err) {
      if (err instanceof ApiError) answered = true;
      else silent = true;
      throw err;
    }
    answered = true;
    dispatch({ type: 'MERGE_TREE', cells: tree.cells, loadedRootId: id });
    loaded.add(id);
    if (loaded.size >= 2 * shown) show(false);
    const own = tree.cells.find((c) => c.id === id);
    if (own?.parent_id) parents.push(own.parent_id);
  };
  let todo = ids;
  // One more pass for the roots that failed without an answer.
  for (let pass = 0; pass < 2 && todo.length > 0 && (pass === 0 || answered); pass++) {
    const results = await mapBounded(todo, REQUEST_LIMIT, fetchTree);
    todo = todo.filter((id, i) => {
      const r = results[i];
      if (r.status === 'fulfilled') return false;
      if (isGone(r.reason)) gone.add(id);
      return !isGone(r.reason);
    });
  }
  if (loaded.size === 0) return todo.length > 0 ? 'unreachable' : 'gone';
  const roots = ids.filter((id) => !gone.has(id));
  show(true);
  for (const p of parents) void restoreAncestors(p, dispatch, roots);
  return 'loaded';
}

/**
 * The first load; true when it showed cells, false when it ended on the error screen. Every
 * top-level cell is shown through `pager`, a page at a time.
 */
export async function initialLoad(dispatch: Dispatch, pager: RootPager): Promise<boolean> {
  pager.stop();
  dispatch({ type: 'SET_LOADING', loading: true });
  const stored = sessionStorage.getItem(FOCUS_ROOTS_KEY);
  if (stored !== null) {
    const ids = parseStoredRoots(stored);
    if (ids === null) {
      sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    } else if (ids.length > 0) {
      const result = await loadFocusedTrees(ids, dispatch);
      if (result === 'loaded') return true;
      if (result === 'unreachable') {
        // Falling back to other roots now would overwrite the tab's saved ones.
        dispatch({ type: 'SET_ERROR', error: loadErrorMessage(null) });
        return false;
      }
      sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    }
  }
  try {
    const config = await getAppData('focus_window_config');
    const ids = focusConfigRootIds(config.value);
    if (ids && ids.length > 0 && (await loadFocusedTrees(ids, dispatch)) === 'loaded') return true;
  } catch {
    // No desktop configuration: show every top-level cell.
  }
  try {
    await pager.start(dispatch);
    return true;
  } catch (err) {
    dispatch({ type: 'SET_ERROR', error: loadErrorMessage(err) });
    return false;
  }
}

// A batch of thousands of changes arrives as thousands of events: their requests take turns.
const liveUpdateRequests = gate(REQUEST_LIMIT);

/** Applies one change event to the store; the promise settles when its requests are done. */
export function handleCellChange(
  event: CellChangeEvent,
  dispatch: Dispatch,
  isRoot: (id: string) => boolean,
  knownParent: (id: string) => string | null | undefined = () => undefined,
): Promise<void> {
  const refetch = async (id: string, type: 'UPDATE_CELL' | 'UPDATE_CELL_IF_LOADED') => {
    const cell = await liveUpdateRequests(() => getCell(id));
    dispatch({ type, cell });
  };
  const refreshChildren = async (parentId: string) => {
    const { children } = await liveUpdateRequests(() => getChildren(parentId));
    dispatch({ type: 'REFRESH_CHILDREN', parentId, children });
  };
  const quiet = (p: Promise<unknown>) => p.catch(() => undefined);
  switch (event.type) {
    case 'created':
      return (async () => {
        // A cell this tab is creating shows as a placeholder until its answer renames it; storing
        // the event's copy first would show it twice.
        await creationsSettled();
        try {
          await refetch(event.cell_id, 'UPDATE_CELL');
        } catch {
          return;
        }
        if (event.parent_id) await quiet(refreshChildren(event.parent_id));
        for (const id of event.affected_ids ?? []) await quiet(refetch(id, 'UPDATE_CELL'));
      })();
    case 'moved':
      // A top-level cell moved among the top level stays in view; leaving the roots would hide it.
      // A move among the same parent's children is a reorder that the refresh below shows; taking
      // the row out meanwhile would close an editor open on it.
      if (event.parent_id ? knownParent(event.cell_id) !== event.parent_id : !isRoot(event.cell_id))
        dispatch({ type: 'DETACH_CELL', id: event.cell_id });
      return (async () => {
        await quiet(refetch(event.cell_id, 'UPDATE_CELL_IF_LOADED'));
        if (event.parent_id) await quiet(refreshChildren(event.parent_id));
        for (const id of event.affected_ids ?? []) {
          if (id !== event.cell_id) await quiet(refetch(id, 'UPDATE_CELL_IF_LOADED'));
        }
      })();
    case 'updated':
      return quiet(refetch(event.cell_id, 'UPDATE_CELL')).then(() => undefined);
    case 'deleted':
      dispatch({ type: 'REMOVE_CELL', id: event.cell_id });
      return Promise.resolve();
    default:
      return Promise.resolve();
  }
}

