const KNOWN = new Set(['todo', 'in_progress', 'done', 'cancelled', 'delay', 'hidden']);
const MARK: Record<string, string> = { done: '✓', cancelled: '✕', delay: '⏸' };

export function TaskStatusBox({ status, onClick }: { status: string; onClick?: (e: MouseEvent) => void }) {
  if (!KNOWN.has(status)) return null;
  return (
    <span
      class={`task-box task-${status}`}
      role="checkbox"
      aria-checked={status === 'done'}
      data-status={status}
      onClick={(e) => {
        e.stopPropagation();
        onClick?.(e);
      }}
    >
      {MARK[status] ?? ''}
    </span>
  );
}
