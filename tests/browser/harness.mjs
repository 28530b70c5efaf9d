// A tiny test runner: tests register with test(name, fn); run() gives each
// one a fresh service (own data folder and port) and a fresh page in the one
// shared Chromium, runs them in order and prints "N passed, N failed".
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startServer } from './support.mjs';

const registered = [];

/**
 * Registers a test; fn receives { server, page, context }. `options.env`
 * adds to the environment of the test's service (the address of a fake
 * outside service, say).
 */
export function test(name, fn, options = {}) {
  registered.push({ name, fn, options });
}

/** Thrown by a test whose module this copy of the service does not have. */
export class Skip extends Error {}

/** Throws with `message` unless `cond` holds. */
export function check(cond, message) {
  if (!cond) throw new Error(message);
}

/** Throws unless actual === expected, showing both. */
export function equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

export async function run(binary, filter) {
  const chosen = registered.filter((t) => !filter || t.name.includes(filter));
  const failDir = path.join(tmpdir(), 'pellix-browser-failures');
  let passed = 0;
  let failed = 0;
  const browser = await launchBrowser();
  try {
    for (const t of chosen) {
      const server = await startServer(binary, { env: t.options.env });
      const page = await browser.context.newPage();
      page.setDefaultTimeout(10000);
      const consoleErrors = [];
      page.on('pageerror', (e) => consoleErrors.push(String(e)));
      const started = Date.now();
      try {
        await t.fn({ server, page, context: browser.context });
        if (consoleErrors.length) throw new Error(`uncaught page errors: ${consoleErrors.join('; ')}`);
        passed += 1;
        console.log(`ok - ${t.name} (${Date.now() - started} ms)`);
      } catch (err) {
        if (err instanceof Skip) {
          console.log(`skip - ${t.name}: ${err.message}`);
          continue;
        }
        failed += 1;
        console.log(`not ok - ${t.name}`);
        console.log(String(err && err.stack ? err.stack : err).split('\n').map((l) => `    ${l}`).join('\n'));
        try {
          mkdirSync(failDir, { recursive: true });
          const shot = path.join(failDir, `${t.name.replace(/[^a-z0-9]+/gi, '_')}.png`);
          await page.screenshot({ path: shot, fullPage: true });
          console.log(`    screenshot: ${shot}`);
        } catch { /* the page may be gone */ }
        const tail = server.output().split('\n').slice(-15).join('\n    ');
        if (tail.trim()) console.log(`    service output:\n    ${tail}`);
      } finally {
        await page.close().catch(() => {});
        await server.stop();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0;
}
