// Shared pieces of the browser tests and the benchmark: the server program, the API, Chromium.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const SKIP = 77;
export const CHROMIUM = process.env.ULV_CHROMIUM || '/usr/bin/chromium';
export const SERVER = process.env.ULV_SERVER || path.resolve('../build/test/server/ulv-server');
export const ARTIFACTS = process.env.ULV_ARTIFACTS || path.resolve('../build/web-artifacts');
// A built client to serve instead of the copy embedded in the server program (optional).
export const WEB_DIR = process.env.ULV_WEB_DIR ? path.resolve(process.env.ULV_WEB_DIR) : null;

/** Exits with the skip code when the server program or the browser is not there. */
export function requirePrograms() {
  for (const [what, file] of [['server program', SERVER], ['chromium', CHROMIUM]]) {
    if (!existsSync(file)) {
      console.log(`SKIP: ${what} not found at ${file}`);
      process.exit(SKIP);
    }
  }
}

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

/**
 * Starts ulv-server on a free loopback port (or the one given) with the database; resolves once
 * it listens.
 */
export async function startServer(dbPath, port = 0) {
  const child = spawn(SERVER, ['--db', dbPath, '--port', String(port), ...(WEB_DIR ? ['--web-dir', WEB_DIR] : [])], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0' },
  });
  let log = '';
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), 20000);
    const onData = (d) => {
      log += d.toString();
      const m = log.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => (log += d.toString()));
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${log}`));
    });
  });
  child.removeAllListeners('exit');
  return {
    base,
    child,
    /** The server's output so far, for a failure report. */
    log: () => log,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
        setTimeout(() => child.kill('SIGKILL'), 5000).unref();
      }),
  };
}

export function apiClient(base) {
  const call = async (method, p, body) => {
    const res = await fetch(base + p, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`${method} ${p}: ${res.status} ${text}`);
    }
    if (!res.ok || !json.success) throw new Error(`${method} ${p}: ${res.status} ${json.error}`);
    return json.data;
  };
  return {
    call,
    create: (content, parent_id = null, previous_sibling_id = null) =>
      call('POST', '/api/v1/cells', { content, parent_id, previous_sibling_id }),
    get: (id) => call('GET', `/api/v1/cells/${id}`),
    setTask: (cell, status) => call('PATCH', `/api/v1/cells/${cell.id}/properties`, { properties: { ...cell.properties, task: { status } } }),
    save: (cells) => call('POST', '/api/v1/cells/save', { cells }),
  };
}

/** A chain of children under parent, in order; returns their records. */
export async function createChildren(api, parent, contents) {
  const out = [];
  let prev = null;
  for (const c of contents) {
    const cell = await api.create(c, parent, prev);
    out.push(cell);
    prev = cell.id;
  }
  return out;
}

/** Records of `count` new top-level cells in one sibling chain, for one save call. */
export function topLevelRecords(count, contentOf) {
  const cells = [];
  for (let i = 0; i < count; i++) {
    cells.push({ id: crypto.randomUUID(), type: { Content: 'Markdown' }, content: contentOf(i), tags: [], properties: {}, ref_id: null, parent_id: null, previous_sibling_id: i ? cells[i - 1].id : null, creator: null, created_at: null, updated_at: null });
  }
  return cells;
}

export function sqlite(dbPath, sql) {
  const r = spawnSync('sqlite3', [dbPath], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout;
}

export async function launchBrowser(userDataDir) {
  mkdirSync(userDataDir, { recursive: true });
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}
