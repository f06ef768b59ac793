import { updateCellContent } from '../api';
import type { CellAction } from '../store/cellStore';
import type { CellRecord } from '../types';

/**
 * Cells shown as placeholder rows while the server creates them. Whatever the user does with such
 * a row before the answer comes (saving its text, a key that acts on it) waits for the creation
 * and then uses the real id.
 */
const creations = new Map<string, Promise<CellRecord>>();
const created = new Map<string, string>();
const failed = new Set<string>();

export function trackCreation(placeholderId: string, creation: Promise<CellRecord>) {
  creations.set(placeholderId, creation);
  creation.then(
    (cell) => created.set(placeholderId, cell.id),
    () => failed.add(placeholderId),
  ).finally(() => creations.delete(placeholderId));
}

/** The id the server knows a cell by: a placeholder's once created, any other id as it is. */
export const currentId = (id: string) => created.get(id) ?? id;

/** The server's id of a cell, after its creation when it is a placeholder; fails when that failed. */
export async function resolveCellId(id: string): Promise<string> {
  const pending = creations.get(id);
  if (pending) return (await pending).id;
  if (failed.has(id)) throw new Error('the cell was not created');
  return currentId(id);
}

/** Settles once every creation under way now has an answer. */
export async function creationsSettled(): Promise<void> {
  await Promise.allSettled([...creations.values()]);
}

/**
 * Saves a cell's text, once it exists on the server, and stores the answer. A cell still being
 * created shows the text at once: its row would otherwise fall back to the empty placeholder.
 */
export async function saveCellText(cell: CellRecord, text: string, dispatch: (action: CellAction) => void) {
  if (creations.has(cell.id)) dispatch({ type: 'UPDATE_CELL', cell: { ...cell, content: text } });
  const saved = await updateCellContent(await resolveCellId(cell.id), text);
  dispatch({ type: 'UPDATE_CELL', cell: saved });
}
