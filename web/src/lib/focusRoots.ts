/** Root ids from the desktop focus window's configuration, or null when it holds none. */
export function focusConfigRootIds(value: unknown): string[] | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as { root_paths?: unknown; root_ids?: unknown };
  const paths = Array.isArray(v.root_paths) ? v.root_paths : null;
  const ids = Array.isArray(v.root_ids) ? v.root_ids : null;
  if (!paths && !ids) return null;
  let list: unknown[];
  if (paths && paths.length > 0) {
    list = paths.filter((p): p is unknown[] => Array.isArray(p) && p.length > 0).map((p) => p[p.length - 1]);
  } else {
    list = ids ?? [];
  }
  const out: string[] = [];
  for (const id of list) if (typeof id === 'string' && !out.includes(id)) out.push(id);
  return out;
}

/** Parsed "focus_roots" text, or null when it is not a JSON list of ids. */
export function parseStoredRoots(text: string): string[] | null {
  try {
    const v = JSON.parse(text);
    if (!Array.isArray(v)) return null;
    return v.filter((x): x is string => typeof x === 'string');
  } catch {
    return null;
  }
}
