// Benchmarks of the web client in Chromium against the server program: the time from navigation
// to the first rows, and the bytes the browser reports as received on the wire before them
// (resource timing: headers and encoded bodies; answers from the service worker or the cache
// count nothing), for 100, 10,000 and 100,000 top-level cells. Cold loads start a browser
// profile of their own (no cache, no service worker); warm loads reload a page that has been
// visited (cache and service worker in place). Each cold load follows a change to the database,
// so the server works out the order of the roots afresh. The shell is what the document, its script and
// its style sheet cost on the wire on a cold load; the editors come later.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// Timings come from the optimised server when it is built.
if (!process.env.ULV_SERVER && existsSync('../build/release/server/ulv-server')) {
  process.env.ULV_SERVER = path.resolve('../build/release/server/ulv-server');
}
const { ARTIFACTS, apiClient, launchBrowser, removeDir, requirePrograms, startServer, tempDir, topLevelRecords } = await import('./harness.mjs');

const TARGETS = { shellKiB: 60, firstRowsMs: 300, bytesBeforeRows: 1024 * 1024 };
const SIZES = [100, 10000, 100000];
const COLD_RUNS = 3;
const WARM_RUNS = 5;

requirePrograms();
const work = tempDir('ulv-web-bench-');

async function seeded(count) {
  const server = await startServer(path.join(work, `cells-${count}.sqlite`));
  const api = apiClient(server.base);
  const cells = topLevelRecords(count, (i) => `Cell number ${i} with a little text`);
  for (let i = 0; i < cells.length; i += 2000) await api.save(cells.slice(i, i + 2000));
  return server;
}

async function watchFirstRows(context) {
  await context.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (document.querySelector('.cell-row')) {
        window.__firstRows = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

/** One load of the page: ms to the first rows, bytes before them, and the shell's bytes. */
async function measure(page, go) {
  await go();
  await page.waitForFunction(() => window.__firstRows !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => {
    const at = window.__firstRows;
    const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
    let before = 0;
    let shell = 0;
    for (const e of entries) {
      if (e.responseEnd > at) continue;
      before += e.transferSize;
      if (e.entryType === 'navigation' || /\/assets\/index-[^/]*\.(js|css)$/.test(e.name)) shell += e.transferSize;
    }
    return { ms: at, before, shell };
  });
}

async function coldLoad(base, n, i) {
  // A change first, as another device makes them: the server cannot answer from what it kept.
  await apiClient(base).call('PUT', '/api/v1/app-data/bench_marker', { value: i });
  const context = await launchBrowser(path.join(work, `cold-${n}-${i}`));
  await watchFirstRows(context);
  const page = await context.newPage();
  const r = await measure(page, () => page.goto(base + '/'));
  await context.close();
  return r;
}

async function warmLoads(base, n) {
  const context = await launchBrowser(path.join(work, `warm-${n}`));
  await watchFirstRows(context);
  const page = await context.newPage();
  await measure(page, () => page.goto(base + '/'));
  // The service worker installs after the first rows; warm loads find it in place.
  await page.evaluate(() => navigator.serviceWorker.ready);
  const out = [];
  for (let i = 0; i < WARM_RUNS; i++) out.push(await measure(page, () => page.reload()));
  await context.close();
  return out;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

const results = {};
const failures = [];
for (const n of SIZES) {
  const server = await seeded(n);
  const cold = [];
  for (let i = 0; i < COLD_RUNS; i++) cold.push(await coldLoad(server.base, n, i));
  const warm = await warmLoads(server.base, n);
  await server.stop();
  const sum = (runs) => ({
    first_rows_ms: median(runs.map((r) => r.ms)),
    bytes_before_rows: median(runs.map((r) => r.before)),
    shell_bytes: median(runs.map((r) => r.shell)),
  });
  results[n] = { cold: sum(cold), warm: sum(warm), runs: { cold, warm } };
  const c = results[n].cold;
  const w = results[n].warm;
  console.log(
    `${n.toLocaleString('en')} roots: cold first rows ${c.first_rows_ms.toFixed(0)} ms after ${kib(c.bytes_before_rows)} (shell ${kib(c.shell_bytes)}); ` +
      `warm ${w.first_rows_ms.toFixed(0)} ms after ${kib(w.bytes_before_rows)}`,
  );
  if (c.shell_bytes > TARGETS.shellKiB * 1024) failures.push(`${n}: cold shell ${kib(c.shell_bytes)} over ${TARGETS.shellKiB} KiB`);
  if (n === 100000) {
    for (const [kind, r] of [['cold', c], ['warm', w]]) {
      if (r.first_rows_ms >= TARGETS.firstRowsMs) failures.push(`${n} ${kind}: first rows ${r.first_rows_ms.toFixed(0)} ms, target under ${TARGETS.firstRowsMs}`);
      if (r.bytes_before_rows >= TARGETS.bytesBeforeRows) failures.push(`${n} ${kind}: ${kib(r.bytes_before_rows)} before the first rows, target under 1 MiB`);
    }
  }
}
const base = results[SIZES[0]];
console.log(
  `ratios to ${SIZES[0]} roots: ` +
    SIZES.map((n) => `${n.toLocaleString('en')} cold ${(results[n].cold.first_rows_ms / base.cold.first_rows_ms).toFixed(2)}x, warm ${(results[n].warm.first_rows_ms / base.warm.first_rows_ms).toFixed(2)}x`).join('; '),
);
console.log(`targets at 100,000 roots: first rows under ${TARGETS.firstRowsMs} ms and under 1 MiB before them, cold and warm; cold shell at most ${TARGETS.shellKiB} KiB on the wire`);
for (const f of failures) console.log(`OVER TARGET: ${f}`);

mkdirSync(ARTIFACTS, { recursive: true });
writeFileSync(path.join(ARTIFACTS, 'web-bench.json'), JSON.stringify({ targets: TARGETS, results }, null, 2));
removeDir(work);
process.exit(failures.length ? 1 : 0);
