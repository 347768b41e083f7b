// What the page restates of the instrument, held against the shipped code's own numbers (written at
// build time by tests/page/PageFacts.cpp): the EQ curve against the engine's equaliser sections, the
// arpeggiator's labels against its ranges and step lengths, preset numbers against the library's.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FACTS, makeInit } from './fixtures.mjs';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

const range = (id) => {
  const k = makeInit().knobs.find((e) => e.id === id);
  return k.max - k.min + 1;
};

describe('the page against the shipped code', () => {
  it('draws the EQ curve the engine\'s equaliser gives, at every point and for every band setting', async () => {
    assert.ok(FACTS.eqResponse.length >= 10 && FACTS.eqResponse.every((c) => c.points.length === 161));
    await withPanel(ctx, {}, async (p) => {
      const curves = await p.page.evaluate((cases) => cases.map((c) => c.points.map(([f]) => eq.responseDb(c.settings, f))),
        FACTS.eqResponse);
      FACTS.eqResponse.forEach(({ settings, points }, k) => {
        points.forEach(([f, engineDb], i) => {
          // Both evaluate the same double-precision sections: they agree to rounding.
          assert.ok(Math.abs(curves[k][i] - engineDb) <= 1e-9,
            `${JSON.stringify(settings)} at ${f.toFixed(1)} Hz: page ${curves[k][i]} dB, engine ${engineDb} dB`);
        });
      });
    });
  });

  it('names every arpeggiator mode and rate the engine has, each rate by its step length', async () => {
    await withPanel(ctx, {}, async (p) => {
      const { modes, rates } = await p.page.evaluate(() => ({ modes: arp.MODES, rates: arp.RATES }));
      assert.equal(modes.length, range('arpMode'));
      assert.equal(rates.length, range('arpRate'));
      assert.equal(rates.length, FACTS.arpStepQuarters.length);
      rates.forEach((label, i) => {
        // "1/8T": an eighth-note triplet, 4 / 8 × 2 / 3 of a quarter note.
        const [, n, triplet] = label.match(/^1\/(\d+)(T?)$/);
        const quarters = (4 / Number(n)) * (triplet ? 2 / 3 : 1);
        assert.ok(Math.abs(quarters - FACTS.arpStepQuarters[i]) < 1e-12, `${label}: ${quarters} quarters, engine ${FACTS.arpStepQuarters[i]}`);
      });
    });
  });

  it('numbers the patch caps as the library numbers its presets', async () => {
    await withPanel(ctx, {}, async (p) => {
      const caps = [];
      for (let bank = 0; bank < makeInit().banks.length; bank++) {
        await p.click(`#bgrid .pbtn:nth-child(${bank + 1})`);
        caps.push(...await p.page.locator('#pgrid .cl').allTextContents());
      }
      assert.deepEqual(caps, FACTS.presetNumbers);
    });
  });
});
