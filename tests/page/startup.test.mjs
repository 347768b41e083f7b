// Loading the panel: the handshake, the texts before "init", building from "init", accessibility.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeInit, makeState } from './fixtures.mjs';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

const count = (p, sel) => p.page.locator(sel).count();
const visible = (p, id) => p.page.evaluate((i) => !document.getElementById(i).hidden && document.getElementById(i).offsetParent !== null, id);

describe('handshake', () => {
  it('listens for every native event before it says "ready", and says it once', async () => {
    await withPanel(ctx, { init: null, state: null }, async (p) => {
      const order = await p.page.evaluate(() => window.__order);
      const ready = order.indexOf('emit:cmd:ready');
      for (const id of ['init', 'state', 'keys', 'scope']) {
        const at = order.indexOf(`listen:${id}`);
        assert.ok(at >= 0 && at < ready, `listens for "${id}" before ready (${order.join(', ')})`);
      }
      assert.deepEqual(await p.cmds(), [{ t: 'ready' }]);
    });
  });

  it('says "drawn" once, when its fonts are in and the first state is on the panel', async () => {
    await withPanel(ctx, { init: null, state: null }, async (p) => {
      const frames = () => p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await p.dispatch('init', makeInit());
      await frames();
      assert.deepEqual(await p.cmds('drawn'), [], 'nothing to show before the sound');
      await p.dispatch('state', makeState());
      await p.page.waitForFunction(() => window.__sent.some((e) => e.payload.t === 'drawn'));
      const fonts = await p.page.evaluate(() => ['VT323', 'Michroma', "'Barlow Semi Condensed'"]
        .every((f) => document.fonts.check(`30px ${f}`)));
      assert.equal(fonts, true, 'every face is loaded by then');
      assert.equal(await p.text('#lname'), makeState().cur.name.toUpperCase());
      await p.dispatch('state', makeState({ presetIdx: 81 }));
      await frames();
      assert.deepEqual(await p.cmds('drawn'), [{ t: 'drawn' }], 'said once');
    });
  });

  it('shows the load-time texts with empty grids and knob boxes until "init"', async () => {
    await withPanel(ctx, { init: null, state: null }, async (p) => {
      const texts = {
        '#lnum': '11', '#lname': 'ALVERIQ', '#l2': 'loading…', '#l3a': 'POLY', '#l3b': 'ARP OFF', '#octLbl': 'C1–C6',
        '#splitLcd': 'C3', '#bLcd': '—', '#learnLcd': 'NO CONTROLS', '#bOct': 'Oct 0',
        '#arpMode': 'Up', '#arpRate': '1/16', '#arpOct': '1 Oct', '#arpGate': 'Gate 60%',
      };
      for (const [sel, want] of Object.entries(texts)) assert.equal(await p.text(sel), want, sel);
      for (const sel of ['#bgrid > *', '#pgrid > *', '#mgrid > *', '.knob']) assert.equal(await count(p, sel), 0, sel);
      assert.equal(await visible(p, 'controls'), true);
      assert.equal(await visible(p, 'eqpage'), false);
      assert.equal(await visible(p, 'livepage'), false);
      assert.equal(await p.attr('#pgSynth', 'aria-pressed'), 'true');
    });
  });

  it('without a backend says to open it in a host and still lays out the whole panel', async () => {
    await withPanel(ctx, { backend: false }, async (p) => {
      assert.equal(await p.text('#l2'), 'OPEN IT IN YOUR DAW');
      assert.equal(await count(p, '#keys .wk'), 36);
      await p.click('#save');
      await p.click('#next');
      await p.page.keyboard.press('a');
      assert.equal(await p.text('#l2'), 'SAVE: TAP M1–M10');
      await p.click('#save');
      assert.equal(await p.text('#l2'), 'OPEN IT IN YOUR DAW');
    });
  });
});

describe('building from "init"', () => {
  const SYNTH = ['Cutoff', 'Reso', 'Env', 'F.Atk', 'F.Dec', 'Attack', 'Decay', 'Sustain', 'Release',
    'Rate', '→ Filter', '→ Pitch', 'Vibrato', 'Drive', 'Chorus', 'Delay', 'Reverb'];
  const labels = (p, sel) => p.page.locator(sel).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
  const headings = (p, sel) => p.page.locator(sel).evaluateAll((els) => els.map((e) => e.textContent));

  it('puts every knob group in its place with its heading, labels, pointer colour and default', async () => {
    await withPanel(ctx, { state: null }, async (p) => {
      assert.deepEqual(await labels(p, '#controls .dial'), SYNTH);
      assert.deepEqual(await headings(p, '#controls .grp-h'), ['Filter · VCF', 'Amplifier · VCA', 'LFO', 'Effects']);
      assert.deepEqual(await labels(p, '#masterKnobs .dial'), ['Glide', 'Volume']);
      assert.deepEqual(await headings(p, '#eqpage .grp-h'), ['Analog EQ', 'Low', 'Lo-Mid', 'Hi-Mid', 'High', 'Curve']);
      assert.deepEqual(await labels(p, '#eqpage .dial'), ['Freq', 'Gain', 'Freq', 'Gain', 'Freq', 'Gain', 'Freq', 'Gain']);
      assert.deepEqual(await headings(p, '#livepage > .grp:last-child .grp-h'), ['Mix']);
      assert.deepEqual(await labels(p, '#livepage .dial'), ['Vol B', 'Touch']);
      const pointers = await p.page.locator('.kcap').evaluateAll((els) => els.map((e) => getComputedStyle(e, '::after').backgroundColor));
      const [red, amber, steel, ivory] = ['rgb(224, 71, 43)', 'rgb(239, 164, 58)', 'rgb(121, 166, 187)', 'rgb(230, 222, 196)'];
      assert.deepEqual(pointers.slice(0, 17), [...Array(5).fill(red), ...Array(4).fill(amber), ...Array(4).fill(steel), ...Array(4).fill(ivory)]);
      assert.equal(await count(p, '.knob .tick'), 29 * 11);
      // The knob table's defaults, in single precision as the processor sends them.
      for (const [id, def] of [['cutoff', 2000], ['vol', 0.72], ['eqHmF', 2500], ['bVol', 0.8]]) {
        assert.equal(Number(await p.attr(`.dial[data-id="${id}"]`, 'aria-valuenow')), Math.fround(def), id);
      }
    });
  });

  it('fills the bank grid, the viewed bank and ten empty memories', async () => {
    await withPanel(ctx, { state: null }, async (p) => {
      assert.equal(await count(p, '#bgrid .pbtn'), 20);
      assert.deepEqual(await headings(p, '#pgrid .nm'), ['Poly Brass 8', 'Silk Strings', 'Chorus Pad 86', 'Jump Stack', 'Analog Bass', 'Lead 82', 'Six Keys', 'Blade Brass']);
      assert.deepEqual(await headings(p, '#mgrid .nm'), Array(10).fill('Empty'));
      assert.deepEqual(await headings(p, '#mgrid .cl'), ['M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7', 'M8', 'M9', 'M10']);
    });
  });

  it('skips a knob the "init" list lacks, and a second "init" rebuilds without duplicates', async () => {
    await withPanel(ctx, { init: makeInit({ without: ['cutoff', 'bVol'] }) }, async (p) => {
      assert.equal(await count(p, '.dial'), 27);
      assert.equal(await count(p, '.dial[data-id="cutoff"]'), 0);
      await p.dispatch('state', makeState({ values: { cutoff: 900 } }));
      await p.dispatch('init', makeInit());
      await p.dispatch('state', makeState());
      assert.equal(await count(p, '.dial'), 29);
      assert.equal(await count(p, '#bgrid .pbtn'), 20);
      assert.equal(await count(p, '#eqpage .grp'), 5);
      assert.equal(await count(p, '#masterKnobs .knob'), 2);
    });
  });
});

describe('accessibility', () => {
  it('names controls and gives tool tips as the panel documents them', async () => {
    const ATTRS = [
      ['#prev', 'aria-label', 'Previous sound'], ['#next', 'aria-label', 'Next sound'],
      ['#panic', 'aria-label', 'Silence all notes'], ['#save', 'aria-label', 'Save the current sound to a memory'],
      ['#arpMode', 'title', 'Arpeggio mode'], ['#arpRate', 'title', 'Division'], ['#arpOct', 'title', 'Octaves'],
      ['#arpGate', 'title', 'Note length'], ['#eqFlat', 'title', 'Reset the gain of all 4 bands'],
      ['#lmOff', 'title', 'One sound across the whole keyboard'], ['#lmLayer', 'title', 'Sounds A and B together'],
      ['#lmSplit', 'title', 'Sound B on the low keys, A on the high keys'],
      ['#splitLearn', 'title', 'Play the key where the keyboard should split'],
      ['#bPrev', 'aria-label', 'Previous sound B'], ['#bNext', 'aria-label', 'Next sound B'],
      ['#bPick', 'title', 'Then tap a sound in the Patch list'], ['#bOct', 'title', 'Sound B octave'],
      ['#pcBtn', 'title', "Change sounds with your keyboard's program buttons"],
      ['#learnBtn', 'title', 'Click a panel knob, then move a knob on your keyboard'],
      ['#learnClear', 'title', 'Remove all learned knobs'],
      ['#bend', 'aria-label', 'Pitch bend'], ['#mod', 'aria-label', 'Modulation'],
      ['#octUp', 'aria-label', 'Octave up'], ['#octDn', 'aria-label', 'Octave down'], ['.power', 'aria-label', 'On'],
      ['.lcd', 'aria-live', 'polite'], ['#scope', 'aria-hidden', 'true'], ['#eqcv', 'aria-hidden', 'true'],
      ['.cheek', 'aria-hidden', 'true'], ['.cheek.r', 'aria-hidden', 'true'],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [sel, name, want] of ATTRS) assert.equal(await p.attr(sel, name), want, `${sel} ${name}`);
      for (const id of ['mono', 'hold', 'save', 'arpOn', 'eqOnBtn', 'pgSynth', 'pgEq', 'pgLive']) {
        assert.match(await p.attr(`#${id}`, 'aria-pressed'), /^(true|false)$/, id);
      }
      const sliders = await p.page.locator('[role="slider"]').evaluateAll((els) => els.map((e) => [e.tabIndex, e.getAttribute('aria-label')]));
      assert.equal(sliders.length, 31, '29 knob dials and two wheels');
      for (const [tab, label] of sliders) assert.ok(tab === 0 && label, `focusable and named: ${label}`);
    });
  });

  it('turns animations off under reduced motion', async () => {
    await withPanel(ctx, {}, async (p) => {
      const blink = () => p.page.evaluate(() => getComputedStyle(document.getElementById('sled')).animationName);
      await p.click('#save');
      assert.equal(await blink(), 'blink');
      await p.page.emulateMedia({ reducedMotion: 'reduce' });
      assert.equal(await blink(), 'none');
    });
  });
});
