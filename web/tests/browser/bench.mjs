// Benchmarks of the web client: the gzipped size of what the first load fetches (the script and
// style sheet that index.html names; the editors load later) and of every asset, and the time from
// navigation to the first rows for 10,000 and 100,000 top-level cells against 100, in one headless run.
import { readdirSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { existsSync } from 'node:fs';

// Timings come from the optimised server when it is built.
if (!process.env.ULV_SERVER && existsSync('../build/release/server/ulv-server')) {
  process.env.ULV_SERVER = path.resolve('../build/release/server/ulv-server');
}
const { ARTIFACTS, apiClient, launchBrowser, removeDir, requirePrograms, startServer, tempDir, topLevelRecords } = await import('./harness.mjs');

const FIRST_LOAD_TARGET_KIB = 60;
const dist = process.env.ULV_WEB_DIR ? path.resolve(process.env.ULV_WEB_DIR) : path.resolve('dist');
const assets = path.join(dist, 'assets');
const indexHtml = readFileSync(path.join(dist, 'index.html'), 'utf8');
let raw = 0;
let gz = 0;
let firstGz = 0;
for (const f of readdirSync(assets).filter((f) => /\.(js|css)$/.test(f))) {
  const bytes = readFileSync(path.join(assets, f));
  const packed = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gz += packed;
  if (indexHtml.includes(`/assets/${f}`)) firstGz += packed;
}
const kib = (n) => (n / 1024).toFixed(1);
console.log(`first load: ${kib(firstGz)} KiB gzipped (target ${FIRST_LOAD_TARGET_KIB}); all assets: ${kib(raw)} KiB raw, ${kib(gz)} KiB gzipped (JS + CSS)`);
let overTarget = false;
if (firstGz > FIRST_LOAD_TARGET_KIB * 1024) {
  console.log('OVER TARGET: first load');
  overTarget = true;
}

requirePrograms();
const work = tempDir('ulv-web-bench-');

async function seeded(count) {
  const server = await startServer(path.join(work, `cells-${count}.sqlite`));
  const api = apiClient(server.base);
  const cells = topLevelRecords(count, (i) => `Cell number ${i} with a little text`);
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

const SIZES = [100, 10000, 100000];
const servers = {};
for (const n of SIZES) servers[n] = await seeded(n);
const runs = Object.fromEntries(SIZES.map((n) => [n, []]));
for (const n of SIZES) await timeToRows(servers[n].base); // warm-up: service worker, caches
for (let i = 0; i < 5; i++) for (const n of SIZES) runs[n].push(await timeToRows(servers[n].base));
const medians = Object.fromEntries(SIZES.map((n) => [n, median(runs[n])]));
const base = medians[SIZES[0]];
console.log(
  `first rows: ${SIZES.map((n) => `${n.toLocaleString('en')} cells ${medians[n].toFixed(0)} ms (${(medians[n] / base).toFixed(2)}x)`).join(', ')}`,
);

mkdirSync(ARTIFACTS, { recursive: true });
writeFileSync(
  path.join(ARTIFACTS, 'web-bench.json'),
  JSON.stringify(
    { bundle_raw_bytes: raw, bundle_gzip_bytes: gz, first_load_gzip_bytes: firstGz, first_rows_ms: medians, runs },
    null,
    2,
  ),
);
await context.close();
for (const n of SIZES) await servers[n].stop();
removeDir(work);
process.exit(overTarget ? 1 : 0);
