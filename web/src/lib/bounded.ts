import { ApiError } from '../api';

/**
 * Runs fn over every item with at most `limit` calls in flight; the results come back in input
 * order. A browser refuses requests beyond its own socket budget, so a long list must not be
 * fired at once.
 */
export async function mapBounded<T, R>(
  items: readonly T[],
  limit: number,
  fn: (item: T) => Promise<R>,
): Promise<PromiseSettledResult<R>[]> {
  const out: PromiseSettledResult<R>[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        out[i] = { status: 'fulfilled', value: await fn(items[i]) };
      } catch (reason) {
        out[i] = { status: 'rejected', reason };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, worker));
  return out;
}

/** Requests in flight at once for work that fans out over many cells. */
export const REQUEST_LIMIT = 6;

/**
 * A gate shared by calls that arrive one by one (a burst of live updates): at most `limit` of
 * them run at once, the rest wait their turn in arrival order.
 */
export function gate(limit: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <R>(fn: () => Promise<R>): Promise<R> => {
    if (running >= limit) await new Promise<void>((go) => waiting.push(go));
    running++;
    try {
      return await fn();
    } finally {
      running--;
      waiting.shift()?.();
    }
  };
}

/** True when the server answered that the cell does not exist; anything else may pass. */
export function isGone(err: unknown): boolean {
  return err instanceof ApiError && err.status === 404;
}

/** What the page says about a failed load: the server's own words, or that it cannot be reached. */
export function loadErrorMessage(err: unknown): string {
  if (err instanceof ApiError) return err.message || 'Failed to load cells';
  return 'The server cannot be reached.';
}
