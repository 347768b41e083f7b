// Knobs: drags with their gesture brackets, wheel steps, keys, double click and value formatting.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeState } from './fixtures.mjs';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

// Tall enough that a 700 px drag stays inside the window at scale 1.
const TALL = { width: 1240, height: 1700 };
const dial = (id) => `.dial[data-id="${id}"]`;
const near = (actual, want, tol, what) => assert.ok(Math.abs(actual - want) <= tol, `${what}: ${actual} is not within ${tol} of ${want}`);
const logValue = (lo, hi, n) => lo * Math.pow(hi / lo, n);
const logPos = (lo, hi, v) => Math.log(v / lo) / Math.log(hi / lo);

describe('dragging', () => {
  const CASES = [
    { name: '170 px up take Cutoff from its minimum to its maximum', id: 'cutoff', from: 30, dy: -170, want: 16000, tol: 1e-6 * 16000 },
    { name: '170 px up with Shift move Reso a quarter of its range', id: 'res', from: 0, dy: -170, shift: true, want: 170 / 700, tol: 1e-6 },
    { name: '700 px up with Shift cover the whole range', id: 'res', from: 0, dy: -700, shift: true, want: 1, tol: 1e-9 },
    { name: '85 px down from the top put a log knob at its geometric middle', id: 'cutoff', from: 16000, dy: 85, want: Math.sqrt(30 * 16000), tol: 0.01 },
    { name: 'dragging past the end stops there', id: 'reverb', from: 0.9, dy: -100, want: 1, tol: 1e-9 },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      await withPanel(ctx, { viewport: TALL, state: makeState({ values: { [c.id]: c.from } }) }, async (p) => {
        await p.clearCmds();
        await p.dragY(dial(c.id), c.dy, { steps: 17, shift: c.shift });
        const cmds = await p.cmds();
        assert.deepEqual(cmds[0], { t: 'gesture', id: c.id, on: true });
        assert.deepEqual(cmds.at(-1), { t: 'gesture', id: c.id, on: false });
        const inner = cmds.slice(1, -1);
        assert.ok(inner.length >= 17 && inner.every((m) => m.t === 'param' && m.id === c.id), JSON.stringify(inner));
        near(inner.at(-1).value, c.want, c.tol, 'last value');
        const mono = inner.every((m, i) => i === 0 || Math.sign(m.value - inner[i - 1].value) !== Math.sign(c.dy));
        assert.ok(mono, 'moving up raises, moving down lowers');
      });
    });
  }

  it('pressing Shift in mid-drag continues from where the knob is', async () => {
    await withPanel(ctx, { viewport: TALL, state: makeState({ values: { res: 0 } }) }, async (p) => {
      const { x, y } = await p.centre(dial('res'));
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      await p.page.mouse.move(x, y - 85, { steps: 5 });
      await p.page.keyboard.down('Shift');
      await p.page.mouse.move(x, y - 85 - 70, { steps: 5 });
      await p.page.keyboard.up('Shift');
      await p.page.mouse.move(x, y - 85 - 70 - 17, { steps: 2 });
      await p.page.mouse.up();
      const values = (await p.cmds('param')).map((m) => m.value);
      // Moving up only ever raises the value, by at most one coarse step (17 px) per move.
      for (let i = 1; i < values.length; i++) {
        const step = values[i] - values[i - 1];
        assert.ok(step >= 0 && step <= 0.1 + 1e-9, `no jump at move ${i}: ${values}`);
      }
      near(values.at(-1), 0.5 + 0.1 + 0.1, 1e-9, 'coarse, then fine, then coarse');
    });
  });

  it('a knob being dragged ignores incoming states; others follow them', async () => {
    await withPanel(ctx, { viewport: TALL, state: makeState({ values: { cutoff: 30 } }) }, async (p) => {
      const { x, y } = await p.centre(dial('cutoff'));
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      await p.page.mouse.move(x, y - 85, { steps: 5 });
      const dragged = Number(await p.attr(dial('cutoff'), 'aria-valuenow'));
      near(dragged, Math.sqrt(30 * 16000), 0.01, 'dragged value');
      await p.dispatch('state', makeState({ values: { cutoff: 5000, res: 0.9 } }));
      assert.equal(Number(await p.attr(dial('cutoff'), 'aria-valuenow')), dragged);
      assert.equal(Number(await p.attr(dial('res'), 'aria-valuenow')), 0.9);
      await p.page.mouse.up();
      await p.dispatch('state', makeState({ values: { cutoff: 5000 } }));
      assert.equal(Number(await p.attr(dial('cutoff'), 'aria-valuenow')), 5000);
    });
  });
});

describe('wheel and keys', () => {
  it('a wheel step moves the position by 0.0012 per unit of delta, without gestures', async () => {
    await withPanel(ctx, {}, async (p) => {
      for (const [delta, dn] of [[100, -0.12], [-50, 0.06]]) {
        await p.dispatch('state', makeState({ values: { cutoff: 2000 } }));
        await p.clearCmds();
        const { x, y } = await p.centre(dial('cutoff'));
        await p.page.mouse.move(x, y);
        await p.page.mouse.wheel(0, delta);
        await p.page.waitForFunction(() => window.__sent.length > 0);
        const cmds = await p.cmds();
        assert.equal(cmds.length, 1, JSON.stringify(cmds));
        assert.equal(cmds[0].t, 'param');
        near(cmds[0].value, logValue(30, 16000, logPos(30, 16000, 2000) + dn), 1e-6, `delta ${delta}`);
      }
    });
  });

  it('arrow and page keys step a focused knob by 2 % and 10 % of its range', async () => {
    const KEYS = [['ArrowUp', 0.17], ['ArrowRight', 0.17], ['ArrowDown', 0.13], ['ArrowLeft', 0.13], ['PageUp', 0.25], ['PageDown', 0.05]];
    await withPanel(ctx, {}, async (p) => {
      for (const [key, want] of KEYS) {
        await p.dispatch('state', makeState({ values: { res: 0.15 } }));
        await p.page.focus(dial('res'));
        await p.clearCmds();
        await p.page.keyboard.press(key);
        const cmds = await p.cmds();
        assert.equal(cmds.length, 1, `${key}: ${JSON.stringify(cmds)}`);
        near(cmds[0].value, want, 1e-9, key);
      }
      await p.clearCmds();
      await p.page.keyboard.press('a');
      assert.deepEqual(await p.cmds(), [{ t: 'noteOn', n: 60, v: 0.8 }, { t: 'noteOff', n: 60 }], 'note keys still play');
    });
  });
});

describe('double click and formatting', () => {
  // [knob id, page, stored value (none: the knob default applies), expected display line]
  const CASES = [
    ['cutoff', 'synth', 800, 'CUTOFF  800 Hz'],
    ['cutoff', 'synth', 2000, 'CUTOFF  2.00 kHz'],
    ['res', 'synth', 0.15, 'RESO  15%'],
    ['fa', 'synth', 0.5, 'F.ATK  500 ms'],
    ['r', 'synth', 2.5, 'RELEASE  2.50 s'],
    ['rate', 'synth', 0.5, 'RATE  0.50 Hz'],
    ['lpitch', 'synth', 250, '→ PITCH  250 cents'],
    ['vib', 'synth', 12.4, 'VIBRATO  12 cents'],
    ['glide', 'synth', 0, 'GLIDE  0 ms'],
    ['vol', 'synth', 0.72, 'VOLUME  72%'],
    ['eqLowG', 'eq', 3, 'GAIN  +3.0 dB'],
    ['eqLmG', 'eq', -6, 'GAIN  -6.0 dB'],
    ['eqHmG', 'eq', 0.04, 'GAIN  0.0 dB'],
    ['eqHiF', 'eq', 12000, 'FREQ  12.00 kHz'],
    ['bVol', 'live', undefined, 'VOL B  80%'],
    ['atAmt', 'live', undefined, 'TOUCH  60%'],
  ];
  const PAGE = { synth: '#pgSynth', eq: '#pgEq', live: '#pgLive' };

  it('returns a knob to the sound\'s stored value, or to its default without one, and shows it formatted', async () => {
    await withPanel(ctx, {}, async (p) => {
      for (const [id, pg, stored, line] of CASES) {
        const base = stored === undefined ? {} : { [id]: stored };
        await p.dispatch('state', makeState({ values: { [id]: id === 'vol' ? 0.3 : 0.5 }, base }));
        await p.click(PAGE[pg]);
        await p.clearCmds();
        await p.page.dblclick(dial(id));
        const params = await p.cmds('param');
        assert.equal(params.length, 1, `${id}: one value`);
        const want = stored === undefined ? Math.fround({ bVol: 0.8, atAmt: 0.6 }[id]) : stored;
        near(params[0].value, want, Math.abs(want) * 1e-9 + 1e-12, id);
        assert.equal(await p.text('#l2'), line, id);
      }
    });
  });
});
