import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getCellTree, subscribeToEvents } from '../api';
import { useCellStore } from '../store/CellStoreProvider';
import { isCellId } from '../types';
import { FOCUS_ROOTS_KEY, handleCellChange, initialLoad, loadAncestorChain, loadChildrenOnce } from '../lib/pageLoad';
import { RootPager } from '../lib/rootPages';
import { registerServiceWorker } from '../lib/serviceWorker';
import { CellTreeView } from './CellTreeView';
import { SearchDialog } from './SearchDialog';
import { StatusBar } from './StatusBar';
import { TaskPanel } from './TaskPanel';

export function CellsPage() {
  const { state, dispatch } = useCellStore();
  const [searchOpen, setSearchOpen] = useState(false);
  const [taskPanel, setTaskPanel] = useState<{ open: boolean; rootScope: boolean }>({ open: false, rootScope: false });
  const [zoomedId, setZoomedId] = useState<string | null>(null);
  const [persisting, setPersisting] = useState(false);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  const rootIdsRef = useRef(state.rootIds);
  rootIdsRef.current = state.rootIds;
  const cellsRef = useRef(state.cells);
  cellsRef.current = state.cells;
  const loadedRef = useRef(state.loadedCellIds);
  loadedRef.current = state.loadedCellIds;
  const pager = useMemo(() => new RootPager(), []);

  const zoomIn = useCallback(
    (id: string) => {
      setZoomedId(id);
      void loadChildrenOnce(id, (c) => loadedRef.current.has(c), dispatch);
    },
    [dispatch],
  );

  const load = useCallback(() => {
    // Saving starts only after a load that showed cells: an empty view after a failure must not
    // erase the tab's saved roots.
    void initialLoad(dispatch, pager).then(
      (ok) => {
        if (ok) setPersisting(true);
        setFirstLoadDone(true);
      },
      () => setFirstLoadDone(true),
    );
  }, [dispatch, pager]);

  useEffect(() => {
    load();
  }, [load]);

  useEffect(() => {
    if (!persisting) return;
    // Every top-level cell, as the server lists them: a reload reads them again, a page at a
    // time, so the tab keeps no list of their ids.
    if (state.rootIds.length === 0 || state.allRoots) sessionStorage.removeItem(FOCUS_ROOTS_KEY);
    else sessionStorage.setItem(FOCUS_ROOTS_KEY, JSON.stringify(state.rootIds));
  }, [persisting, state.rootIds, state.allRoots]);

  // The service worker and its precache (the editors among them) come after the first rows,
  // so that they do not compete with them.
  useEffect(() => {
    if (firstLoadDone) registerServiceWorker();
  }, [firstLoadDone]);

  const loadMoreRoots = useCallback(() => void pager.more(dispatch), [dispatch, pager]);

  useEffect(() => {
    // Every connection after the first follows a stream that ended or failed: the events of the
    // time in between are lost, so what the page shows is read again.
    let connectedBefore = false;
    const sub = subscribeToEvents(
      (event) =>
        void handleCellChange(
          event,
          dispatch,
          (id) => rootIdsRef.current.includes(id),
          (id) => cellsRef.current.get(id)?.cell.parent_id ?? null,
        ),
      () => {},
      () => {
        if (connectedBefore) load();
        connectedBefore = true;
      },
    );
    return () => sub.close();
  }, [dispatch, load]);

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
          await pager.start(dispatch);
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

  // Rows show as soon as the first of them are in, while the rest are still loading.
  if (state.loading || (!firstLoadDone && state.rootIds.length === 0 && !state.error))
    return <div class="page-message">Loading roots…</div>;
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
          onZoomIn={zoomIn}
          onOpenSearch={() => setSearchOpen(true)}
          onToggleTodo={toggleTodo}
          onToggleRootTodos={toggleRootTodos}
          onNearEnd={loadMoreRoots}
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
