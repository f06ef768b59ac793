import type { CellRecord } from '../types';
import { taskStatusOf } from '../types';
import type { CellNode } from '../store/cellStore';

export function nextTaskStatus(status: string | null | undefined): string {
  switch (status) {
    case 'todo':
      return 'in_progress';
    case 'in_progress':
      return 'done';
    case 'done':
      return 'cancelled';
    case 'cancelled':
      return 'in_progress';
    case 'delay':
    case 'hidden':
      return 'todo';
    default:
      return 'in_progress';
  }
}

/** The cell's properties with its task carrying the new status (a task of only the status when it had none). */
export function propertiesWithStatus(cell: CellRecord, status: string) {
  const props = cell.properties ?? {};
  return { ...props, task: props.task ? { ...props.task, status } : { status } };
}

export interface TaskStyle {
  status: string;
  icon: string;
  label: string;
}

/** Group order of the task panel. */
export const TASK_STYLES: TaskStyle[] = [
  { status: 'in_progress', icon: '▶', label: 'WIP' },
  { status: 'delay', icon: '⏸', label: 'DELAY' },
  { status: 'todo', icon: '○', label: 'TODO' },
  { status: 'done', icon: '✓', label: 'DONE' },
  { status: 'cancelled', icon: '✗', label: 'CANCELLED' },
  { status: 'hidden', icon: '·', label: 'HIDDEN' },
];

export const STATUS_ICON: Record<string, string> = Object.fromEntries(TASK_STYLES.map((s) => [s.status, s.icon]));

export interface TaskItem {
  id: string;
  content: string;
  status: string;
  depth: number;
}

function firstLineOrEmpty(content: string): string {
  const line = (content ?? '').split('\n')[0].trim();
  return line || '(empty)';
}

/** Ids of one sibling group: the previous-sibling chain when it reaches every record, else received order. */
function orderGroup(group: CellRecord[]): CellRecord[] {
  const byPrev = new Map<string | null, CellRecord>();
  for (const r of group) byPrev.set(r.previous_sibling_id ?? null, r);
  const out: CellRecord[] = [];
  const seen = new Set<string>();
  let cur = byPrev.get(null);
  while (cur && !seen.has(cur.id)) {
    seen.add(cur.id);
    out.push(cur);
    cur = byPrev.get(cur.id);
  }
  return out.length === group.length ? out : group;
}

export function collectTasks(records: CellRecord[], rootId: string): TaskItem[] {
  const byId = new Map<string, CellRecord>();
  const groups = new Map<string, CellRecord[]>();
  for (const r of records) {
    byId.set(r.id, r);
    if (r.parent_id) {
      let g = groups.get(r.parent_id);
      if (!g) groups.set(r.parent_id, (g = []));
      g.push(r);
    }
  }
  const items: TaskItem[] = [];
  const itemStatus = new Map<string, string>();
  const order: CellRecord[] = [];
  const visited = new Set<string>();
  const stack: string[] = [rootId];
  while (stack.length) {
    const id = stack.pop()!;
    if (visited.has(id)) continue;
    visited.add(id);
    const r = byId.get(id);
    if (!r) continue;
    order.push(r);
    const kids = orderGroup(groups.get(id) ?? []);
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i].id);
  }
  for (const r of order) {
    const status = taskStatusOf(r);
    if (status && status !== 'hidden') itemStatus.set(r.id, status);
  }
  for (const r of order) {
    const status = itemStatus.get(r.id);
    if (!status) continue;
    let depth = 0;
    const seen = new Set<string>([r.id]);
    let parent = r.parent_id ?? null;
    while (parent && byId.has(parent) && !seen.has(parent)) {
      seen.add(parent);
      if (itemStatus.get(parent) === status) depth++;
      parent = byId.get(parent)!.parent_id ?? null;
    }
    items.push({ id: r.id, content: firstLineOrEmpty(r.content), status, depth });
  }
  return items;
}

const OPEN = (s: string | undefined) => s !== undefined && s !== 'done' && s !== 'cancelled';

/** Per cell, how many of the cells it depends on are in the store and still open; only counts above 0. */
export function blockedCounts(cells: Map<string, CellNode>): Map<string, number> {
  const out = new Map<string, number>();
  for (const [id, node] of cells) {
    const deps = node.cell.properties?.depends_on;
    if (!deps || deps.length === 0) continue;
    let n = 0;
    for (const d of deps) {
      const dep = cells.get(d);
      if (dep && OPEN(taskStatusOf(dep.cell))) n++;
    }
    if (n > 0) out.set(id, n);
  }
  return out;
}

/** Cells that may become dependencies of cellId without making a cycle. */
export function dependencyCandidates(cells: Map<string, CellNode>, cellId: string): CellRecord[] {
  const dependents = new Map<string, string[]>();
  for (const [id, node] of cells) {
    for (const d of node.cell.properties?.depends_on ?? []) {
      let l = dependents.get(d);
      if (!l) dependents.set(d, (l = []));
      l.push(id);
    }
  }
  const excluded = new Set<string>([cellId]);
  const queue = [cellId];
  while (queue.length) {
    for (const dep of dependents.get(queue.pop()!) ?? []) {
      if (!excluded.has(dep)) {
        excluded.add(dep);
        queue.push(dep);
      }
    }
  }
  const out: CellRecord[] = [];
  for (const [id, node] of cells) {
    const status = taskStatusOf(node.cell);
    if (status && status !== 'hidden' && !excluded.has(id)) out.push(node.cell);
  }
  return out;
}
