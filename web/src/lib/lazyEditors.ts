export type EditorsModule = typeof import('../components/editors');

let loaded: EditorsModule | null = null;
let pending: Promise<EditorsModule> | null = null;

/** The editors, once loaded; null before the first edit. */
export const loadedEditors = (): EditorsModule | null => loaded;

/** Loads the editors once; a failed load may be tried again. */
export function loadEditors(): Promise<EditorsModule> {
  pending ??= import('../components/editors').then(
    (m) => (loaded = m),
    (err) => {
      pending = null;
      throw err;
    },
  );
  return pending;
}
