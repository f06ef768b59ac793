import { getRootCellsPage } from '../api';
import type { RootCellsPage, RootPageCursor } from '../api';
import type { CellAction } from '../store/cellStore';

type Dispatch = (action: CellAction) => void;

/** Top-level cells read at a time: a few screens of rows. */
export const ROOT_PAGE_SIZE = 200;

/**
 * Reads the top-level cells a page at a time, in the order the view shows them: the first page
 * at once, each further one when the user comes near the end of what is shown. Only one page is
 * asked for at a time; an answer from before a restart is dropped.
 */
export class RootPager {
  private next: RootPageCursor = null;
  // Top-level cells read so far: where the next page starts should its first cell be gone.
  private received = 0;
  private lastId: string | null = null;
  private busy: Promise<void> | null = null;
  private generation = 0;

  /** Whether pages beyond those shown remain. */
  get hasMore(): boolean {
    return this.next !== null;
  }

  /** Shows the first page; fails as its request does. */
  async start(dispatch: Dispatch): Promise<void> {
    const generation = ++this.generation;
    this.busy = null;
    this.next = null;
    this.received = 0;
    this.lastId = null;
    const page = await getRootCellsPage({ limit: ROOT_PAGE_SIZE });
    if (generation !== this.generation) return;
    this.take(page);
    dispatch({ type: 'ADD_ROOT_PAGE', cells: page.cells, afterId: null });
  }

  /** Shows the next page, when there is one; a failed request is tried again on the next call. */
  more(dispatch: Dispatch): Promise<void> {
    if (this.busy) return this.busy;
    const next = this.next;
    if (next === null) return Promise.resolve();
    const generation = this.generation;
    // The page goes after the last cell shown, where it was read from.
    const after = this.lastId;
    const where = 'after' in next ? { after: next.after, offset: this.received } : { offset: next.offset };
    this.busy = getRootCellsPage({ limit: ROOT_PAGE_SIZE, ...where })
      .then(
        (page) => {
          if (generation !== this.generation) return;
          this.take(page);
          dispatch({ type: 'ADD_ROOT_PAGE', cells: page.cells, afterId: after });
        },
        () => undefined,
      )
      .finally(() => {
        if (generation === this.generation) this.busy = null;
      });
    return this.busy;
  }

  /** No more pages: the view shows roots of its own. */
  stop() {
    this.generation++;
    this.busy = null;
    this.next = null;
  }

  private take(page: RootCellsPage) {
    if (page.cells.length > 0) this.lastId = page.cells[page.cells.length - 1].id;
    this.received += page.count;
    this.next = page.count === 0 ? null : page.next;
  }
}
