import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { getCellStats } from '../api';
import { useCellStore } from '../store/CellStoreProvider';
import { isPlaceholderId } from '../store/cellStore';
import type { CellStats } from '../types';
import { formatTimestampWithAge } from '../lib/time';

export function StatusBar({ onToggleTodo }: { onToggleTodo: () => void }) {
  const { state } = useCellStore();
  const [stats, setStats] = useState<CellStats | null>(null);
  const latest = useRef<string | null>(null);
  const pendingFor = useRef<string | null>(null);
  const shownFor = useRef<string | null>(null);
  const selectedId = state.selectedPath ? state.selectedPath.slice(state.selectedPath.lastIndexOf('/') + 1) : null;

  useEffect(() => {
    latest.current = selectedId;
    // A placeholder row has no figures until the server has created its cell.
    if (selectedId === null || isPlaceholderId(selectedId)) {
      shownFor.current = null;
      setStats(null);
      return;
    }
    if (shownFor.current === selectedId || pendingFor.current === selectedId) return;
    pendingFor.current = selectedId;
    const id = selectedId;
    getCellStats(id)
      .then((s) => {
        if (latest.current !== id && pendingFor.current !== id) return;
        if (pendingFor.current !== id) return;
        shownFor.current = id;
        setStats(s);
      })
      .catch(() => undefined)
      .finally(() => {
        if (pendingFor.current === id) pendingFor.current = null;
      });
  }, [selectedId]);

  const items: ComponentChildren[] = [];
  if (stats && selectedId) {
    if (stats.children_count > 0) items.push(<span>{stats.children_count} children</span>);
    const counts: [string, number, string][] = [
      ['✓', stats.done_count, 'done'],
      ['▶', stats.in_progress_count, 'in_progress'],
      ['⏸', stats.delay_count, 'delay'],
      ['○', stats.todo_count, 'todo'],
      ['✗', stats.cancelled_count, 'cancelled'],
    ];
    if (counts.reduce((n, c) => n + c[1], 0) > 0) {
      items.push(
        <button class="status-tasks" onClick={onToggleTodo}>
          {counts
            .filter((c) => c[1] > 0)
            .map(([icon, n, s]) => (
              <span class={`count-${s}`}>
                {icon} {n}
              </span>
            ))}
        </button>,
      );
    }
    if (stats.tree_text_chars > 0) items.push(<span>{stats.tree_text_chars} 字</span>);
    if (stats.created_at) items.push(<span>创建 {formatTimestampWithAge(stats.created_at)}</span>);
    if (stats.updated_at) items.push(<span>更新 {formatTimestampWithAge(stats.updated_at)}</span>);
    if (stats.subtree_updated_at && showSubtreeUpdate(stats.updated_at, stats.subtree_updated_at)) {
      items.push(<span>子树更新 {formatTimestampWithAge(stats.subtree_updated_at)}</span>);
    }
    if (stats.creator) items.push(<span>by {stats.creator}</span>);
  }

  return (
    <footer class="status-bar">
      <span class={`mode ${state.editingPath ? 'mode-insert' : 'mode-normal'}`}>
        {state.editingPath ? 'INSERT' : 'NORMAL'}
      </span>
      <span class="status-items">
        {items.length === 0
          ? '—'
          : items.map((item, i) => (
              <span key={i} class="status-item">
                {i > 0 && <span class="status-sep">·</span>}
                {item}
              </span>
            ))}
      </span>
    </footer>
  );
}

export function showSubtreeUpdate(updatedAt: string | null, subtreeUpdatedAt: string): boolean {
  if (!updatedAt) return true;
  const a = Date.parse(updatedAt);
  const b = Date.parse(subtreeUpdatedAt);
  if (Number.isNaN(a)) return true;
  return b - a > 60_000;
}
