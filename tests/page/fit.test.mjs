// Fitting the fixed 1240 px panel to any window, nothing wrapping, and screenshots of the three pages.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { makeState, presetIndex } from './fixtures.mjs';
import { launchBrowser, saveArtifact, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

async function resize(p, width, height) {
  await p.page.setViewportSize({ width, height });
  await p.page.waitForFunction(([w, h]) => window.innerWidth === w && window.innerHeight === h, [width, height]);
  await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

/** Where the stage sits, and every place where the layout broke a line or a row. */
const layout = (p) => p.page.evaluate(() => {
  const stage = document.getElementById('stage');
  const r = stage.getBoundingClientRect();
  const problems = [];
  const tops = (rects) => new Set([...rects].map((q) => Math.round(q.top / 2)));
  for (const e of document.querySelectorAll('.tbtn, .kl, .wl, .clabel, .grp-h, .lvlcd, #octLbl, .logo, .l1, .l3, .power')) {
    if (!e.getClientRects().length) continue;
    for (const n of e.childNodes) {
      if (n.nodeType !== Node.TEXT_NODE || !n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      if (tops(range.getClientRects()).size > 1) problems.push(`text wraps: ${n.textContent.trim()}`);
    }
  }
  // A row has wrapped when one of its items sits wholly below or above the first.
  for (const row of document.querySelectorAll('.krow, .navrow, .lrow, .plate, .ctlwrap, .lower, .upper, .left, .controls')) {
    const items = [...row.children].filter((c) => c.getClientRects().length).map((c) => c.getBoundingClientRect());
    if (items.some((c) => c.top >= items[0].bottom - 1 || c.bottom <= items[0].top + 1)) problems.push(`row wraps: ${row.className}`);
  }
  for (const box of document.querySelectorAll('.panel, .controls, .upper > *, .lower > *')) {
    // Two pixels of slack: a 58 px dial holder overhangs its 56 px knob by design.
    if (box.getClientRects().length && box.scrollWidth > box.clientWidth + 2) problems.push(`content overflows: ${box.className || box.id}`);
  }
  for (const [id, rows] of [['bgrid', 2], ['pgrid', 1], ['mgrid', 1]]) {
    if (tops([...document.getElementById(id).children].map((c) => c.getBoundingClientRect())).size !== rows) problems.push(`${id} is not ${rows} row(s)`);
  }
  return {
    left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
    layoutWidth: stage.offsetWidth, layoutHeight: stage.offsetHeight,
    whiteKeys: document.querySelectorAll('#keys .wk').length, problems,
  };
});

describe('fitting the panel to the window', () => {
  it('keeps the whole panel visible, proportional and centred, with nothing wrapping, at any size', async () => {
    const SIZES = [[700, 465], [1000, 700], [1240, 824], [1600, 900], [1000, 1400], [2400, 900], [2400, 1594]];
    await withPanel(ctx, { state: makeState({ presetIdx: 81, values: { arpOn: 1 }, edited: true }) }, async (p) => {
      const designHeight = (await layout(p)).layoutHeight;
      for (const [vw, vh] of SIZES) {
        await resize(p, vw, vh);
        for (const pg of ['#pgSynth', '#pgEq', '#pgLive']) {
          await p.click(pg);
          const at = `${vw}x${vh} ${pg}`;
          const l = await layout(p);
          assert.deepEqual(l.problems, [], at);
          assert.equal(l.layoutWidth, 1240, `${at}: the stage is 1240 px wide with its padding`);
          assert.equal(l.layoutHeight, designHeight, `${at}: the page choice does not change the panel height`);
          assert.ok(l.left >= -0.5 && l.top >= -0.5 && l.right <= vw + 0.5 && l.bottom <= vh + 0.5, `${at}: inside the window ${JSON.stringify(l)}`);
          assert.ok(Math.abs(Math.max(l.width / vw, l.height / vh) - 1) < 0.002, `${at}: fills the window's width or height`);
          assert.ok(Math.abs(l.height / l.width - designHeight / 1240) < 0.001, `${at}: proportional`);
          assert.ok(Math.abs(l.left - (vw - l.right)) <= 1 && Math.abs(l.top - (vh - l.bottom)) <= 1, `${at}: centred`);
          assert.equal(l.whiteKeys, 36, `${at}: the keyboard keeps five octaves`);
        }
      }
      assert.ok(Math.abs(designHeight - 824) <= 8, `the panel's design height ${designHeight} suits the editor's 1240 x 824`);
    });
  });
});

describe('screenshots', () => {
  const slots = [{ name: 'Sunday Pad', bank: 9 }, null, { name: 'Split Bass', bank: 18 }, { name: 'Arp Live', bank: 10 }, null, null, null, null, null, null];
  const state = makeState({
    presetIdx: presetIndex('Arp 86'),
    values: {
      cutoff: 900, res: 0.3, env: 0.4, fa: 0.001, fd: 0.25, a: 0.002, d: 0.4, s: 0.5, r: 0.2, rate: 2.2, lfilt: 0.15, vib: 6,
      drive: 0.06, chorus: 1, delay: 0.2, reverb: 0.3, glide: 0.05, vol: 0.8,
      arpOn: 1, arpMode: 2, arpRate: 3, arpOct: 3, arpGate: 0.6,
      eqOn: 1, eqLowF: 120, eqLowG: 4, eqLmF: 350, eqLmG: -3, eqHmF: 3200, eqHmG: 2.5, eqHiF: 9000, eqHiG: 5,
      layerMode: 2, splitNote: 55, bVol: 0.9, bOct: -1, atAmt: 0.6, pcOn: 1,
    },
    edited: true,
    bIdx: presetIndex('Round Analog Bass'),
    bName: 'Round Analog Bass',
    midiMap: [{ cc: 71, id: 'res' }, { cc: 74, id: 'cutoff' }],
    mod: 0.35,
    slots,
  });
  const scope = Array.from({ length: 350 }, (_, i) => {
    const ph = (i / 350) * 4.5 * 2 * Math.PI;
    return Math.round((0.55 * Math.sin(ph) + 0.18 * Math.sin(2 * ph + 0.6) + 0.08 * Math.sin(3 * ph + 1.1)) * 1000) / 1000;
  });
  const pngSize = (file) => { const b = readFileSync(file); return [b.readUInt32BE(16), b.readUInt32BE(20)]; };

  it('saves the synth, EQ and live pages at 1240 x 824 for review', async () => {
    await withPanel(ctx, { state }, async (p) => {
      await p.dispatch('scope', scope);
      await p.dispatch('keys', [43, 67, 71, 74]);
      for (const [btn, name] of [['#pgSynth', 'panel-synth.png'], ['#pgEq', 'panel-eq.png'], ['#pgLive', 'panel-live.png']]) {
        await p.click(btn);
        await p.page.mouse.move(0, 0);
        const file = saveArtifact(name);
        await p.page.screenshot({ path: file, animations: 'disabled' });
        assert.deepEqual(pngSize(file), [1240, 824], name);
      }
    });
  });
});
