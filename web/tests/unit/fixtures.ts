import type { CellRecord } from '../../src/types';

/** A Markdown cell record; only what the store reads matters. */
export function rec(id: string, parent: string | null = null, prev: string | null = null, extra: Partial<CellRecord> = {}): CellRecord {
  return {
    id,
    type: { Content: 'Markdown' },
    content: `cell ${id}`,
    tags: [],
    properties: {},
    ref_id: null,
    parent_id: parent,
    previous_sibling_id: prev,
    creator: null,
    created_at: null,
    updated_at: null,
    ...extra,
  };
}

export function task(id: string, status: string, parent: string | null = null, prev: string | null = null, extra: Partial<CellRecord> = {}) {
  return rec(id, parent, prev, { properties: { task: { status } }, ...extra });
}
