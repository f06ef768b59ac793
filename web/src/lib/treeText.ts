import type { CellNode } from '../store/cellStore';
import type { CellRecord } from '../types';

/**
 * A subtree as indented text: each cell's content prefixed with two spaces per level below the top
 * (only its first line is indented), children in the given order.
 */
export function subtreeText(
  topId: string,
  contentOf: (id: string) => string | undefined,
  childrenOf: (id: string, path: string) => string[],
): string {
  const lines: string[] = [];
  const stack: { id: string; level: number; path: string }[] = [{ id: topId, level: 0, path: topId }];
  while (stack.length) {
    const { id, level, path } = stack.pop()!;
    const content = contentOf(id);
    if (content === undefined) continue;
    lines.push('  '.repeat(level) + content);
    const kids = childrenOf(id, path);
    for (let i = kids.length - 1; i >= 0; i--) {
      if (path.split('/').includes(kids[i])) continue;
      stack.push({ id: kids[i], level: level + 1, path: `${path}/${kids[i]}` });
    }
  }
  return lines.join('\n');
}

export function subtreeTextFromStore(cells: Map<string, CellNode>, topId: string, collapsed?: Set<string>, topPath?: string) {
  // Collapsed paths are row paths; rebase the walk's own paths onto the row's path.
  const base = topPath ?? topId;
  return subtreeText(
    topId,
    (id) => cells.get(id)?.cell.content,
    (id, path) => {
      if (collapsed && collapsed.has(base + path.slice(topId.length))) return [];
      return cells.get(id)?.childrenIds ?? [];
    },
  );
}

/** Text of a fetched tree, children in the order the answer lists them. */
export function subtreeTextFromRecords(records: CellRecord[], topId: string): string {
  const byId = new Map(records.map((r) => [r.id, r]));
  const kids = new Map<string, string[]>();
  for (const r of records) {
    if (!r.parent_id) continue;
    let l = kids.get(r.parent_id);
    if (!l) kids.set(r.parent_id, (l = []));
    l.push(r.id);
  }
  return subtreeText(topId, (id) => byId.get(id)?.content, (id) => kids.get(id) ?? []);
}

/** Ancestor labels for the breadcrumb bar, top ancestor first. */
export function breadcrumbAncestors(cells: Map<string, CellNode>, cellId: string): { id: string; label: string }[] {
  const out: { id: string; label: string }[] = [];
  let parentId = cells.get(cellId)?.cell.parent_id ?? null;
  const seen = new Set<string>([cellId]);
  while (parentId && out.length < 50 && !seen.has(parentId)) {
    const node = cells.get(parentId);
    if (!node) break;
    seen.add(parentId);
    out.unshift({ id: parentId, label: breadcrumbLabel(node.cell.content) });
    parentId = node.cell.parent_id ?? null;
  }
  return out;
}

export function breadcrumbLabel(content: string): string {
  let label = '(empty)';
  for (const line of (content ?? '').split('\n')) {
    if (line.trim()) {
      label = line.trim();
      break;
    }
  }
  const chars = Array.from(label);
  return chars.length > 30 ? chars.slice(0, 27).join('') + '…' : label;
}

/** Roots after a move: the moved cell joins the top level after its new previous sibling, or leaves it. */
export function rootsAfterMove(
  rootIds: string[],
  movedId: string,
  newParentId: string | null,
  previousSiblingId: string | null,
  anchorId: string | null,
): string[] {
  const rest = rootIds.filter((r) => r !== movedId);
  if (newParentId !== null) return rest;
  if (previousSiblingId && rest.includes(previousSiblingId)) {
    rest.splice(rest.indexOf(previousSiblingId) + 1, 0, movedId);
  } else if (anchorId && rest.includes(anchorId)) {
    rest.splice(rest.indexOf(anchorId), 0, movedId);
  } else {
    rest.push(movedId);
  }
  return rest;
}
