// Benchmarks of the web client: the gzipped size of its script and style sheet, and the time from
// navigation to the first rows for 10,000 top-level cells against 100, in one headless run.
import { readdirSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { existsSync } from 'node:fs';

// Timings come from the optimised server when it is built.
if (!process.env.ULV_SERVER && existsSync('../build/release/server/ulv-server')) {
  process.env.ULV_SERVER = path.resolve('../build/release/server/ulv-server');
}
const { ARTIFACTS, apiClient, launchBrowser, removeDir, requirePrograms, startServer, tempDir } = await import('./harness.mjs');

const assets = path.resolve('dist/assets');
let raw = 0;
let gz = 0;
for (const f of readdirSync(assets).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(path.join(assets, f));
  raw += bytes.length;
  gz += gzipSync(bytes, { level: 9 }).length;
}
console.log(`bundle: ${(raw / 1024).toFixed(1)} KiB raw, ${(gz / 1024).toFixed(1)} KiB gzipped (JS + CSS)`);

requirePrograms();
const work = tempDir('ulv-web-bench-');

async function seeded(count) {
  const server = await startServer(path.join(work, `cells-${count}.sqlite`));
  const api = apiClient(server.base);
  const cells = [];
  let prev = null;
  for (let i = 0; i < count; i++) {
    const id = crypto.randomUUID();
    cells.push({ id, type: { Content: 'Markdown' }, content: `Cell number ${i} with a little text`, tags: [], properties: {}, ref_id: null, parent_id: null, previous_sibling_id: prev, creator: null, created_at: null, updated_at: null });
    prev = id;
  }
  for (let i = 0; i < cells.length; i += 2000) await api.save(cells.slice(i, i + 2000));
  return server;
}

const context = await launchBrowser(path.join(work, 'profile'));
await context.addInitScript(() => {
  // Time of the first row, measured from the navigation's start.
  new MutationObserver((_, obs) => {
    if (document.querySelector('.cell-row')) {
      window.__firstRows = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
});

async function timeToRows(base) {
  const page = await context.newPage();
  await page.goto(base + '/');
  await page.waitForFunction(() => window.__firstRows !== undefined, null, { timeout: 60000 });
  const ms = await page.evaluate(() => window.__firstRows);
  await page.close();
  return ms;
}
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const small = await seeded(100);
const large = await seeded(10000);
const runs = { 100: [], 10000: [] };
for (const [n, s] of [[100, small], [10000, large]]) await timeToRows(s.base); // warm-up: service worker, caches
for (let i = 0; i < 5; i++) {
  runs[100].push(await timeToRows(small.base));
  runs[10000].push(await timeToRows(large.base));
}
const t100 = median(runs[100]);
const t10k = median(runs[10000]);
console.log(`first rows: 100 cells ${t100.toFixed(0)} ms, 10,000 cells ${t10k.toFixed(0)} ms, ratio ${(t10k / t100).toFixed(2)}`);

mkdirSync(ARTIFACTS, { recursive: true });
writeFileSync(
  path.join(ARTIFACTS, 'web-bench.json'),
  JSON.stringify({ bundle_raw_bytes: raw, bundle_gzip_bytes: gz, first_rows_ms_100: t100, first_rows_ms_10000: t10k, ratio: t10k / t100 }, null, 2),
);
await context.close();
await small.stop();
await large.stop();
removeDir(work);
