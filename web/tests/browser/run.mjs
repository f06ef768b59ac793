// Browser tests of the web client: Chromium against a real ulv-server with a temporary database.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  ARTIFACTS, apiClient, createChildren, launchBrowser, removeDir, requirePrograms, sqlite, startServer, tempDir, topLevelRecords,
} from './harness.mjs';

requirePrograms();

const work = tempDir('ulv-web-test-');
const dbPath = path.join(work, 'cells.sqlite');
const server = await startServer(dbPath);
const api = apiClient(server.base);
const context = await launchBrowser(path.join(work, 'profile'));
mkdirSync(ARTIFACTS, { recursive: true });

const consoleErrors = [];
let watchConsole = true;

async function newPage() {
  const page = await context.newPage();
  page.on('console', (msg) => {
    if (!watchConsole || msg.type() !== 'error') return;
    // The desktop focus configuration is optional; its absence answers 404 by design.
    if (msg.text().includes('404') && (msg.location().url ?? '').includes('/api/v1/app-data/focus_window_config')) return;
    // The status bar may still ask for the figures of a cell that was deleted a moment ago; it
    // answers 404 and the status bar shows nothing for it.
    if (msg.text().includes('404') && /\/api\/v1\/cells\/[^/]+\/stats$/.test(msg.location().url ?? '')) return;
    consoleErrors.push(`${msg.text()} @ ${msg.location().url}`);
  });
  page.on('pageerror', (err) => watchConsole && consoleErrors.push(`pageerror: ${err.message}`));
  return page;
}

/** Opens the client showing exactly the given roots (the tab's own focus roots). */
async function openWithRoots(ids) {
  const page = await newPage();
  // Seeded once, before the client starts; later reloads keep what the client persisted itself.
  await page.addInitScript((roots) => {
    if (sessionStorage.getItem('test_seeded')) return;
    sessionStorage.setItem('test_seeded', '1');
    sessionStorage.setItem('focus_roots', JSON.stringify(roots));
  }, ids);
  await page.goto(server.base + '/');
  await page.locator('.cell-row').first().waitFor();
  return page;
}

const row = (page, id) => page.locator(`.cell-row[data-cell-id="${id}"]`).first();
const selectedId = (page) => page.locator('.cell-row.selected').first().getAttribute('data-cell-id');
async function focusTree(page) {
  await page.locator('.tree-view').focus();
}
async function expectSelected(page, id, why) {
  await page.waitForFunction((want) => document.querySelector('.cell-row.selected')?.getAttribute('data-cell-id') === want, id, { timeout: 3000 }).catch(() => {});
  assert.equal(await selectedId(page), id, why);
}
async function until(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      if ((last = await fn())) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

const tests = [];
// ULV_TEST_FILTER (a regular expression) runs only the tests whose names match.
const only = process.env.ULV_TEST_FILTER ? new RegExp(process.env.ULV_TEST_FILTER) : null;
const test = (name, fn) => (!only || only.test(name)) && tests.push({ name, fn });
/** Counts the page's own fetch calls by method at the moment they are made. */
async function countFetches(page) {
  await page.evaluate(() => {
    window.__fetches = [];
    const real = window.fetch;
    window.fetch = (input, init) => {
      window.__fetches.push(`${init?.method ?? 'GET'} ${String(input)}`);
      return real(input, init);
    };
  });
  return () => page.evaluate(() => window.__fetches.slice());
}
/**
 * Emulates a slow link for the page's requests, as a device on the tailnet sees the server:
 * latency in ms each way, and optionally a download rate in KiB/s.
 */
async function slowLink(page, latency, downloadKiBps = 0) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency,
    downloadThroughput: downloadKiBps ? downloadKiBps * 1024 : -1,
    uploadThroughput: -1,
  });
}
const childIds = async (id) => (await api.call('GET', `/api/v1/cells/${id}/children`)).children;
const rowIds = (page) => page.locator('.cell-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-cell-id')));
const editorText = (page) => page.locator('.cm-content').evaluate((el) => el.cmView?.view?.state.doc.toString() ?? el.innerText);

test('the page loads all top-level cells without console errors', async () => {
  await api.create('Loaded at start');
  const page = await newPage();
  await page.goto(server.base + '/');
  await page.getByText('Loaded at start').waitFor();
  assert.equal(await page.title(), 'Ulvane');
  assert.equal(await page.locator('.mode').textContent(), 'NORMAL');
  // The editors load on the first edit, not with the page.
  const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/assets/')));
  assert.ok(scripts.length > 0 && !scripts.some((n) => n.includes('editors')), scripts.join(', '));
  // The outline has the keys from the start.
  await page.keyboard.press('j');
  await until(async () => (await page.locator('.cell-row.selected').count()) === 1, 'j selecting a row before any click');
  await page.close();
});

test('on a fresh tab, unfolding or zooming into a top-level cell reads and shows its children', async () => {
  // Each way of opening in turn, each on a tab of its own with no saved roots.
  const ways = {
    'the arrow': (page, p) => row(page, p.id).locator('.fold-toggle').click(),
    space: (page) => page.keyboard.press(' '),
    'z a': (page) => page.keyboard.type('za'),
    'g f': (page) => page.keyboard.type('gf'),
    'double click': (page, p) => row(page, p.id).locator('.cell-text').dblclick(),
  };
  for (const [way, open] of Object.entries(ways)) {
    const p = await api.create(`Closed parent (${way})`);
    const kids = await createChildren(api, p.id, [`inside 1 (${way})`, `inside 2 (${way})`]);
    const page = await newPage();
    await page.goto(server.base + '/');
    assert.equal(await row(page, p.id).locator('.fold-toggle').textContent(), '▶', way);
    if (way !== 'double click') {
      await row(page, p.id).click();
      await focusTree(page);
      await expectSelected(page, p.id, way);
    }
    await open(page, p);
    for (const k of kids) await row(page, k.id).waitFor({ timeout: 5000 }).catch(() => assert.fail(`${way}: ${k.content} not shown`));
    await page.close();
  }
});

test('Tab under a top-level cell whose children were never read shows all of them', async () => {
  const p = await api.create('Unread parent');
  const kids = await createChildren(api, p.id, ['unread x', 'unread y']);
  const q = await api.create('Indented under the unread parent', null, p.id);
  // No saved roots: the page shows the top-level cells without their children.
  const page = await newPage();
  await page.goto(server.base + '/');
  await row(page, q.id).click();
  await focusTree(page);
  await page.keyboard.press('Tab');
  const want = [p.id, kids[0].id, kids[1].id, q.id];
  await until(async () => {
    const ids = await rowIds(page);
    const at = ids.indexOf(p.id);
    if (JSON.stringify(ids.slice(at, at + 4)) === JSON.stringify(want)) return true;
    throw new Error(JSON.stringify({ at, ids: ids.slice(Math.max(0, at - 1), at + 5), want, depth: await row(page, q.id).getAttribute('data-depth') }));
  }, 'the parent with its children and the indented cell');
  await page.close();
});

test('Enter creates a cell and Escape saves it with one PUT that survives a reload', async () => {
  const anchor = await api.create('Anchor for Enter');
  const page = await openWithRoots([anchor.id]);
  const fetches = await countFetches(page);
  const puts = async () => (await fetches()).filter((f) => f.startsWith('PUT /api/v1/cells/'));
  await row(page, anchor.id).click();
  await focusTree(page);
  await page.keyboard.press('Enter');
  await page.locator('.cm-editor').waitFor();
  assert.equal(await page.locator('.mode').textContent(), 'INSERT');
  // Markdown-looking input must be saved exactly as typed.
  await page.keyboard.type('# typed **as is**');
  await page.keyboard.press('Escape');
  await page.locator('.cm-editor').waitFor({ state: 'detached' });
  // The save is sent as the editor closes, so the count is final here.
  const sent = await puts();
  assert.equal(sent.length, 1, `exactly one PUT: ${sent.join(', ')}`);
  const newId = sent[0].split('/api/v1/cells/')[1].split('?')[0];
  await until(async () => (await api.get(newId)).content === '# typed **as is**', 'the text saved');
  assert.equal((await api.get(newId)).content, '# typed **as is**');
  await page.reload();
  await page.getByText('# typed **as is**').waitFor();
  await page.close();
});

test('Shift+Enter splits at the caret, and a click on the selected row puts the caret there', async () => {
  const root = await api.create('Split root');
  const [cell] = await createChildren(api, root.id, ['hello world']);
  const page = await openWithRoots([root.id]);
  const text = row(page, cell.id).locator('.cell-text');
  await text.click();
  const box = await text.boundingBox();
  await page.mouse.click(box.x + 1, box.y + box.height / 2);
  await page.locator('.cm-editor').waitFor();
  await page.keyboard.type('X');
  await page.keyboard.press('End');
  for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Shift+Enter');
  await until(async () => (await api.get(cell.id)).content === 'Xhello', 'the first half saved');
  const created = await until(async () => {
    const kids = (await api.call('GET', `/api/v1/cells/${root.id}/children`)).children;
    return kids.length === 2 && kids[1];
  }, 'the second half created');
  const second = await api.get(created);
  assert.equal(second.content, ' world');
  assert.equal(second.previous_sibling_id, cell.id);
  await page.locator('.cm-editor').waitFor();
  await expectSelected(page, created, 'the new cell is selected and edited');
  await page.keyboard.press('Escape');
  await page.locator('.cm-editor').waitFor({ state: 'detached' });
  await page.close();
});

test('a key typed right after a click on the selected row reaches the editor', async () => {
  const root = await api.create('Type-ahead root');
  const [cell] = await createChildren(api, root.id, ['typed:']);
  const page = await openWithRoots([root.id]);
  const text = row(page, cell.id).locator('.cell-text');
  await text.click();
  await expectSelected(page, cell.id, 'the first click selects');
  const box = await text.boundingBox();
  // No wait for the editor: the keys follow the click at once.
  await page.mouse.click(box.x + box.width - 1, box.y + box.height / 2);
  await page.keyboard.type('abc');
  await page.locator('.cm-editor').waitFor();
  await until(async () => (await editorText(page)).includes('abc'), 'the typed keys in the editor');
  await page.keyboard.press('Escape');
  await until(async () => (await api.get(cell.id)).content.replace('typed:', '') === 'abc', 'the typed keys saved');
  await page.close();
});

test('Enter on an expanded parent makes its first child', async () => {
  const root = await api.create('First child root');
  const [a, b] = await createChildren(api, root.id, ['older a', 'older b']);
  const page = await openWithRoots([root.id]);
  await row(page, root.id).click();
  await focusTree(page);
  await page.keyboard.press('Enter');
  await page.locator('.cm-editor').waitFor();
  await page.keyboard.type('the new first');
  await page.keyboard.press('Escape');
  await page.locator('.cm-editor').waitFor({ state: 'detached' });
  const kids = await until(async () => {
    const list = (await api.call('GET', `/api/v1/cells/${root.id}/children`)).children;
    return list.length === 3 && list;
  }, 'three children');
  assert.deepEqual(kids.slice(1), [a.id, b.id], 'the new cell comes first on the server');
  await until(async () => (await api.get(kids[0])).content === 'the new first', 'the typed text saved');
  await until(async () => JSON.stringify(await rowIds(page)) === JSON.stringify([root.id, ...kids]), 'the same order in the view');
  await page.close();
});

test('an edit in progress stays open while another device reorders its siblings', async () => {
  const root = await api.create('Reorder root');
  const [a, b] = await createChildren(api, root.id, ['reorder a', 'reorder b']);
  const page = await openWithRoots([root.id]);
  await row(page, a.id).click();
  await focusTree(page);
  await page.keyboard.press('a');
  await page.locator('.cm-editor').waitFor();
  await page.keyboard.type(' one');
  await api.call('PATCH', `/api/v1/cells/${a.id}/move`, { parent_id: root.id, previous_sibling_id: b.id });
  await until(async () => JSON.stringify(await rowIds(page)) === JSON.stringify([root.id, b.id, a.id]), 'the new order shown');
  await page.keyboard.type(' two');
  await page.keyboard.press('Escape');
  await until(async () => (await api.get(a.id)).content === 'reorder a one two', 'both parts of the edit saved');
  await page.close();
});

test('Backspace removes only the deleted cell; its children take its place and the roots survive a reload', async () => {
  const root = await api.create('Backspace root');
  const [a, empty, c] = await createChildren(api, root.id, ['keep a', '', 'keep c']);
  const [orphan] = await createChildren(api, empty.id, ['lifted child']);
  const page = await openWithRoots([root.id]);
  await row(page, empty.id).click();
  await focusTree(page);
  await page.keyboard.press('Backspace');
  await until(async () => (await row(page, empty.id).count()) === 0, 'the empty cell gone from the view');
  const expected = [root.id, a.id, orphan.id, c.id];
  await until(async () => { const ids = await rowIds(page); if (JSON.stringify(ids) === JSON.stringify(expected)) return true; throw new Error(JSON.stringify({ ids, expected, roots: await page.evaluate(() => sessionStorage.getItem('focus_roots')) })); }, 'the parent with the child in the deleted cell\'s place');
  assert.equal((await api.get(orphan.id)).parent_id, root.id);
  await until(async () => JSON.stringify(await page.evaluate(() => JSON.parse(sessionStorage.getItem('focus_roots')))) === JSON.stringify([root.id]), 'the roots saved');
  await page.reload();
  await row(page, c.id).waitFor();
  assert.deepEqual(await rowIds(page), expected, 'the same view after a reload');
  await page.close();
});

test('Tab among many roots reads only what the move touched and keeps the moved cell in view', async () => {
  const roots = topLevelRecords(300, (i) => `many ${i}`);
  await api.save(roots);
  const ids = roots.map((r) => r.id);
  const page = await openWithRoots(ids);
  const target = ids[150];
  // Rows are drawn only near the viewport: bring the target's into it first (the roots show as
  // they load, so the list may still be growing).
  await until(async () => {
    await page.locator('.tree-view').evaluate((el) => (el.scrollTop = 150 * 32 - 200));
    return (await row(page, target).count()) === 1;
  }, 'the target row drawn');
  await row(page, target).click();
  await focusTree(page);
  await expectSelected(page, target, 'the target selected');
  const fetches = await countFetches(page);
  await page.keyboard.press('Tab');
  await until(async () => (await api.get(target)).parent_id === ids[149], 'moved under its previous sibling');
  await until(async () => (await row(page, target).getAttribute('data-depth')) === '1', 'shown at depth 1');
  await expectSelected(page, target, 'the moved cell stays selected');
  const inView = await page.evaluate((id) => {
    const r = document.querySelector(`.cell-row[data-cell-id="${id}"]`).getBoundingClientRect();
    const v = document.querySelector('.tree-view').getBoundingClientRect();
    return r.top >= v.top && r.bottom <= v.bottom;
  }, target);
  assert.ok(inView, 'the moved cell is in view');
  const made = await fetches();
  assert.equal(made.filter((f) => f.includes('/tree')).length, 0, `no tree re-read: ${made.length} requests`);
  // The move's own refresh and the live update's: a handful, whatever the number of roots.
  assert.ok(made.length <= 12, `few requests: ${made.join(', ')}`);
  await page.close();
});

test('reloading a tab with 2,000 roots keeps every root', async () => {
  const roots = topLevelRecords(2000, (i) => `root ${i}`);
  await api.save(roots);
  const ids = roots.map((r) => r.id);
  const page = await openWithRoots(ids);
  const saved = () => page.evaluate(() => JSON.parse(sessionStorage.getItem('focus_roots') ?? '[]').length);
  await page.reload();
  await page.locator('.cell-row').first().waitFor();
  assert.equal(await saved(), 2000, 'every root kept after a reload');
  assert.equal(await row(page, ids[0]).count(), 1);
  await page.close();
});

test('Escape after another device changed the cell writes nothing back; an edit in progress is told', async () => {
  const root = await api.create('Outside change root');
  const [cell, other] = await createChildren(api, root.id, ['as opened', 'second as opened']);
  const page = await openWithRoots([root.id]);
  const fetches = await countFetches(page);
  await row(page, cell.id).click();
  await focusTree(page);
  await page.keyboard.press('i');
  await page.locator('.cm-editor').waitFor();
  await api.call('PUT', `/api/v1/cells/${cell.id}`, { content: 'from another device' });
  await until(async () => (await editorText(page)) === 'from another device', 'the untouched editor showing the new text');
  await page.keyboard.press('Escape');
  await page.locator('.cm-editor').waitFor({ state: 'detached' });
  assert.deepEqual((await fetches()).filter((f) => f.startsWith('PUT')), [], 'no PUT');
  assert.equal((await api.get(cell.id)).content, 'from another device');

  await row(page, other.id).click();
  await focusTree(page);
  await page.keyboard.press('i');
  await page.locator('.cm-editor').waitFor();
  await page.keyboard.type(' and mine');
  await api.call('PUT', `/api/v1/cells/${other.id}`, { content: 'theirs' });
  await page.locator('.edit-conflict').waitFor();
  await page.keyboard.press('Escape');
  await page.close();
});

test('a double click over text zooms into a parent and edits a leaf', async () => {
  const parent = await api.create('Double click parent words');
  await createChildren(api, parent.id, ['inside']);
  const leaf = await api.create('Double click leaf words');
  const page = await openWithRoots([parent.id, leaf.id]);
  await row(page, parent.id).locator('.cell-text').dblclick();
  await page.locator('.back-button').waitFor();
  await page.locator('.title-button').click();
  await row(page, leaf.id).locator('.cell-text').dblclick();
  await page.locator('.cm-editor').waitFor();
  await page.keyboard.press('Escape');
  await page.close();
});

test('the editor uses the font of the row', async () => {
  const root = await api.create('Font root');
  const [a] = await createChildren(api, root.id, ['font a', 'font b']);
  const page = await openWithRoots([root.id]);
  const browseFont = await row(page, root.id).locator('.cell-text').evaluate((el) => getComputedStyle(el).fontFamily);
  await row(page, a.id).click();
  await focusTree(page);
  await page.keyboard.press('i');
  const editFont = await page.locator('.cm-line').first().evaluate((el) => getComputedStyle(el).fontFamily);
  assert.equal(editFont, browseFont);
  await page.keyboard.press('Escape');
  await page.close();
});

test('j/k, g g and G move the selection', async () => {
  const root = await api.create('Nav root');
  const kids = await createChildren(api, root.id, ['nav 1', 'nav 2', 'nav 3']);
  const page = await openWithRoots([root.id]);
  await row(page, root.id).click();
  await focusTree(page);
  await page.keyboard.press('j');
  await expectSelected(page, kids[0].id, 'j moves down');
  await page.keyboard.press('j');
  await page.keyboard.press('k');
  await expectSelected(page, kids[0].id, 'k moves up');
  await page.keyboard.press('G');
  await expectSelected(page, kids[2].id, 'G goes last');
  await page.keyboard.press('g');
  assert.equal(await page.locator('.sequence-indicator').textContent(), 'g');
  await page.keyboard.press('g');
  await expectSelected(page, root.id, 'g g goes first');
  // A pending "g" times out after 800 ms; "g" then starts again.
  await page.keyboard.press('j');
  await page.keyboard.press('g');
  await page.locator('.sequence-indicator').waitFor();
  await page.locator('.sequence-indicator').waitFor({ state: 'detached' });
  await page.keyboard.press('g');
  await expectSelected(page, kids[0].id, 'g after a pause does not complete');
  await page.close();
});

test('Tab and Shift+Tab re-parent a cell', async () => {
  const root = await api.create('Indent root');
  const [a, b] = await createChildren(api, root.id, ['indent a', 'indent b']);
  const page = await openWithRoots([root.id]);
  await row(page, b.id).click();
  await focusTree(page);
  await page.keyboard.press('Tab');
  await until(async () => (await api.get(b.id)).parent_id === a.id, 'b under a');
  await until(async () => (await row(page, b.id).getAttribute('data-depth')) === '2', 'b shown at depth 2');
  await expectSelected(page, b.id, 'selection follows the moved cell');
  await page.keyboard.press('Shift+Tab');
  await until(async () => {
    const now = await api.get(b.id);
    return now.parent_id === root.id && now.previous_sibling_id === a.id;
  }, 'b back under the root after a');
  await until(async () => (await row(page, b.id).getAttribute('data-depth')) === '1', 'b shown at depth 1');
  await page.close();
});

test('keys typed right after o, O, Enter or Ctrl+N on a slow link become the new cell\'s text', async () => {
  // [key, typed at once, typed once the editor shows (or nothing), where the cell must land]
  const cases = [
    ['o', 'Buy milk', null, 'after a'],
    ['O', 'oops', null, 'before a'],
    ['Enter', 'ddos plan', ' jk', 'after a'],
    ['Control+n', 'gg dd', null, 'last root'],
  ];
  for (const [key, first, later, where] of cases) {
    const root = await api.create(`Type-ahead root (${key})`);
    const [a, b] = await createChildren(api, root.id, ['type a', 'type b']);
    const page = await openWithRoots([root.id]);
    await row(page, a.id).click();
    await focusTree(page);
    await slowLink(page, 250);
    await page.keyboard.press(key);
    await page.keyboard.type(first);
    if (later) {
      await page.locator('.cm-editor').waitFor();
      await page.keyboard.type(later);
    }
    await page.keyboard.press('Escape');
    const want = first + (later ?? '');
    const made = await until(async () => {
      const cells = where === 'last root'
        ? await api.call('GET', '/api/v1/cells/roots?format=json')
        : await Promise.all((await childIds(root.id)).map((id) => api.get(id)));
      const hit = cells.find((c) => c.content === want);
      if (hit) return hit;
      throw new Error(JSON.stringify(cells.filter((c) => ![a.id, b.id].includes(c.id)).map((c) => c.content).slice(-3)));
    }, `${key}: a new cell holding "${want}"`);
    if (where === 'last root') {
      assert.equal(made.parent_id, null, key);
      assert.deepEqual(await childIds(root.id), [a.id, b.id], `${key}: the outline untouched`);
    } else {
      const order = where === 'after a' ? [a.id, made.id, b.id] : [made.id, a.id, b.id];
      assert.deepEqual(await childIds(root.id), order, `${key}: one new cell, in its place, and no key run as a command`);
    }
    await row(page, made.id).getByText(want).waitFor();
    assert.equal(await page.locator('.mode').textContent(), 'NORMAL');
    await page.close();
  }
});

test('structural keys pressed in quick succession on a slow link apply in order', async () => {
  // [keys pressed together, the cell they act on, its parent and previous sibling afterwards]
  const root = await api.create('Quick keys root');
  const [a, b] = await createChildren(api, root.id, ['quick a', 'quick b']);
  const [a1, a2] = await createChildren(api, a.id, ['quick a1', 'quick a2']);
  const cases = [
    [['Tab', 'Shift+Tab'], b, root, a, 1],
    [['Shift+Tab', 'Tab'], a2, a, a1, 2],
    [['Shift+Tab', 'Shift+Tab'], a2, null, root, 0],
  ];
  const page = await openWithRoots([root.id]);
  // The moves the page has seen answered: the check waits for all of them, as a final state may
  // also be where the cell started.
  let moves = 0;
  page.on('requestfinished', (r) => r.url().includes('/move') && moves++);
  for (const [keys, cell, parent, prev, depth] of cases) {
    // A click on the selected row would start an edit.
    if ((await row(page, cell.id).getAttribute('class')).split(' ').includes('selected') === false) await row(page, cell.id).click();
    await focusTree(page);
    await expectSelected(page, cell.id, 'the cell to act on');
    await slowLink(page, 200);
    const before = moves;
    for (const k of keys) await page.keyboard.press(k);
    const label = `${keys.join(' ')} on ${cell.content}`;
    await until(() => moves >= before + keys.length, `${label}: one move per key`);
    await until(async () => {
      const now = await api.get(cell.id);
      if (now.parent_id === (parent?.id ?? null) && now.previous_sibling_id === prev.id) return true;
      const name = async (id) => (id ? (await api.get(id)).content : 'none');
      throw new Error(`${label}: parent ${await name(now.parent_id)}, previous ${await name(now.previous_sibling_id)}`);
    }, label);
    if (depth > 0) {
      await until(async () => (await row(page, cell.id).getAttribute('data-depth')) === String(depth), `${label}: shown at depth ${depth}`);
      await expectSelected(page, cell.id, `${label}: still selected`);
    }
    await slowLink(page, 0);
  }
  await page.close();
});

test('d d then p moves a cell below the selection', async () => {
  const root = await api.create('Cut root');
  const [a, , c] = await createChildren(api, root.id, ['cut a', 'cut b', 'cut c']);
  const page = await openWithRoots([root.id]);
  await row(page, a.id).click();
  await focusTree(page);
  await page.keyboard.type('dd');
  await until(async () => (await api.get(a.id)).parent_id === null, 'a detached');
  await until(async () => (await row(page, a.id).count()) === 0, 'a gone from the view');
  await row(page, c.id).click();
  await focusTree(page);
  await page.keyboard.press('p');
  await until(async () => {
    const now = await api.get(a.id);
    return now.parent_id === root.id && now.previous_sibling_id === c.id;
  }, 'a pasted after c');
  const order = await until(async () => {
    const ids = await page.locator('.cell-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-cell-id')));
    return ids.at(-1) === a.id && ids;
  }, 'a shown last');
  assert.equal(order.length, 4);
  await page.close();
});

test('a write made with curl appears without a reload', async () => {
  const root = await api.create('Live root');
  const [child] = await createChildren(api, root.id, ['before curl']);
  const page = await openWithRoots([root.id]);
  await page.getByText('before curl').waitFor();
  const curl = (args) => {
    const r = spawnSync('curl', ['-sS', '-f', ...args], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  };
  curl(['-X', 'PUT', '-H', 'content-type: application/json', '-d', '{"content":"after curl"}', `${server.base}/api/v1/cells/${child.id}`]);
  await page.getByText('after curl').waitFor({ timeout: 5000 });
  curl(['-X', 'POST', '-H', 'content-type: application/json', '-d', JSON.stringify({ content: 'new from curl', parent_id: root.id, previous_sibling_id: child.id }), `${server.base}/api/v1/cells`]);
  await page.getByText('new from curl').waitFor({ timeout: 5000 });
  await page.close();
});

test('after its event stream ended, the page reads again what it shows', async () => {
  // A server of its own, stopped and started again on the same port: its streams end.
  const dir = tempDir('ulv-web-resume-');
  const ownDb = path.join(dir, 'cells.sqlite');
  let own = await startServer(ownDb);
  const ownApi = apiClient(own.base);
  const root = await ownApi.create('Resumed root');
  const [child] = await createChildren(ownApi, root.id, ['before the gap']);
  const page = await newPage();
  await page.addInitScript((roots) => sessionStorage.setItem('focus_roots', JSON.stringify(roots)), [root.id]);
  await page.goto(own.base + '/');
  await page.getByText('before the gap').waitFor();
  watchConsole = false; // Requests fail while the server is away.
  await own.stop();
  // Written while no server runs: no event can tell the page.
  sqlite(ownDb, `UPDATE cells SET content = 'after the gap' WHERE id = '${child.id}'`);
  own = await startServer(ownDb, new URL(own.base).port);
  try {
    await page.getByText('after the gap').waitFor({ timeout: 15000 });
  } finally {
    watchConsole = true;
    await page.close();
    await own.stop();
    removeDir(dir);
  }
});

test('"/" opens search, quick typing sends one request, and a pick navigates', async () => {
  const root = await api.create('Search parent');
  const [hit] = await createChildren(api, root.id, ['needle in a haystack']);
  const page = await openWithRoots([(await api.create('Search start')).id]);
  const searches = [];
  page.on('request', (r) => r.url().includes('/api/v1/search') && searches.push(r.url()));
  await focusTree(page);
  await page.keyboard.press('/');
  await page.locator('.search-input').waitFor();
  await until(() => page.evaluate(() => document.activeElement?.classList.contains('search-input')), 'search input focus');
  await page.keyboard.type('nee');
  await page.locator('.search-hit').first().waitFor();
  await page.waitForTimeout(400);
  assert.equal(searches.length, 1, `one search request, got ${searches.join(', ')}`);
  assert.match(searches[0], /q=nee&limit=20&breadcrumb=true/);
  assert.match(await page.locator('.hit-breadcrumb').first().textContent(), /Search parent/);
  await page.keyboard.press('Enter');
  await page.locator('.search-box').waitFor({ state: 'detached' });
  await expectSelected(page, hit.id, 'the picked hit is selected');
  await page.close();
});

test('a cell link navigates without starting an edit', async () => {
  const parent = await api.create('Link target parent');
  const [target] = await createChildren(api, parent.id, ['link target']);
  const holder = await api.create(`see ulvane://cell/${target.id} and https://example.invalid/x`);
  const page = await openWithRoots([holder.id]);
  await page.locator('a.cell-link').click();
  await expectSelected(page, target.id, 'link target selected');
  assert.ok(await row(page, target.id).isVisible(), 'link target shown');
  assert.equal(await page.locator('.cm-editor').count(), 0, 'no editor');
  assert.equal(await page.locator('.mode').textContent(), 'NORMAL');
  assert.equal(await page.locator('a[href^="https://"]').getAttribute('target'), '_blank');
  await page.close();
});

test('an image cell loads its blob and does not start editing', async () => {
  const blobId = crypto.randomUUID();
  // A 1x1 PNG.
  const png = '89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c63f8cfc0f01f0005000201e2277d4a0000000049454e44ae426082';
  sqlite(dbPath, `CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, mime_type TEXT NOT NULL, data BLOB NOT NULL, size INTEGER, created_at TEXT);
INSERT INTO blobs (id, mime_type, data, size, created_at) VALUES ('${blobId}', 'image/png', X'${png}', ${png.length / 2}, '2025-01-01T00:00:00+00:00');`);
  const id = crypto.randomUUID();
  await api.save([{ id, type: { Content: 'Image' }, content: blobId, tags: [], properties: {}, ref_id: null, parent_id: null, previous_sibling_id: null, creator: null, created_at: null, updated_at: null }]);
  const page = await openWithRoots([id]);
  const img = page.locator('img.cell-image');
  await until(() => img.evaluate((el) => el.complete && el.naturalWidth === 1), 'the image to load');
  await row(page, id).click();
  await row(page, id).click();
  await focusTree(page);
  await page.keyboard.press('i');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.cm-editor').count(), 0, 'image cells are not edited');
  await page.close();
});

async function taskTree() {
  const root = await api.create('Task root');
  const [t1, t2, t3, h] = await createChildren(api, root.id, ['first todo', 'working on it', 'finished', 'invisible']);
  await api.setTask(t1, 'todo');
  await api.setTask(t2, 'in_progress');
  await api.setTask(t3, 'done');
  await api.setTask(h, 'hidden');
  return { root, t1, t2, t3, h };
}

test('the task panel lists the subtree tasks by status and picks one', async () => {
  const { root, t1 } = await taskTree();
  const page = await openWithRoots([root.id]);
  await row(page, root.id).click();
  await focusTree(page);
  await page.keyboard.type('tt');
  const panel = page.locator('.task-panel');
  await panel.locator('.task-item').first().waitFor();
  assert.deepEqual(await panel.locator('.task-group-header').allTextContents(), ['▶ WIP (1)', '○ TODO (1)', '✓ DONE (1)']);
  assert.equal(await panel.getByText('invisible').count(), 0);
  await page.keyboard.type('first');
  assert.equal(await panel.locator('.task-item').count(), 1);
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'detached' });
  await expectSelected(page, t1.id, 'the picked task is selected');
  await page.close();
});

test('the dependency picker saves the chosen cells and the row shows it is blocked', async () => {
  const { root, t1, t2, h } = await taskTree();
  const page = await openWithRoots([root.id]);
  await row(page, t2.id).click();
  await focusTree(page);
  await page.keyboard.type('td');
  const picker = page.locator('.dependency-picker');
  await picker.waitFor();
  assert.equal(await picker.locator(`[data-cell-id="${t2.id}"]`).count(), 0, 'not itself');
  assert.equal(await picker.locator(`[data-cell-id="${h.id}"]`).count(), 0, 'no hidden tasks');
  await page.keyboard.type('first todo');
  await page.keyboard.press('Space');
  assert.equal(await picker.locator('.picker-count').textContent(), '1 个依赖');
  await page.keyboard.press('Enter');
  await picker.waitFor({ state: 'detached' });
  await until(async () => JSON.stringify((await api.get(t2.id)).properties.depends_on) === JSON.stringify([t1.id]), 'depends_on saved');
  await row(page, t2.id).locator('.blocked-badge').waitFor();
  // t1 may not now depend on t2: that would be a cycle.
  await row(page, t1.id).click();
  await focusTree(page);
  await page.keyboard.type('td');
  await picker.waitFor();
  assert.equal(await picker.locator(`[data-cell-id="${t2.id}"]`).count(), 0, 'no cycle offered');
  await page.keyboard.press('Escape');
  await page.close();
});

test('the context menu deletes a cell with its subtree', async () => {
  const root = await api.create('Menu root');
  const [victim] = await createChildren(api, root.id, ['delete me']);
  const [grandchild] = await createChildren(api, victim.id, ['and me']);
  const page = await openWithRoots([root.id]);
  page.on('dialog', (d) => d.accept());
  await row(page, victim.id).click({ button: 'right' });
  const menu = page.locator('.context-menu');
  assert.deepEqual(await menu.locator('.menu-item').allTextContents(), ['Convert to Embed', 'Convert to Reference', 'Delete Cell']);
  await menu.getByText('Delete Cell').click();
  await until(async () => (await page.locator('.cell-row').count()) === 1, 'only the root left');
  await assert.rejects(api.get(grandchild.id), /404/);
  await row(page, root.id).click({ button: 'right' });
  assert.deepEqual(await menu.locator('.menu-item').allTextContents(), ['Delete Cell'], 'top-level cells only delete');
  await page.keyboard.press('Escape');
  await page.close();
});

test('a populated page, for a person to look at', async () => {
  const root = await api.create('Project notes — 项目笔记');
  const kids = await createChildren(api, root.id, [
    'Plan the release https://example.invalid/plan',
    'Write the changelog',
    `Linked: ulvane://cell/${root.id}`,
    'SELECT id FROM cells',
  ]);
  await api.setTask(kids[0], 'in_progress');
  await api.setTask(kids[1], 'todo');
  await createChildren(api, kids[1].id, ['Collect merged work', '收集反馈']);
  const page = await openWithRoots([root.id]);
  await row(page, kids[1].id).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(ARTIFACTS, 'web-client.png') });
  await page.close();
});

test('with 100,000 roots the first rows show from one small page, scrolling reads more, and edits save', async () => {
  // A database of its own, so the other tests keep their short lists.
  const many = await startServer(path.join(work, 'many-roots.sqlite'));
  try {
    const manyApi = apiClient(many.base);
    const roots = topLevelRecords(100000, (i) => `plenty ${i} with some words to make the list long`);
    for (let i = 0; i < roots.length; i += 5000) await manyApi.save(roots.slice(i, i + 5000));
    const page = await newPage();
    const rootRequests = [];
    page.on('request', (r) => r.url().includes('/api/v1/cells/roots') && rootRequests.push(r.url()));
    await page.addInitScript(() => {
      new MutationObserver((_, obs) => {
        if (!document.querySelector('.cell-row')) return;
        window.__firstRow = performance.now();
        obs.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(many.base + '/');
    await row(page, roots[0].id).waitFor({ timeout: 30000 });
    // What arrived before the first row, as the browser counts it on the wire.
    const before = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .concat(performance.getEntriesByType('navigation'))
        .filter((e) => e.responseEnd <= window.__firstRow)
        .reduce((n, e) => n + e.transferSize, 0),
    );
    assert.ok(before < 1024 * 1024, `${before} bytes before the first row`);
    assert.ok(rootRequests.length > 0 && rootRequests.every((u) => u.includes('/api/v1/cells/roots/page')), rootRequests.join(', '));
    const height = () => page.locator('.tree-rows').evaluate((el) => parseFloat(el.style.height));
    const first = await height();
    assert.ok(first < 2000 * 32, `only a page of rows is laid out: ${first} px`);

    // Scrolling to the end of what is shown reads the next rows, in the list's order.
    for (let round = 0; round < 3; round++) {
      const h = await height();
      await page.locator('.tree-view').evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(async () => (await height()) > h, `more rows after scrolling (round ${round})`, 15000);
    }
    const shown = await rowIds(page);
    const at = roots.findIndex((r) => r.id === shown[0]);
    assert.ok(at > 200, `the rows drawn come from beyond the first page (${at})`);
    assert.deepEqual(shown, roots.slice(at, at + shown.length).map((r) => r.id), 'rows in the chain order');
    // The tab shows every top-level cell: it keeps no list of their ids.
    assert.equal(await page.evaluate(() => sessionStorage.getItem('focus_roots')), null);

    // Editing still saves, on a row that came with a later page.
    const target = roots[at + 2];
    await row(page, target.id).click();
    await focusTree(page);
    await page.keyboard.press('i');
    await page.locator('.cm-editor').waitFor();
    await page.keyboard.press('End');
    await page.keyboard.type(' edited');
    await page.keyboard.press('Escape');
    await until(async () => (await manyApi.get(target.id)).content === `${target.content} edited`, 'the edit saved');
    await page.close();
  } finally {
    await many.stop();
  }
});

test('with the server stopped, a reload still shows the shell with its load error', async () => {
  const page = await newPage();
  await page.goto(server.base + '/');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await until(() => page.evaluate(() => !!navigator.serviceWorker.controller), 'the service worker to take control');
  watchConsole = false; // Failed requests are the point here.
  await server.stop();
  await page.reload();
  await page.locator('.load-error').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('.load-error').textContent(), 'The server cannot be reached.');
  await page.getByText('Retry').waitFor();
  await page.close();
});

let passed = 0;
let failed = 0;
for (const t of tests) {
  const before = consoleErrors.length;
  try {
    await t.fn();
    if (consoleErrors.length > before) throw new Error(`console errors:\n  ${consoleErrors.slice(before).join('\n  ')}`);
    passed++;
    console.log(`ok - ${t.name}`);
  } catch (err) {
    failed++;
    console.log(`not ok - ${t.name}\n  ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n  ')}`);
    if (server.child.exitCode !== null || server.child.signalCode !== null) {
      console.log(`  the server died (${server.child.exitCode ?? server.child.signalCode}):\n  ${server.log().trim().split('\n').slice(-5).join('\n  ')}`);
      break;
    }
  }
}

await context.close();
await server.stop();
removeDir(work);
failed += tests.length - passed - failed; // tests not run after the server died
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
