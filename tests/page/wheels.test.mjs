// Pitch-bend and modulation wheels, and the oscilloscope trace.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeState } from './fixtures.mjs';
import { launchBrowser, traceRows, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

const values = async (p, t) => (await p.cmds(t)).map((c) => Math.round(c.v * 1000) / 1000);
/** The wheel's mark centre below the wheel's top, and the roller's stripe offset, in px. */
const wheelLook = (p, id) => p.page.evaluate((i) => {
  const w = document.getElementById(i);
  const m = w.querySelector('.mark').getBoundingClientRect();
  return [Math.round((m.top + m.height / 2 - w.getBoundingClientRect().top) * 10) / 10,
    parseFloat(getComputedStyle(w.querySelector('.roll')).backgroundPositionY)];
}, id);

describe('wheels', () => {
  it('a drag moves the value 1 per 50 px up; the bend wheel springs back to 0 on release', async () => {
    // [wheel, drag px (negative = up), values sent during the drag, values sent on release]
    const CASES = [
      ['bend', -25, [0.1, 0.2, 0.3, 0.4, 0.5], [0]],
      ['bend', -100, [0.4, 0.8, 1], [0]],
      ['bend', 50, [-0.2, -0.4, -0.6, -0.8, -1], [0]],
      ['mod', -25, [0.1, 0.2, 0.3, 0.4, 0.5], []],
      ['mod', 40, [], []],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [id, dy, during, release] of CASES) {
        await p.dispatch('state', makeState({ mod: 0 }));
        await p.clearCmds();
        const { x, y } = await p.centre(`#${id}`);
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.page.mouse.move(x, y + dy, { steps: 5 });
        assert.deepEqual(await values(p, id), during, `${id} ${dy}`);
        await p.page.mouse.up();
        assert.deepEqual((await values(p, id)).slice(during.length), release, `${id} release`);
        assert.equal((await p.cmds()).length, during.length + release.length, 'only wheel commands');
      }
    });
  });

  it('arrow keys step a focused wheel by 0.1; releasing an arrow re-centres the bend wheel', async () => {
    await withPanel(ctx, {}, async (p) => {
      const kb = p.page.keyboard;
      await p.page.focus('#bend');
      await p.clearCmds();
      await kb.down('ArrowUp');
      await kb.up('ArrowUp');
      await kb.down('ArrowDown');
      await kb.down('ArrowDown');
      await kb.up('ArrowDown');
      assert.deepEqual(await values(p, 'bend'), [0.1, 0, -0.1, -0.2, 0]);
      await p.page.focus('#mod');
      for (const k of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown']) await kb.press(k);
      assert.deepEqual(await values(p, 'mod'), [0.1, 0.2, 0.3, 0.2]);
      assert.equal((await p.cmds()).length, 9, 'arrows on a wheel move nothing else');
    });
  });

  it('draws the mark and stripes by value, and follows the state\'s mod without sending', async () => {
    await withPanel(ctx, {}, async (p) => {
      assert.deepEqual(await wheelLook(p, 'bend'), [59, 0]);
      assert.deepEqual(await wheelLook(p, 'mod'), [59 + 45, 0]);
      await p.clearCmds();
      for (const [mod, mark, off] of [[1, 59 - 45, -40], [0.5, 59, -20], [0.25, 59 + 22.5, -10]]) {
        await p.dispatch('state', makeState({ mod }));
        assert.deepEqual(await wheelLook(p, 'mod'), [mark, off], `mod ${mod}`);
        assert.equal(await p.attr('#mod', 'aria-valuenow'), String(mod));
      }
      await p.dispatch('state', makeState({ mod: 'x' }));
      assert.equal(await p.attr('#mod', 'aria-valuenow'), '0.25', 'a state without a numeric mod leaves the wheel');
      assert.deepEqual(await p.cmds(), []);
      const { x, y } = await p.centre('#bend');
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      await p.page.mouse.move(x, y - 25, { steps: 5 });
      assert.deepEqual(await wheelLook(p, 'bend'), [59 - 22.5, -20]);
      await p.page.mouse.up();
      assert.deepEqual(await wheelLook(p, 'bend'), [59, 0]);
    });
  });
});

describe('oscilloscope', () => {
  const traceAt = (p, fractions) => traceRows(p.page, 'scope', (w) => fractions.map((f) => Math.round(f * (w - 1))));
  const COLS = [0.02, 0.1, 0.23, 0.37, 0.5, 0.61, 0.77, 0.9, 0.98];

  it('draws the samples across the width, ±1 filling 90 % of the height, clamped beyond', async () => {
    const sine = Array.from({ length: 350 }, (_, i) => 0.8 * Math.sin(2 * Math.PI * 3 * i / 349));
    // [name, samples, expected sample value at fraction f of the width]
    const CASES = [
      ['a flat trace before any data', null, () => 0],
      ['a sine', sine, (f) => 0.8 * Math.sin(2 * Math.PI * 3 * f)],
      ['samples beyond full scale', Array(350).fill(2), () => 1],
      ['negative full scale', Array(350).fill(-1), () => -1],
      ['an empty array', [], () => 0],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [name, data, sample] of CASES) {
        if (data) await p.dispatch('scope', data);
        const { w, h, rows } = await traceAt(p, COLS);
        rows.forEach((row, k) => {
          // Point i of N is at x = i / (N - 1) * w; a column at fraction f of w - 1 lies almost there.
          const f = Math.round(COLS[k] * (w - 1)) / w;
          const want = h / 2 - sample(f) * h * 0.45;
          assert.ok(row !== null && Math.abs(row - want) <= 1, `${name}: column ${COLS[k]} at row ${row}, want ${want.toFixed(1)}`);
        });
      }
    });
  });

  it('sizes its canvas to its on-screen size when the window changes', async () => {
    await withPanel(ctx, {}, async (p) => {
      const size = () => p.page.evaluate(() => {
        const cv = document.getElementById('scope');
        const r = cv.getBoundingClientRect();
        return [cv.width, cv.height, Math.round(r.width), Math.round(r.height)];
      });
      const [w, h, rw, rh] = await size();
      assert.deepEqual([w, h], [rw, rh]);
      assert.equal(h, 44);
      await p.page.setViewportSize({ width: 700, height: 465 });
      await p.page.waitForFunction((old) => document.getElementById('scope').width !== old, w);
      const [w2, h2, rw2, rh2] = await size();
      assert.deepEqual([w2, h2], [rw2, rh2]);
      assert.ok(w2 < w * 0.6);
    });
  });
});
