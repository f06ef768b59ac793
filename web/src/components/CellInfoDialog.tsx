import { useEffect, useState } from 'preact/hooks';
import type { CellRecord } from '../types';
import { cellTypeLabel, taskStatusOf } from '../types';
import { formatLocaleDateTime } from '../lib/time';

export function CellInfoDialog({ cell, childrenCount, onClose }: { cell: CellRecord; childrenCount: number; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  useEffect(() => {
    if (!copied) return;
    const t = window.setTimeout(() => setCopied(false), 1500);
    return () => window.clearTimeout(t);
  }, [copied]);

  const status = taskStatusOf(cell);
  return (
    <div class="info-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="info-box" role="dialog">
        <div class="info-header">
          <span>Cell Info</span>
          <button class="info-close" onClick={onClose}>
            ✕
          </button>
        </div>
        <dl class="info-rows">
          <dt>Cell ID</dt>
          <dd>
            <code>{cell.id}</code>
            <button
              class="copy-id"
              onClick={() => {
                navigator.clipboard?.writeText(cell.id).catch(() => undefined);
                setCopied(true);
              }}
            >
              {copied ? 'Copied!' : 'Copy'}
            </button>
          </dd>
          <dt>Type</dt>
          <dd>{cellTypeLabel(cell.type)}</dd>
          <dt>Created at</dt>
          <dd>{formatLocaleDateTime(cell.created_at)}</dd>
          <dt>Updated at</dt>
          <dd>{formatLocaleDateTime(cell.updated_at)}</dd>
          {status && (
            <>
              <dt>Task status</dt>
              <dd>{status.replace('_', ' ')}</dd>
            </>
          )}
          {cell.tags?.length > 0 && (
            <>
              <dt>Tags</dt>
              <dd>
                {cell.tags.map((t) => (
                  <span key={t} class="tag-chip">
                    {t}
                  </span>
                ))}
              </dd>
            </>
          )}
          {cell.parent_id && (
            <>
              <dt>Parent ID</dt>
              <dd>
                <code>{cell.parent_id}</code>
              </dd>
            </>
          )}
          <dt>Children</dt>
          <dd>{childrenCount}</dd>
        </dl>
        <div class="info-footer">
          Press <kbd>Esc</kbd> to close
        </div>
      </div>
    </div>
  );
}
