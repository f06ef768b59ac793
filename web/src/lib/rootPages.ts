import { getRootCellsPage } from '../api';
import type { RootCellsPage } from '../api';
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
  private after: string | null = null;
  private offset = 0;
  private done = true;
  private busy: Promise<void> | null = null;
  private generation = 0;

  /** Whether pages beyond those shown remain. */
  get hasMore(): boolean {
    return !this.done;
  }

  /** Shows the first page; fails as its request does. */
  async start(dispatch: Dispatch): Promise<void> {
    const generation = ++this.generation;
    this.busy = null;
    this.done = true;
    const page = await getRootCellsPage({ limit: ROOT_PAGE_SIZE });
    if (generation !== this.generation) return;
    this.take(page);
    dispatch({ type: 'ADD_ROOT_PAGE', cells: page.cells, afterId: null });
  }

  /** Shows the next page, when there is one; a failed request is tried again on the next call. */
  more(dispatch: Dispatch): Promise<void> {
    if (this.busy) return this.busy;
    if (this.done) return Promise.resolve();
    const generation = this.generation;
    const after = this.after;
    this.busy = getRootCellsPage({ limit: ROOT_PAGE_SIZE, offset: this.offset, after })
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
    this.done = true;
  }

  private take(page: RootCellsPage) {
    if (page.cells.length > 0) this.after = page.cells[page.cells.length - 1].id;
    this.offset = page.offset + page.count;
    this.done = page.count === 0 || this.offset >= page.total;
  }
}
