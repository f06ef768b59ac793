import { useMemo, useRef, useState } from 'preact/hooks';
import type { CellRecord } from '../types';
import { firstLine, taskStatusOf } from '../types';
import { useCellStore } from '../store/CellStoreProvider';
import { dependencyCandidates, STATUS_ICON } from '../lib/tasks';
import { useFocusReturn, useOutsidePress } from './hooks';

export function TaskDependencyPicker({
  cell,
  onClose,
  onSave,
}: {
  cell: CellRecord;
  onClose: () => void;
  onSave: (ids: string[]) => void;
}) {
  const { state } = useCellStore();
  const initial = cell.properties?.depends_on ?? [];
  const [checked, setChecked] = useState<string[]>(initial);
  const [filter, setFilter] = useState('');
  const [highlight, setHighlight] = useState(0);
  const ref = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusReturn(inputRef, true);
  useOutsidePress(ref, true, onClose);

  const sorted = useMemo(() => {
    const current = new Set(initial);
    return dependencyCandidates(state.cells, cell.id).sort((a, b) => {
      const ca = current.has(a.id) ? 0 : 1;
      const cb = current.has(b.id) ? 0 : 1;
      return ca !== cb ? ca - cb : a.content.localeCompare(b.content);
    });
    // The order is fixed when the picker opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cell.id]);
  const needle = filter.trim().toLowerCase();
  const shown = sorted.filter((c) => c.content.toLowerCase().includes(needle));

  const toggle = (id: string) => setChecked((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(shown.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === ' ') {
      e.preventDefault();
      const c = shown[highlight];
      if (c) toggle(c.id);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      onSave(checked);
      onClose();
    }
  };

  return (
    <div class="picker-backdrop">
      <div class="dependency-picker" ref={ref} role="dialog" onKeyDown={onKeyDown}>
        <div class="picker-header">设置依赖（前置任务）</div>
        <div class="picker-cell">{firstLine(cell.content)}</div>
        <input
          ref={inputRef}
          class="picker-filter"
          placeholder="过滤任务…"
          value={filter}
          onInput={(e) => {
            setFilter((e.target as HTMLInputElement).value);
            setHighlight(0);
          }}
        />
        <div class="picker-list">
          {sorted.length === 0 ? (
            <div class="picker-empty">没有可选的任务</div>
          ) : shown.length === 0 ? (
            <div class="picker-empty">无匹配任务</div>
          ) : (
            shown.map((c, i) => {
              const status = taskStatusOf(c) ?? '';
              return (
                <div
                  key={c.id}
                  data-cell-id={c.id}
                  class={`picker-item${i === highlight ? ' highlighted' : ''}${checked.includes(c.id) ? ' checked' : ''}`}
                  onMouseMove={() => setHighlight(i)}
                  onClick={() => toggle(c.id)}
                >
                  <input type="checkbox" checked={checked.includes(c.id)} tabIndex={-1} readOnly />
                  <span class={`picker-status status-${status}`}>{STATUS_ICON[status] ?? ''}</span>
                  <span class="picker-text">{firstLine(c.content)}</span>
                </div>
              );
            })
          )}
        </div>
        <div class="picker-footer">
          <span>Space 勾选 · ↑↓ 移动 · Enter 保存 · Esc 取消</span>
          <span class="picker-count">{checked.length} 个依赖</span>
        </div>
      </div>
    </div>
  );
}
