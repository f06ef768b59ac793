import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { CellType } from '../types';
import { isContentType } from '../types';
import { useOutsidePress } from './hooks';

export function CellContextMenu({
  x,
  y,
  cellType,
  hasParent,
  onClose,
  onConvertToEmbed,
  onConvertToReference,
  onDelete,
}: {
  x: number;
  y: number;
  cellType: CellType;
  hasParent: boolean;
  onClose: () => void;
  onConvertToEmbed: () => void;
  onConvertToReference: () => void;
  onDelete: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useOutsidePress(ref, true, onClose);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos({
      left: x + width > window.innerWidth ? x - width : x,
      top: y + height > window.innerHeight ? y - height : y,
    });
  }, [x, y]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const entries: { label: string; run: () => void }[] = [];
  if (hasParent) {
    if (isContentType(cellType)) {
      entries.push({ label: 'Convert to Embed', run: onConvertToEmbed }, { label: 'Convert to Reference', run: onConvertToReference });
    } else if (cellType === 'Embed') {
      entries.push({ label: 'Convert to Reference', run: onConvertToReference });
    } else if (cellType === 'Ref') {
      entries.push({ label: 'Convert to Embed', run: onConvertToEmbed });
    }
  }
  const act = (run: () => void) => () => {
    run();
    onClose();
  };
  return (
    <div class="context-menu" ref={ref} role="menu" style={{ left: `${pos.left}px`, top: `${pos.top}px` }}>
      {entries.map((e) => (
        <button key={e.label} class="menu-item" role="menuitem" onClick={act(e.run)}>
          {e.label}
        </button>
      ))}
      {entries.length > 0 && <div class="menu-divider" />}
      <button class="menu-item danger" role="menuitem" onClick={act(onDelete)}>
        Delete Cell
      </button>
    </div>
  );
}
