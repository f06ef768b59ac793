import { memo } from 'preact/compat';
import { useEffect, useState } from 'preact/hooks';
import type { CellRecord } from '../types';
import { contentKind, taskStatusOf } from '../types';
import { updateCellProperties } from '../api';
import { useCellDispatch } from '../store/CellStoreProvider';
import { nextTaskStatus, propertiesWithStatus } from '../lib/tasks';
import { loadedEditors, loadEditors } from '../lib/lazyEditors';
import { takeTypedAhead } from '../lib/editSession';
import { resolveCellId, saveCellText } from '../lib/pendingCells';
import { CellContentView } from './CellContentView';
import type { CaretTarget } from './CellTextEditor';
import { TaskStatusBox } from './TaskStatusBox';

export interface CellRowProps {
  cell: CellRecord;
  path: string;
  depth: number;
  isSelected: boolean;
  isEditing: boolean;
  hasChildren: boolean;
  isCollapsed: boolean;
  blockedCount?: number;
  onZoomIn?: (cellId: string) => void;
  onToggleCollapse?: (path: string) => void;
  onSplitCell?: (cellId: string, before: string, after: string) => void;
  onContextMenu?: (e: MouseEvent, cellId: string) => void;
}

function hasTextSelection(): boolean {
  const sel = window.getSelection();
  return !!sel && !sel.isCollapsed && sel.toString().length > 0;
}

export const CellRow = memo(function CellRow(props: CellRowProps) {
  const { cell, path, depth, isSelected, isEditing, hasChildren, isCollapsed, blockedCount = 0 } = props;
  const dispatch = useCellDispatch();
  const [clickPoint, setClickPoint] = useState<{ x: number; y: number } | null>(null);
  const isImage = contentKind(cell.type) === 'Image';
  const status = taskStatusOf(cell);

  const [editors, setEditors] = useState(loadedEditors);
  useEffect(() => {
    if (!isEditing || editors) return;
    let live = true;
    loadEditors().then(
      (m) => live && setEditors(m),
      () => live && dispatch({ type: 'STOP_EDITING' }),
    );
    return () => {
      live = false;
    };
  }, [isEditing, editors, dispatch]);

  // The second press of a double click would select a word, which reads as a text selection.
  const onMouseDown = (e: MouseEvent) => {
    if (e.detail > 1 && !isEditing) e.preventDefault();
  };

  const onClick = (e: MouseEvent) => {
    // The later clicks of a double click belong to the double click.
    if (e.detail > 1 || hasTextSelection()) return;
    setClickPoint({ x: e.clientX, y: e.clientY });
    if (isSelected) {
      if (!isEditing && !isImage) dispatch({ type: 'START_EDITING', path });
    } else {
      dispatch({ type: 'SELECT', path });
    }
  };

  const onDblClick = (e: MouseEvent) => {
    if (hasTextSelection()) return;
    setClickPoint({ x: e.clientX, y: e.clientY });
    dispatch({ type: 'SELECT', path });
    if (hasChildren && props.onZoomIn && !isEditing) props.onZoomIn(cell.id);
    else if (!isImage) dispatch({ type: 'START_EDITING', path });
  };

  // Compared with the text the editor opened with: the record may have changed since on another
  // device, and an unchanged edit must not write the old text back.
  const save = (text: string, openedWith: string) => {
    // A new cell's text is saved once the server has created it.
    if (text !== openedWith) saveCellText(cell, text, dispatch).catch(() => undefined);
    dispatch({ type: 'STOP_EDITING' });
  };
  const cancel = () => dispatch({ type: 'STOP_EDITING' });

  const cycleStatus = () => {
    const next = nextTaskStatus(status);
    resolveCellId(cell.id)
      .then((id) => updateCellProperties(id, { properties: propertiesWithStatus(cell, next) }))
      .then((updated) => dispatch({ type: 'UPDATE_CELL', cell: updated }))
      .catch(() => undefined);
  };

  const caret: CaretTarget = clickPoint ?? 'end';
  const guides = [];
  for (let i = 0; i < depth; i++) guides.push(<span key={i} class="indent-guide" />);

  return (
    <div
      class={`cell-row${isSelected ? ' selected' : ''}${isEditing ? ' editing' : ''}`}
      data-path={path}
      data-cell-id={cell.id}
      data-depth={depth}
      onMouseDown={onMouseDown}
      onClick={onClick}
      onDblClick={onDblClick}
      onContextMenu={(e) => {
        if (!props.onContextMenu) return;
        e.preventDefault();
        props.onContextMenu(e, cell.id);
      }}
    >
      {guides}
      <span class="fold-slot">
        {hasChildren ? (
          <button
            class="fold-toggle"
            aria-label={isCollapsed ? 'Expand' : 'Collapse'}
            onClick={(e) => {
              e.stopPropagation();
              if (props.onToggleCollapse) props.onToggleCollapse(path);
              else dispatch({ type: 'TOGGLE_COLLAPSE', path });
            }}
          >
            {isCollapsed ? '▶' : '▼'}
          </button>
        ) : (
          <span class="leaf-dot">●</span>
        )}
      </span>
      {status && <TaskStatusBox status={status} onClick={cycleStatus} />}
      <div class="cell-content" style={blockedCount > 0 ? { opacity: 0.5 } : undefined}>
        {isEditing ? (
          !editors ? (
            <CellContentView content={cell.content} cellType={cell.type} />
          ) : cell.type === 'Query' ? (
            <editors.QueryEditor content={cell.content} onSave={save} onCancel={cancel} typedAhead={() => takeTypedAhead(path)} />
          ) : (
            <editors.CellTextEditor
              content={cell.content}
              onSave={save}
              onCancel={cancel}
              onSplitCell={props.onSplitCell ? (before, after) => props.onSplitCell!(cell.id, before, after) : undefined}
              autoFocusPosition={caret}
              typedAhead={() => takeTypedAhead(path)}
            />
          )
        ) : (
          <CellContentView content={cell.content} cellType={cell.type} />
        )}
      </div>
      {blockedCount > 0 && !isEditing && (
        <span class="blocked-badge" title={`被 ${blockedCount} 个未完成的前置任务阻塞`}>
          🔒{blockedCount}
        </span>
      )}
    </div>
  );
});
