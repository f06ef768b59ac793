import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { getAppData, getCell, getCellTree, getChildren, getRootCells, subscribeToEvents } from '../api';
import { useCellStore } from '../store/CellStoreProvider';
import type { CellAction } from '../store/cellStore';
import type { CellChangeEvent } from '../types';
import { isCellId } from '../types';
import { focusConfigRootIds, parseStoredRoots } from '../lib/focusRoots';
import { CellTreeView } from './CellTreeView';
import { SearchDialog } from './SearchDialog';
import { StatusBar } from './StatusBar';
import { TaskPanel } from './TaskPanel';

type Dispatch = (action: CellAction) => void;
const FOCUS_ROOTS_KEY = 'focus_roots';

async function restoreAncestors(startId: string, dispatch: Dispatch) {
  let id: string | null = startId;
  for (let step = 0; id && step < 50; step++) {
    try {
      const cell = await getCell(id);
      dispatch({ type: 'UPDATE_CELL', cell });
      id = cell.parent_id ?? null;
    } catch {
      return;
    }
  }
}

/** Records and child lists of every ancestor from parentId up; stops quietly at the first failure. */
async function loadAncestorChain(parentId: string | null, dispatch: Dispatch) {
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

/** Loads the trees of the given ids; true when at least one loaded. */
async function loadFocusedTrees(ids: string[], dispatch: Dispatch): Promise<boolean> {
  const loaded = new Set<string>();
  const parents: string[] = [];
  await Promise.allSettled(
    ids.map(async (id) => {
      const tree = await getCellTree(id);
      dispatch({ type: 'MERGE_TREE', cells: tree.cells, loadedRootId: id });
      loaded.add(id);
      const own = tree.cells.find((c) => c.id === id);
      if (own?.parent_id) parents.push(own.parent_id);
    }),
  );
  if (loaded.size === 0) return false;
  dispatch({ type: 'LOAD_FOCUSED_ROOTS', rootIds: ids.filter((id) => loaded.has(id)) });
  for (const p of parents) void restoreAncestors(p, dispatch);
  return true;
}

export async function initialLoad(dispatch: Dispatch): Promise<void> {
  dispatch({ type: 'SET_LOADING', loading: true });
  const stored = sessionStorage.getItem(FOCUS_ROOTS_KEY);
  if (stored !== null) {
    const ids = parseStoredRoots(stored);
    if (ids === null) {
      sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    } else if (ids.length > 0) {
      if (await loadFocusedTrees(ids, dispatch)) return;
      sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    }
  }
  try {
    const config = await getAppData('focus_window_config');
    const ids = focusConfigRootIds(config.value);
    if (ids && ids.length > 0 && (await loadFocusedTrees(ids, dispatch))) return;
  } catch {
    // No desktop configuration: show every top-level cell.
  }
  try {
    const cells = await getRootCells();
    dispatch({ type: 'LOAD_ROOTS', cells });
  } catch (err) {
    dispatch({ type: 'SET_ERROR', error: (err as Error)?.message || 'Failed to load cells' });
  }
}

export function handleCellChange(event: CellChangeEvent, dispatch: Dispatch, isRoot: (id: string) => boolean) {
  const refetch = async (id: string, type: 'UPDATE_CELL' | 'UPDATE_CELL_IF_LOADED') => {
    const cell = await getCell(id);
    dispatch({ type, cell });
  };
  const refreshChildren = async (parentId: string) => {
    const { children } = await getChildren(parentId);
    dispatch({ type: 'REFRESH_CHILDREN', parentId, children });
  };
  const quiet = (p: Promise<unknown>) => p.catch(() => undefined);
  switch (event.type) {
    case 'created':
      void (async () => {
        try {
          await refetch(event.cell_id, 'UPDATE_CELL');
        } catch {
          return;
        }
        if (event.parent_id) await quiet(refreshChildren(event.parent_id));
        for (const id of event.affected_ids ?? []) await quiet(refetch(id, 'UPDATE_CELL'));
      })();
      break;
    case 'moved':
      // A top-level cell moved among the top level stays in view; leaving the roots would hide it.
      if (event.parent_id || !isRoot(event.cell_id)) dispatch({ type: 'DETACH_CELL', id: event.cell_id });
      void (async () => {
        await quiet(refetch(event.cell_id, 'UPDATE_CELL_IF_LOADED'));
        if (event.parent_id) await quiet(refreshChildren(event.parent_id));
        for (const id of event.affected_ids ?? []) {
          if (id !== event.cell_id) await quiet(refetch(id, 'UPDATE_CELL_IF_LOADED'));
        }
      })();
      break;
    case 'updated':
      void quiet(refetch(event.cell_id, 'UPDATE_CELL'));
      break;
    case 'deleted':
      dispatch({ type: 'REMOVE_CELL', id: event.cell_id });
      break;
    default:
      break;
  }
}

export function CellsPage() {
  const { state, dispatch } = useCellStore();
  const [searchOpen, setSearchOpen] = useState(false);
  const [taskPanel, setTaskPanel] = useState<{ open: boolean; rootScope: boolean }>({ open: false, rootScope: false });
  const [zoomedId, setZoomedId] = useState<string | null>(null);
  const [persisting, setPersisting] = useState(false);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const rootIdsRef = useRef(state.rootIds);
  rootIdsRef.current = state.rootIds;

  const load = useCallback(() => {
    void initialLoad(dispatch).finally(() => {
      setPersisting(true);
      setFirstLoadDone(true);
    });
  }, [dispatch]);

  useEffect(() => {
    load();
  }, [load]);

  useEffect(() => {
    if (!persisting) return;
    if (state.rootIds.length === 0) sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    else sessionStorage.setItem(FOCUS_ROOTS_KEY, JSON.stringify(state.rootIds));
  }, [persisting, state.rootIds]);

  useEffect(() => {
    const sub = subscribeToEvents(
      (event) => handleCellChange(event, dispatch, (id) => rootIdsRef.current.includes(id)),
      () => {},
    );
    return () => sub.close();
  }, [dispatch]);

  const navigateTo = useCallback(
    async (cellId: string) => {
      try {
        const tree = await getCellTree(cellId, 3);
        dispatch({ type: 'MERGE_TREE', cells: tree.cells, loadedRootId: cellId });
        // The target's ancestors and their child lists must be known for its row to show.
        await loadAncestorChain(tree.cells.find((c) => c.id === cellId)?.parent_id ?? null, dispatch);
        dispatch({ type: 'ENSURE_VISIBLE', cellId });
        setZoomedId(null);
      } catch {
        try {
          dispatch({ type: 'LOAD_ROOTS', cells: await getRootCells() });
        } catch {
          // Nothing more to fall back to.
        }
      }
    },
    [dispatch],
  );

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const cellId = (e as CustomEvent).detail?.cellId;
      if (typeof cellId !== 'string' || !isCellId(cellId)) return;
      void navigateTo(cellId);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey && !e.ctrlKey && e.key === 'k') {
        e.preventDefault();
        setSearchOpen((open) => !open);
      }
    };
    window.addEventListener('navigate-to-cell', onNavigate);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('navigate-to-cell', onNavigate);
      window.removeEventListener('keydown', onKey);
    };
  }, [navigateTo]);

  const zoomOut = () => {
    const parent = zoomedId ? state.cells.get(zoomedId)?.cell.parent_id : null;
    setZoomedId(parent ?? null);
  };

  const toggleTodo = useCallback(
    () => setTaskPanel((p) => (p.open && !p.rootScope ? { open: false, rootScope: false } : { open: true, rootScope: false })),
    [],
  );
  const toggleRootTodos = useCallback(
    () => setTaskPanel((p) => (p.open && p.rootScope ? { open: false, rootScope: false } : { open: true, rootScope: true })),
    [],
  );

  if (state.loading || !firstLoadDone) {
    if (!state.error || state.loading) return <div class="page-message">Loading roots…</div>;
  }
  if (state.error) {
    return (
      <div class="page-message">
        <p class="load-error">{state.error}</p>
        <button class="retry" onClick={load}>
          Retry
        </button>
      </div>
    );
  }

  const selectedIds = state.selectedPath ? state.selectedPath.split('/') : [];
  const selectedId = selectedIds.length ? selectedIds[selectedIds.length - 1] : null;
  const selectionRoot = selectedIds.length ? selectedIds[0] : null;

  return (
    <div class="page">
      <header class="titlebar">
        <button class="title-button" onClick={() => setZoomedId(null)}>
          Ulvane
        </button>
        <div class="spacer" />
        {zoomedId && (
          <button class="back-button" title="Zoom out" onClick={zoomOut}>
            ← Back
          </button>
        )}
        <button class="search-button" onClick={() => setSearchOpen(true)}>
          <kbd>/</kbd>
          <span class="search-words">to search</span>
        </button>
      </header>
      <main class="tree-area">
        <CellTreeView
          rootId={zoomedId}
          onZoomIn={setZoomedId}
          onOpenSearch={() => setSearchOpen(true)}
          onToggleTodo={toggleTodo}
          onToggleRootTodos={toggleRootTodos}
        />
      </main>
      <SearchDialog isOpen={searchOpen} onClose={() => setSearchOpen(false)} onSelectCell={(id) => void navigateTo(id)} />
      <StatusBar onToggleTodo={toggleTodo} />
      <TaskPanel
        isOpen={taskPanel.open}
        onClose={() => setTaskPanel({ open: false, rootScope: false })}
        zoomedRootId={zoomedId}
        selectedRootId={selectionRoot}
        scopeCellId={taskPanel.rootScope ? null : selectedId}
      />
    </div>
  );
}
