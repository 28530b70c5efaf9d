// Test support: the real pellix executable on a temp data folder and a free
// loopback port, and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.PELLIX_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// Outside services point at a closed loopback port unless a test gives its
// own fake: no browser test reaches the internet.
const NO_OUTSIDE_SERVICES = { PELLIX_ANTHROPIC_BASE_URL: 'http://127.0.0.1:9' };

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/**
 * Starts `binary --no-browser` on a fresh data folder, with `env` added to
 * its environment. Resolves once the "PELLIX_PORT=" line is printed, with
 * { url, dataDir, stop(), output() }.
 */
export async function startServer(binary, { env = {} } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'pellix-browser-'));
  const port = await freePort();
  const child = spawn(binary, ['--no-browser'], {
    env: { ...process.env, ...NO_OUTSIDE_SERVICES, ...env, PELLIX_DATA_DIR: dataDir, PELLIX_PORT: String(port), PELLIX_NO_BROWSER: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const bound = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`pellix did not print PELLIX_PORT within 20 s:\n${out}`)), 20000);
    const onData = (chunk) => {
      out += chunk;
      const m = /^PELLIX_PORT=(\d+)\s*$/m.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`pellix exited with ${code} before binding:\n${out}`)); });
  });
  const url = `http://127.0.0.1:${bound}`;
  return {
    url,
    dataDir,
    output: () => out,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGINT');
        await new Promise((resolve) => {
          const t = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 5000);
          child.on('exit', () => { clearTimeout(t); resolve(); });
        });
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** Launches headless Chromium with a fresh profile folder; resolves { browser, close() }. */
export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'pellix-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** Completes setup through the API from the setup page (a same-origin POST). */
export async function setupViaApi(page, server, body) {
  await page.goto(`${server.url}/setup`);
  const res = await page.evaluate(async (payload) => {
    const r = await fetch('/api/setup', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) });
    return { status: r.status, body: await r.json() };
  }, body);
  if (res.status !== 200) throw new Error(`setup failed: ${JSON.stringify(res)}`);
}

export const BUSINESS_SETUP = {
  user_profile: 'business', business_name: 'Juniper Ceramics', business_type: 'sole_proprietor',
  creative_type: 'maker', business_state: 'WA', sales_tax_rate: '6.5', bank_name: 'First Harbor Bank',
  features: 'deadlines',
};

/** JSON from a GET made by the page itself (same origin, so guarded GETs pass). */
export function pageGet(page, apiPath) {
  return page.evaluate(async (p) => (await fetch(p)).json(), apiPath);
}

/** Opens the app at a hash route and waits until the screen has rendered its heading. */
export async function openScreen(page, server, hash) {
  await page.goto(`${server.url}/#/${hash}`);
  await page.waitForSelector('body[data-ready="1"]');
  await page.waitForSelector('main h1');
}
