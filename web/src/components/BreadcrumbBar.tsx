import type { CellNode } from '../store/cellStore';
import { breadcrumbAncestors } from '../lib/treeText';

export function BreadcrumbBar({
  cellId,
  cells,
  onNavigate,
  onCmdNavigate,
}: {
  cellId: string;
  cells: Map<string, CellNode>;
  onNavigate: (ancestorId: string) => void;
  onCmdNavigate: (ancestorId: string) => void;
}) {
  const ancestors = breadcrumbAncestors(cells, cellId);
  if (ancestors.length === 0) return null;
  return (
    <div class="breadcrumb-bar">
      {ancestors.map((a, i) => (
        <span key={a.id}>
          {i > 0 && <span class="breadcrumb-sep">›</span>}
          <button
            class="breadcrumb-item"
            title={a.label}
            onClick={(e) => {
              e.stopPropagation();
              if (e.metaKey || e.ctrlKey) onCmdNavigate(a.id);
              else onNavigate(a.id);
            }}
          >
            {a.label}
          </button>
        </span>
      ))}
    </div>
  );
}
