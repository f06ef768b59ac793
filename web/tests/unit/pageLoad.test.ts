import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleCellChange, initialLoad } from '../../src/lib/pageLoad';
import { RootPager } from '../../src/lib/rootPages';
import { cellReducer, initialCellState, orderSiblings } from '../../src/store/cellStore';
import type { CellAction, CellState } from '../../src/store/cellStore';
import type { CellRecord } from '../../src/types';
import { rec } from './fixtures';

// A fake of the server's cell API over a fixed set of records.
function fakeServer(records: CellRecord[], appData: Record<string, unknown> = {}, cut: (url: string) => boolean = () => false) {
  const byId = new Map(records.map((r) => [r.id, r]));
  const requests: string[] = [];
  const ok = (data: unknown) => new Response(JSON.stringify({ success: true, data }), { status: 200 });
  const missing = (what: string) => new Response(JSON.stringify({ success: false, error: `${what} not found` }), { status: 404 });
  const subtree = (id: string): CellRecord[] => [byId.get(id)!, ...records.filter((r) => r.parent_id === id).flatMap((r) => subtree(r.id))];
  vi.stubGlobal('fetch', async (url: string) => {
    requests.push(url);
    // What a browser reports when it cannot make the request at all.
    if (cut(url)) throw new TypeError('Failed to fetch');
    const path = url.split('?')[0];
    let m: RegExpMatchArray | null;
    if (path === '/api/v1/cells/roots/page') {
      // The server's paging: the sibling order of the top-level cells.
      const q = new URLSearchParams(url.split('?')[1] ?? '');
      const tops = records.filter((r) => !r.parent_id);
      const order = orderSiblings(tops);
      const after = q.get('after');
      const at = after && order.includes(after) ? order.indexOf(after) + 1 : Math.min(Number(q.get('offset') ?? 0), order.length);
      const ids = order.slice(at, at + Number(q.get('limit') ?? 100));
      const end = at + ids.length;
      const next = end >= order.length ? null : after || at === 0 ? { after: ids[ids.length - 1] } : { offset: end };
      return ok({ cells: ids.map((id) => byId.get(id)), count: ids.length, total: order.length, next });
    }
    if ((m = path.match(/^\/api\/v1\/app-data\/(.+)$/))) return m[1] in appData ? ok({ key: m[1], value: appData[m[1]] }) : missing('App data');
    if ((m = path.match(/^\/api\/v1\/cells\/([^/]+)\/tree$/))) return byId.has(m[1]) ? ok({ root_id: m[1], cells: subtree(m[1]) }) : missing('Cell');
    if ((m = path.match(/^\/api\/v1\/cells\/([^/]+)\/children$/))) return ok({ children: records.filter((r) => r.parent_id === m![1]).map((r) => r.id) });
    if ((m = path.match(/^\/api\/v1\/cells\/([^/]+)$/))) return byId.has(m[1]) ? ok(byId.get(m[1])) : missing('Cell');
    return new Response('no route', { status: 500 });
  });
  return requests;
}

function storage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  vi.stubGlobal('sessionStorage', {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  });
  return map;
}

function recorder(start: CellState = initialCellState) {
  const actions: CellAction[] = [];
  let state = start;
  const dispatch = (a: CellAction) => {
    actions.push(a);
    state = cellReducer(state, a);
  };
  return { actions, dispatch, state: () => state, types: () => actions.map((a) => a.type) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
// top { mid { leaf } }, other
const cells = [rec('top'), rec('mid', 'top'), rec('leaf', 'mid'), rec('other', null, 'top')];

beforeEach(() => vi.unstubAllGlobals());
afterEach(() => vi.unstubAllGlobals());

describe('initialLoad', () => {
  it('drops stored roots that no longer exist and falls back to the desktop roots, then all roots', async () => {
    const requests = fakeServer(cells);
    const store = storage({ focus_roots: '["gone1","gone2"]' });
    const r = recorder();
    await initialLoad(r.dispatch, new RootPager());
    expect(store.has('focus_roots')).toBe(false);
    expect(requests.some((u) => u.includes('/app-data/focus_window_config'))).toBe(true);
    expect(r.types().at(-1)).toBe('ADD_ROOT_PAGE');
    expect(r.state().rootIds).toEqual(['top', 'other']);
  });

  it('keeps an empty stored list in place and tries the desktop roots', async () => {
    const requests = fakeServer(cells);
    const store = storage({ focus_roots: '[]' });
    const r = recorder();
    await initialLoad(r.dispatch, new RootPager());
    expect(store.get('focus_roots')).toBe('[]');
    expect(requests.filter((u) => u.includes('/app-data/')).length).toBe(1);
  });

  it('shows the stored roots that loaded, in the stored order, and restores their ancestors', async () => {
    fakeServer(cells);
    storage({ focus_roots: '["leaf","nope","other"]' });
    const r = recorder();
    await initialLoad(r.dispatch, new RootPager());
    await settle();
    expect(r.state().rootIds).toEqual(['leaf', 'other']);
    expect(r.state().cells.has('top')).toBe(true);
    expect(r.state().loading).toBe(false);
  });

  it('reads the desktop configuration: last ids of the paths, each once', async () => {
    fakeServer(cells, { focus_window_config: { root_paths: [['top', 'mid'], ['x', 'mid'], ['other']], root_ids: ['top'] } });
    storage();
    const r = recorder();
    await initialLoad(r.dispatch, new RootPager());
    expect(r.state().rootIds).toEqual(['mid', 'other']);
  });

  it('shows the top-level cells a page at a time in sibling order, and keeps no ids for them', async () => {
    // Created in one order, chained in another: the pages follow the chain.
    const many = Array.from({ length: 450 }, (_, i) => rec(`t${i}`, null, i ? `t${i - 1}` : null)).reverse();
    const requests = fakeServer(many);
    storage();
    const r = recorder();
    const pager = new RootPager();
    expect(await initialLoad(r.dispatch, pager)).toBe(true);
    expect(r.state().rootIds).toEqual(orderSiblings(many).slice(0, 200));
    expect(r.state().rootIds[0]).toBe('t0');
    expect(r.state().allRoots).toBe(true);
    expect(pager.hasMore).toBe(true);
    // Asked twice at once: one request.
    await Promise.all([pager.more(r.dispatch), pager.more(r.dispatch)]);
    await pager.more(r.dispatch);
    await pager.more(r.dispatch);
    expect(requests.filter((u) => u.includes('/roots/page')).length).toBe(3);
    expect(pager.hasMore).toBe(false);
    expect(r.state().rootIds).toEqual(orderSiblings(many));
    expect(requests.some((u) => u.split('?')[0] === '/api/v1/cells/roots')).toBe(false);
  });

  it('places a page after the root it was read after, moving roots the tab placed meanwhile', async () => {
    const r = recorder();
    r.dispatch({ type: 'ADD_ROOT_PAGE', cells: [rec('a'), rec('b', null, 'a')], afterId: null });
    // Made by the tab after the last root shown, and found by a search further down the list.
    r.dispatch({ type: 'ADD_CELL', cell: rec('mine', null, 'b') });
    r.dispatch({ type: 'UPDATE_CELL', cell: rec('far', null, 'd') });
    expect(r.state().rootIds).toEqual(['a', 'b', 'mine', 'far']);
    r.dispatch({ type: 'ADD_ROOT_PAGE', cells: [rec('mine', null, 'b'), rec('c', null, 'mine'), rec('d', null, 'c'), rec('far', null, 'd')], afterId: 'b' });
    expect(r.state().rootIds).toEqual(['a', 'b', 'mine', 'c', 'd', 'far']);
    expect(r.state().allRoots).toBe(true);
    // Hiding a top-level cell is the tab's own choice of roots: they are kept from then on.
    r.dispatch({ type: 'DETACH_CELL', id: 'c', hide: true });
    expect(r.state().allRoots).toBe(false);
  });

  it('keeps a root the tab made while the list was arriving', async () => {
    const r = recorder();
    r.dispatch({ type: 'SHOW_ROOTS', rootIds: ['a'], cells: [rec('a')] });
    r.dispatch({ type: 'ADD_CELL', cell: rec('mine', null, 'a') });
    r.dispatch({ type: 'SHOW_ROOTS', rootIds: ['a', 'b'], cells: [rec('b', null, 'a')] });
    expect(r.state().rootIds).toEqual(['a', 'b', 'mine']);
    // A stored root still on its way is not taken for one the tab made.
    r.dispatch({ type: 'SHOW_ROOTS', rootIds: ['a'], pending: ['a', 'b'] });
    expect(r.state().rootIds).toEqual(['a', 'mine']);
  });

  it('fetches many stored roots a few at a time and keeps a root whose request failed in transport', async () => {
    const many = Array.from({ length: 60 }, (_, i) => rec(`m${i}`, null, i ? `m${i - 1}` : null));
    let inFlight = 0;
    let most = 0;
    let failures = 0;
    const requests = fakeServer([...cells, ...many], {}, (url) => {
      // m7 never answers; m8 fails once and then answers.
      if (url.includes('/m7/') || (url.includes('/m8/') && failures++ === 0)) return true;
      most = Math.max(most, ++inFlight);
      void Promise.resolve().then(() => inFlight--);
      return false;
    });
    const store = storage({ focus_roots: JSON.stringify([...many.map((c) => c.id), 'gone']) });
    const r = recorder();
    expect(await initialLoad(r.dispatch, new RootPager())).toBe(true);
    expect(most).toBeLessThanOrEqual(6);
    expect(r.state().rootIds).toEqual(many.map((c) => c.id));
    expect(r.state().cells.has('m8')).toBe(true);
    expect(requests.filter((u) => u.includes('/app-data/'))).toEqual([]);
    expect(store.get('focus_roots')).toContain('"gone"'); // the page rewrites it once persistence starts
  });

  it('with no root reachable, soon shows that the server cannot be reached and keeps the stored roots', async () => {
    const requests = fakeServer(cells, {}, () => true);
    const stored = JSON.stringify(Array.from({ length: 500 }, (_, i) => `r${i}`));
    const store = storage({ focus_roots: stored });
    const r = recorder();
    expect(await initialLoad(r.dispatch, new RootPager())).toBe(false);
    expect(r.state()).toMatchObject({ loading: false, error: 'The server cannot be reached.' });
    expect(store.get('focus_roots')).toBe(stored);
    expect(requests.length).toBeLessThanOrEqual(6);
  });

  it('shows the failure of the last step', async () => {
    vi.stubGlobal('fetch', async () => new Response('down', { status: 503, statusText: 'Service Unavailable' }));
    storage();
    const r = recorder();
    await initialLoad(r.dispatch, new RootPager());
    expect(r.state()).toMatchObject({ loading: false, error: 'HTTP 503: Service Unavailable' });
  });
});

describe('handleCellChange', () => {
  const loaded = () => {
    const r = recorder();
    r.dispatch({ type: 'LOAD_TREE', cells });
    r.actions.length = 0;
    return r;
  };

  it('created: fetches the cell, then the parent’s children', async () => {
    fakeServer([...cells, rec('new', 'top', 'mid')]);
    const r = loaded();
    await handleCellChange({ type: 'created', cell_id: 'new', parent_id: 'top', affected_ids: [] }, r.dispatch, () => false);
    expect(r.types()).toEqual(['UPDATE_CELL', 'REFRESH_CHILDREN']);
    expect(r.state().cells.get('top')!.childrenIds).toEqual(['mid', 'new']);
  });

  it('created: a failed fetch skips the refresh', async () => {
    fakeServer(cells);
    const r = loaded();
    await handleCellChange({ type: 'created', cell_id: 'unknown', parent_id: 'top', affected_ids: [] }, r.dispatch, () => false);
    expect(r.types()).toEqual([]);
  });

  it('moved: detaches at once and re-reads the new parent', async () => {
    fakeServer([rec('top'), rec('mid', 'other'), rec('leaf', 'mid'), rec('other', null, 'top')]);
    const r = loaded();
    await handleCellChange({ type: 'moved', cell_id: 'mid', parent_id: 'other', affected_ids: [] }, r.dispatch, () => false);
    expect(r.types()).toEqual(['DETACH_CELL', 'UPDATE_CELL_IF_LOADED', 'REFRESH_CHILDREN']);
    expect(r.state().cells.get('top')!.childrenIds).toEqual([]);
    expect(r.state().cells.get('other')!.childrenIds).toEqual(['mid']);
  });

  it('moved: a reorder under the same parent keeps the row (an editor open on it stays open)', async () => {
    fakeServer([rec('top'), rec('new', 'top'), rec('mid', 'top', 'new'), rec('leaf', 'mid'), rec('other', null, 'top')]);
    const r = loaded();
    r.dispatch({ type: 'UPDATE_CELL', cell: rec('new', 'top', 'mid') });
    r.actions.length = 0;
    const parentOf = (id: string) => r.state().cells.get(id)?.cell.parent_id ?? null;
    await handleCellChange({ type: 'moved', cell_id: 'new', parent_id: 'top', affected_ids: [] }, r.dispatch, () => false, parentOf);
    expect(r.types()).toEqual(['UPDATE_CELL_IF_LOADED', 'REFRESH_CHILDREN']);
    expect(r.state().cells.get('top')!.childrenIds).toEqual(['new', 'mid']);
  });

  it('moved: a top-level cell moved within the top level stays a root', async () => {
    fakeServer(cells);
    const r = loaded();
    await handleCellChange({ type: 'moved', cell_id: 'other', parent_id: null, affected_ids: [] }, r.dispatch, (id) => r.state().rootIds.includes(id));
    expect(r.state().rootIds).toEqual(['top', 'other']);
  });

  it('deleted: removes the cell without a request and clears a selection under it', async () => {
    const requests = fakeServer(cells);
    const r = loaded();
    r.dispatch({ type: 'SELECT', path: 'top/mid/leaf' });
    await handleCellChange({ type: 'deleted', cell_id: 'mid', parent_id: null, affected_ids: [] }, r.dispatch, () => false);
    expect(requests).toEqual([]);
    expect(r.state().selectedPath).toBeNull();
    expect(r.state().cells.has('mid')).toBe(false);
  });
});
