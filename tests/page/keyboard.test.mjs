// Playing: the on-screen keyboard (range, velocity, glissando, several pointers, sounding keys) and
// the computer keyboard (note map, octave limits, key-up after an octave change, blur).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

const key = (n) => `#keys [data-n="${n}"]`;
const lit = (p) => p.page.locator('#keys .on').evaluateAll((els) => els.map((e) => Number(e.dataset.n)).sort((a, b) => a - b));
const notes = (cmds) => cmds.map((c) => (c.t === 'noteOn' ? `+${c.n}` : c.t === 'noteOff' ? `-${c.n}` : c.t));
/** A point on key n: fx across its width, fy down its height (0 = back edge, 1 = front edge). */
async function on(p, n, fx, fy) {
  const b = await p.page.locator(key(n)).boundingBox();
  return { x: b.x + b.width * fx, y: b.y + b.height * fy, b };
}

describe('on-screen keyboard', () => {
  it('shows octaves by its layout width and keeps its range inside notes 24..108', async () => {
    // [keyboard width px, octaves]
    const WIDTHS = [[900, 5], [841, 5], [840, 4], [700, 4], [621, 4], [620, 3], [421, 3], [420, 2]];
    await withPanel(ctx, {}, async (p) => {
      assert.equal(await p.page.locator('#keys .wk').count(), 36, 'five octaves and the top C at the design width');
      assert.equal(await p.text('#octLbl'), 'C1–C6');
      for (const [w, oct] of WIDTHS) {
        await p.page.evaluate((px) => { const k = document.getElementById('keys'); k.style.width = px + 'px'; k.style.alignSelf = 'flex-start'; }, w);
        await p.page.waitForFunction((n) => document.querySelectorAll('#keys .wk').length === n, 7 * oct + 1, { timeout: 5000 });
        assert.equal(await p.page.locator('#keys .bk').count(), 5 * oct, `${w} px`);
        assert.equal(await p.text('#octLbl'), `C1–C${1 + oct}`);
      }
      await p.page.evaluate(() => { document.getElementById('keys').style.width = '700px'; });
      await p.page.waitForFunction(() => document.querySelectorAll('#keys .wk').length === 29);
      const RANGE = [['#octUp', 'C2–C6'], ['#octUp', 'C3–C7'], ['#octUp', 'C3–C7'], ['#octDn', 'C2–C6'],
        ['#octDn', 'C1–C5'], ['#octDn', 'C0–C4'], ['#octDn', 'C0–C4']];
      for (const [btn, want] of RANGE) {
        await p.click(btn);
        assert.equal(await p.text('#octLbl'), want);
      }
      assert.deepEqual(await p.page.locator('#keys .kn').evaluateAll((els) => els.map((e) => e.textContent)), ['C0', 'C1', 'C2', 'C3', 'C4']);
    });
  });

  it('places each black key across the edge of the white key below it', async () => {
    await withPanel(ctx, {}, async (p) => {
      const keys = await p.page.locator('#keys > div').evaluateAll((els) => els.map((e) => {
        const r = e.getBoundingClientRect();
        return { n: Number(e.dataset.n), black: e.classList.contains('bk'), left: r.left, right: r.right, width: r.width, height: r.height };
      }));
      const white = new Map(keys.filter((k) => !k.black).map((k) => [k.n, k]));
      const whiteWidth = white.get(60).width;
      const kbHeight = white.get(60).height;
      for (const k of keys.filter((k) => k.black)) {
        const below = white.get(k.n - 1);
        assert.ok(Math.abs((k.left + k.right) / 2 - below.right) < 1, `black key ${k.n} centred on the edge`);
        assert.ok(Math.abs(k.width - 0.62 * whiteWidth) < 1, `black key ${k.n} width`);
        assert.ok(Math.abs(k.height - 0.6 * kbHeight) < 1, `black key ${k.n} height`);
      }
    });
  });

  it('plays softer near the back of a key and full at its front edge', async () => {
    // [note, fraction across, fraction down, velocity]
    const CASES = [[60, 0.15, 0, 0.35], [60, 0.15, 0.5, 0.675], [60, 0.5, 1, 1], [61, 0.5, 0, 0.35], [61, 0.5, 1, 1], [64, 0.9, 0.25, 0.5125]];
    await withPanel(ctx, {}, async (p) => {
      for (const [n, fx, fy, want] of CASES) {
        // Half a pixel inside the key's edges.
        const { x, b } = await on(p, n, fx, 0);
        const y = b.y + Math.min(Math.max(b.height * fy, 0.5), b.height - 0.5);
        await p.clearCmds();
        await p.page.mouse.click(x, y);
        const [down, up] = await p.cmds();
        assert.equal(down.t, 'noteOn');
        assert.equal(down.n, n);
        assert.ok(Math.abs(down.v - want) < 0.01, `note ${n} at ${fy}: velocity ${down.v}, want ${want}`);
        assert.deepEqual(up, { t: 'noteOff', n });
      }
    });
  });

  it('a drag across keys plays a glissando, keeps the last note off the keys, and lifts it on release', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.clearCmds();
      const m = p.page.mouse;
      const at = async (n) => on(p, n, 0.5, 0.85);
      const a = await at(60), b = await at(62), c = await at(64);
      await m.move(a.x, a.y);
      await m.down();
      await m.move(b.x, b.y, { steps: 4 });
      await m.move(c.x, c.y, { steps: 4 });
      await m.move(c.x, c.b.y - 40, { steps: 3 });
      assert.deepEqual(notes(await p.cmds()), ['+60', '-60', '+62', '-62', '+64']);
      assert.deepEqual(await lit(p), [64]);
      await m.up();
      assert.deepEqual(notes(await p.cmds()), ['+60', '-60', '+62', '-62', '+64', '-64']);
      assert.deepEqual(await lit(p), []);
    });
  });

  it('several fingers play independently', async () => {
    await withPanel(ctx, {}, async (p) => {
      const cdp = await ctx.newCDPSession(p.page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
      const pt = async (n, id) => { const { x, y } = await on(p, n, 0.5, 0.85); return { x, y, id }; };
      const a = await pt(60, 1), b = await pt(67, 2), b2 = await pt(69, 2);
      await p.clearCmds();
      await touch('touchStart', [a]);
      await touch('touchStart', [a, b]);
      await touch('touchMove', [a, b2]);
      assert.deepEqual(notes(await p.cmds()), ['+60', '+67', '-67', '+69']);
      assert.deepEqual(await lit(p), [60, 69]);
      await touch('touchEnd', [a]);
      assert.deepEqual(notes(await p.cmds()).slice(4), ['-60']);
      assert.deepEqual(await lit(p), [69]);
      await touch('touchEnd', []);
      assert.deepEqual(notes(await p.cmds()).slice(4), ['-60', '-69']);
      await cdp.detach();
    });
  });

  it('the "keys" event is the truth about sounding keys, also for keys pressed here', async () => {
    await withPanel(ctx, {}, async (p) => {
      const { x, y } = await on(p, 64, 0.5, 0.85);
      await p.page.mouse.move(x, y);
      await p.page.mouse.down();
      assert.deepEqual(await lit(p), [64]);
      await p.dispatch('keys', []);
      assert.deepEqual(await lit(p), [], 'a panel press the processor does not report is unmarked');
      await p.page.mouse.up();
      const STEPS = [
        [() => p.dispatch('keys', [60, 67]), [60, 67]],
        [() => p.dispatch('keys', [67]), [67]],
        [() => p.dispatch('keys', [30, 100]), []],
        [() => p.click('#octUp'), [100]],
        [() => p.click('#octDn'), []],
        [() => p.click('#octDn'), [30]],
      ];
      for (const [i, [step, want]] of STEPS.entries()) {
        await step();
        assert.deepEqual(await lit(p), want, `step ${i}`);
      }
    });
  });
});

describe('computer keyboard', () => {
  // Back to octave 4 whatever the page's octave is: down to 1, then up three.
  const resetOctave = async (p) => {
    for (const k of 'zzzzzzxxx') await p.page.keyboard.press(k);
  };

  it('maps keys to notes from C of the chosen octave, within octaves 1..7', async () => {
    // [keys pressed, notes started, message]
    const CASES = [
      ['a', [60], null], [';', [76], null], ['wk', [61, 72], null], ['xxxa', [96], 'OCTAVE 7'],
      ['xxxxa', [96], 'OCTAVE 7'], ['zzzza', [24], 'OCTAVE 1'], ['zp', [63], 'OCTAVE 3'],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [keys, want, msg] of CASES) {
        await resetOctave(p);
        await p.clearCmds();
        for (const k of keys) await p.page.keyboard.press(k);
        const ons = (await p.cmds('noteOn'));
        assert.deepEqual(ons.map((c) => c.n), want, keys);
        assert.ok(ons.every((c) => c.v === 0.8));
        assert.equal((await p.cmds('noteOff')).length, want.length);
        if (msg) assert.equal(await p.text('#l2'), msg);
      }
    });
  });

  it('a held key lifts the note it started, after an octave change or with Shift pressed meanwhile', async () => {
    await withPanel(ctx, {}, async (p) => {
      const kb = p.page.keyboard;
      await p.clearCmds();
      await kb.down('a');
      await kb.press('z');
      await kb.up('a');
      await kb.down('KeyA');
      await kb.down('Shift');
      await kb.up('KeyA');
      await kb.up('Shift');
      assert.deepEqual(notes(await p.cmds()), ['+60', '-60', '+48', '-48']);
    });
  });

  it('ignores auto-repeat and modified keys; losing focus lifts every held key', async () => {
    await withPanel(ctx, {}, async (p) => {
      const kb = p.page.keyboard;
      await p.clearCmds();
      for (const combo of ['Control+a', 'Alt+s', 'Meta+d']) await kb.press(combo);
      await kb.down('a');
      await kb.down('a');
      await kb.down('a');
      await kb.down('d');
      assert.deepEqual(notes(await p.cmds()), ['+60', '+64']);
      await p.page.evaluate(() => window.dispatchEvent(new Event('blur')));
      assert.deepEqual(notes(await p.cmds()).slice(2).sort(), ['-60', '-64']);
      await kb.up('a');
      await kb.up('d');
      assert.equal((await p.cmds()).length, 4, 'nothing more on the late key-ups');
    });
  });
});
