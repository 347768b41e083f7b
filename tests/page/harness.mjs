// Drives the built front panel in Debian's headless Chromium with a stand-in for the editor's
// window.__JUCE__.backend: it records every emitted event and lets a test dispatch native events.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { makeInit, makeState } from './fixtures.mjs';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CHROMIUM = '/usr/bin/chromium';
export const artifactsDir = () => resolve(repoRoot, process.env.ALVERIQ_ARTIFACTS || join('build', 'artifacts'));

const scratch = [];
process.on('exit', () => { for (const d of scratch) rmSync(d, { recursive: true, force: true }); });
function tempDir(prefix) {
  const d = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(d);
  return d;
}

let builtPage = null;
/** Builds resources/ui.html with tools/build-page.mjs (parts joined, fonts inlined) into a temporary folder, once per test file. */
export function buildPage() {
  if (!builtPage) {
    builtPage = join(tempDir('alveriq-page-'), 'ui.html');
    execFileSync(process.execPath, [join(repoRoot, 'tools', 'build-page.mjs'), join(repoRoot, 'resources', 'ui.html'), builtPage],
      { stdio: 'pipe' });
  }
  return builtPage;
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: install Debian's chromium package`);
  return chromium.launchPersistentContext(tempDir('alveriq-chromium-'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1240, height: 824 },
    deviceScaleFactor: 1,
  });
}

function installMockBackend() {
  const listeners = {};
  window.__sent = [];
  window.__order = [];
  window.__JUCE__ = {
    backend: {
      emitEvent(id, payload) {
        window.__sent.push({ id, payload: JSON.parse(JSON.stringify(payload)) });
        window.__order.push(`emit:${id}:${payload && payload.t}`);
      },
      addEventListener(id, fn) {
        window.__order.push(`listen:${id}`);
        (listeners[id] = listeners[id] || []).push(fn);
        return [id, fn];
      },
      removeEventListener() {},
    },
  };
  window.__dispatch = (id, payload) => { for (const fn of listeners[id] || []) fn(payload); };
}

/**
 * Opens the panel. With `backend` (default) the stand-in is installed before the page's script runs;
 * `init`/`state` are dispatched after "ready" unless null. `clock` installs a paused clock that only clock.runFor() advances.
 */
export async function openPanel(context, { backend = true, init = makeInit(), state = makeState(), viewport, clock = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (viewport) await page.setViewportSize(viewport);
  if (clock) await page.clock.install();
  if (backend) await page.addInitScript(installMockBackend);
  await page.goto(pathToFileURL(buildPage()).href);
  await page.evaluate(() => document.fonts.ready);
  // Stop the page's time so that only clock.runFor() moves it.
  if (clock) await page.clock.pauseAt(Date.now() + 1000);
  const panel = new Panel(page, errors);
  if (backend) {
    if (init) await panel.dispatch('init', init);
    if (state) await panel.dispatch('state', state);
  }
  return panel;
}

export class Panel {
  constructor(page, errors) { this.page = page; this.errors = errors; }

  dispatch(id, payload) { return this.page.evaluate(([i, p]) => window.__dispatch(i, p), [id, payload]); }

  /**
   * Every "cmd" payload emitted so far (non-"cmd" events make this throw: the page sends nothing else).
   * The page's one "drawn" notice, which comes a few frames after its first state, is left out unless
   * asked for by type.
   */
  async cmds(type) {
    const sent = await this.page.evaluate(() => window.__sent);
    const other = sent.find((e) => e.id !== 'cmd');
    if (other) throw new Error(`page emitted a non-cmd event: ${JSON.stringify(other)}`);
    const all = sent.map((e) => e.payload);
    return type ? all.filter((c) => c.t === type) : all.filter((c) => c.t !== 'drawn');
  }

  clearCmds() { return this.page.evaluate(() => { window.__sent.length = 0; }); }

  text(selector) { return this.page.locator(selector).first().evaluate((e) => e.textContent); }
  attr(selector, name) { return this.page.locator(selector).first().getAttribute(name); }
  hasClass(selector, cls) { return this.page.locator(selector).first().evaluate((e, c) => e.classList.contains(c), cls); }
  click(selector, opts) { return this.page.click(selector, opts); }

  /** Centre of an element in page coordinates. */
  async centre(selector) {
    const b = await this.page.locator(selector).first().boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
  }

  /** Drags the mouse vertically from an element's centre by dy px (negative = up) in `steps` moves. */
  async dragY(selector, dy, { steps = 10, shift = false } = {}) {
    const { x, y } = await this.centre(selector);
    const m = this.page.mouse;
    await m.move(x, y);
    if (shift) await this.page.keyboard.down('Shift');
    await m.down();
    await m.move(x, y + dy, { steps });
    await m.up();
    if (shift) await this.page.keyboard.up('Shift');
  }

  /** The knob dial whose label reads `label` (within an optional container). */
  dial(label, within = '') { return `${within} .dial[aria-label="${label}"]`.trim(); }

  /** Closes the page; a script error during the test fails it. */
  async close() {
    await this.page.close();
    if (this.errors.length) throw new Error(`page script errors: ${this.errors.join('; ')}`);
  }
}

/** Runs fn with a freshly opened panel and closes it afterwards. */
export async function withPanel(context, opts, fn) {
  const panel = await openPanel(context, opts);
  try {
    await fn(panel);
  } finally {
    await panel.close();
  }
}

export function saveArtifact(name) {
  const dir = artifactsDir();
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

/**
 * Reads a drawn trace off canvas `id`: its size, and for each pixel column that columnsOf(width,
 * height) asks for, the row of the trace there: the opacity-weighted centre of the trace-coloured
 * pixels (green at least 150, which leaves out the darker grid) that are at least half as opaque as
 * the column's most opaque one; null where the column holds no trace.
 */
export async function traceRows(page, id, columnsOf) {
  const [w, h] = await page.evaluate((i) => [document.getElementById(i).width, document.getElementById(i).height], id);
  const rows = await page.evaluate(([i, cols]) => {
    const cv = document.getElementById(i);
    const { width: cw, height: ch } = cv;
    const img = cv.getContext('2d').getImageData(0, 0, cw, ch).data;
    return cols.map((x) => {
      const a = (y) => (img[(y * cw + x) * 4 + 1] >= 150 ? img[(y * cw + x) * 4 + 3] : 0);
      let peak = 0;
      for (let y = 0; y < ch; y++) peak = Math.max(peak, a(y));
      let sum = 0, n = 0;
      for (let y = 0; y < ch; y++) if (a(y) >= peak / 2) { sum += (y + 0.5) * a(y); n += a(y); }
      return peak > 60 ? sum / n : null;
    });
  }, [id, columnsOf(w, h)]);
  return { w, h, rows };
}
