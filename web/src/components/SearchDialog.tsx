import { useEffect, useRef, useState } from 'preact/hooks';
import { searchCells } from '../api';
import type { SearchHit } from '../types';
import { firstLine } from '../types';
import { useFocusReturn } from './hooks';

function hitCell(hit: SearchHit) {
  const c = hit.cell;
  return {
    id: c?.id ?? hit.id ?? '',
    content: c?.content ?? hit.content ?? '',
    status: c ? c.properties?.task?.status : hit.task_status ?? undefined,
  };
}

function snippet(content: string): string {
  const line = firstLine(content);
  const chars = Array.from(line);
  return chars.length > 120 ? chars.slice(0, 120).join('') + '…' : line;
}

export function TaskBadge({ status }: { status: string }) {
  return <span class={`task-badge badge-${status}`}>{status.replace('_', ' ')}</span>;
}

export function SearchDialog({
  isOpen,
  onClose,
  onSelectCell,
}: {
  isOpen: boolean;
  onClose: () => void;
  onSelectCell: (id: string) => void;
}) {
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [searching, setSearching] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // The input takes the focus on opening; closing gives it back to the outline.
  useFocusReturn(inputRef, isOpen);
  useEffect(() => {
    if (!isOpen) return;
    setQuery('');
    setHits([]);
    setHighlight(0);
  }, [isOpen]);

  useEffect(() => {
    if (!isOpen) return;
    const timer = window.setTimeout(() => {
      if (!query.trim()) {
        setHits([]);
        return;
      }
      setSearching(true);
      searchCells(query, { breadcrumb: true, limit: 20 })
        .then((res) => {
          setHits(res.results ?? []);
          setHighlight(0);
        })
        .catch(() => setHits([]))
        .finally(() => setSearching(false));
    }, 300);
    return () => window.clearTimeout(timer);
  }, [query, isOpen]);

  useEffect(() => {
    listRef.current?.querySelector(`[data-hit-index="${highlight}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlight]);

  if (!isOpen) return null;

  const pick = (hit: SearchHit | undefined) => {
    if (!hit) return;
    onSelectCell(hitCell(hit).id);
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(hits.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      pick(hits[highlight]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div class="search-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="search-box" role="dialog" onKeyDown={onKeyDown}>
        <div class="search-header">
          <span class="magnifier" aria-hidden="true">
            ⌕
          </span>
          <input
            ref={inputRef}
            class="search-input"
            placeholder="Search cells…"
            value={query}
            onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          />
          {searching && <span class="spinner" aria-label="Searching" />}
        </div>
        <div class="search-results" ref={listRef}>
          {query.trim() && hits.length === 0 && !searching && <div class="search-empty">No results found</div>}
          {hits.map((hit, i) => {
            const c = hitCell(hit);
            const crumbs = hit.breadcrumb ?? [];
            return (
              <div
                key={`${c.id}-${i}`}
                data-hit-index={i}
                class={`search-hit${i === highlight ? ' highlighted' : ''}`}
                onMouseMove={() => setHighlight(i)}
                onClick={() => pick(hit)}
              >
                <div class="hit-line">
                  <span class="hit-snippet">{snippet(c.content)}</span>
                  {c.status && <TaskBadge status={c.status} />}
                </div>
                {crumbs.length > 0 && <div class="hit-breadcrumb">{crumbs.map((b) => b.content).join(' › ')}</div>}
              </div>
            );
          })}
        </div>
        <div class="search-footer">
          <kbd>↑↓</kbd> navigate <kbd>↵</kbd> select <kbd>esc</kbd> close
        </div>
      </div>
    </div>
  );
}
