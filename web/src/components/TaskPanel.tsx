import { useEffect, useRef, useState } from 'preact/hooks';
import { getCellTree } from '../api';
import { useCellStore } from '../store/CellStoreProvider';
import { collectTasks, TASK_STYLES } from '../lib/tasks';
import type { TaskItem } from '../lib/tasks';
import { useFocusReturn, useOutsidePress } from './hooks';

export function TaskPanel({
  isOpen,
  onClose,
  zoomedRootId,
  selectedRootId,
  scopeCellId,
}: {
  isOpen: boolean;
  onClose: () => void;
  zoomedRootId: string | null;
  selectedRootId: string | null;
  scopeCellId: string | null;
}) {
  const { state, dispatch } = useCellStore();
  const [items, setItems] = useState<TaskItem[] | null>(null);
  const [filter, setFilter] = useState('');
  const [highlight, setHighlight] = useState<number | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusReturn(inputRef, isOpen);
  useOutsidePress(panelRef, isOpen, onClose);

  const scope = scopeCellId ?? zoomedRootId ?? selectedRootId;
  const scopeIds = scope ? [scope] : state.rootIds;
  const scopeKey = scopeIds.join(',');

  useEffect(() => {
    if (!isOpen) return;
    setFilter('');
    setHighlight(null);
    setItems(null);
    let cancelled = false;
    void (async () => {
      const all: TaskItem[] = [];
      for (const id of scopeKey ? scopeKey.split(',') : []) {
        try {
          all.push(...collectTasks((await getCellTree(id)).cells, id));
        } catch {
          // Skipped.
        }
      }
      if (!cancelled) setItems(all);
    })();
    return () => {
      cancelled = true;
    };
  }, [isOpen, scopeKey]);

  if (!isOpen) return null;

  const needle = filter.toLowerCase();
  const shown = (items ?? []).filter((t) => t.content.toLowerCase().includes(needle));
  const groups = TASK_STYLES.filter((s) => s.status !== 'hidden')
    .map((style) => ({ style, items: shown.filter((t) => t.status === style.status) }))
    .filter((g) => g.items.length > 0);
  const flat = groups.flatMap((g) => g.items);

  const pick = (item: TaskItem | undefined) => {
    if (!item) return;
    dispatch({ type: 'ENSURE_VISIBLE', cellId: item.id });
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => (flat.length === 0 ? null : h === null ? 0 : Math.min(h + 1, flat.length - 1)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => (flat.length === 0 ? null : h === null ? 0 : Math.max(h - 1, 0)));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (highlight !== null) pick(flat[highlight]);
    }
  };

  let index = -1;
  return (
    <div class="task-panel" ref={panelRef} onKeyDown={onKeyDown} role="dialog">
      <input
        ref={inputRef}
        class="task-filter"
        placeholder="Filter tasks…"
        value={filter}
        onInput={(e) => {
          setFilter((e.target as HTMLInputElement).value);
          setHighlight(0);
        }}
      />
      <div class="task-list">
        {items === null ? (
          <div class="task-empty">Loading tasks…</div>
        ) : flat.length === 0 ? (
          <div class="task-empty">{filter ? 'No matching tasks' : 'No tasks found'}</div>
        ) : (
          groups.map((g) => (
            <div key={g.style.status} class={`task-group group-${g.style.status}`}>
              <div class="task-group-header">
                {g.style.icon} {g.style.label} ({g.items.length})
              </div>
              {g.items.map((item) => {
                const i = ++index;
                return (
                  <div
                    key={item.id}
                    class={`task-item status-${item.status}${i === highlight ? ' highlighted' : ''}`}
                    style={{ paddingLeft: `${8 + 14 * item.depth}px` }}
                    data-depth={item.depth}
                    onMouseMove={() => setHighlight(i)}
                    onClick={() => pick(item)}
                  >
                    <span class="task-icon">{g.style.icon}</span> <span class="task-text">{item.content}</span>
                  </div>
                );
              })}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
