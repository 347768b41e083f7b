// The page selector, the EQ page with its response curve, and the live page (layer and split,
// sound B, program change, MIDI learn, transpose and master tune, expression per note).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { FACTS, makeState } from './fixtures.mjs';
import { launchBrowser, traceRows, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

const shown = (p) => p.page.evaluate(() => ['controls', 'eqpage', 'livepage'].filter((id) => {
  const e = document.getElementById(id);
  return !e.hidden && e.getBoundingClientRect().height > 0;
}));
const pressed = (p, ids) => Promise.all(ids.map((id) => p.attr(`#${id}`, 'aria-pressed')));

describe('page selector', () => {
  it('shows exactly one control box and marks its button', async () => {
    const CASES = [['#pgEq', 'eqpage', ['false', 'true', 'false']], ['#pgLive', 'livepage', ['false', 'false', 'true']],
      ['#pgSynth', 'controls', ['true', 'false', 'false']], ['#pgLive', 'livepage', ['false', 'false', 'true']]];
    await withPanel(ctx, {}, async (p) => {
      for (const [btn, box, marks] of CASES) {
        await p.click(btn);
        assert.deepEqual(await shown(p), [box]);
        assert.deepEqual(await pressed(p, ['pgSynth', 'pgEq', 'pgLive']), marks);
      }
    });
  });
});

describe('EQ page', () => {
  const curveRows = (p, freqs) => traceRows(p.page, 'eqcv', (w) => freqs.map((f) => Math.round(Math.log(f / 20) / Math.log(1000) * w)));
  const pixels = (p) => p.page.evaluate(() => {
    const cv = document.getElementById('eqcv');
    return Array.from(cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data).join(',');
  });
  const assertCurve = async (p, points, what) => {
    const { h, rows } = await curveRows(p, points.map(([f]) => f));
    points.forEach(([f, dB], i) => {
      const want = h / 2 - Math.max(-18, Math.min(18, dB)) / 18 * (h / 2 - 6);
      assert.ok(rows[i] !== null && Math.abs(rows[i] - want) <= 1, `${what}: ${f} Hz at row ${rows[i]}, want ${want.toFixed(1)} (${dB} dB)`);
    });
  };

  it('draws the summed band response on a log axis, ±18 dB, clamped', async () => {
    // [values, [frequency, dB the curve shows there]...]; the shelves sit on their plateau well away from the corner.
    const CASES = [
      ['flat', {}, [[40, 0], [1000, 0], [15000, 0]]],
      ['a +15 dB peak at 1 kHz', { eqLmF: 1000, eqLmG: 15 }, [[1000, 15], [40, 0]]],
      ['a -12 dB low shelf at 500 Hz', { eqLowF: 500, eqLowG: -12 }, [[40, -12], [15000, 0]]],
      ['a +15 dB high shelf at 2.5 kHz', { eqHiF: 2500, eqHiG: 15 }, [[15000, 15], [40, 0]]],
      ['a boost beyond 18 dB', { eqLowF: 500, eqLowG: 15, eqLmF: 120, eqLmG: 15 }, [[100, 18]]],
    ];
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgEq');
      for (const [name, values, points] of CASES) {
        await p.dispatch('state', makeState({ values: { eqOn: 1, ...values } }));
        await assertCurve(p, points, name);
      }
      const { w, h } = await curveRows(p, []);
      const box = await p.page.evaluate(() => { const c = document.getElementById('eqcv'); return [c.clientWidth, c.clientHeight]; });
      assert.deepEqual([w, h], box, 'the canvas has its on-screen size');
      assert.equal(h, 70);
    });
  });

  it('computes the curve only while its page is shown', async () => {
    await withPanel(ctx, { state: makeState({ values: { eqOn: 1, eqLmF: 1000, eqLmG: 15 } }) }, async (p) => {
      assert.ok(!(await pixels(p)).split(',').some((v) => v !== '0'), 'nothing drawn before the page opens');
      await p.click('#pgEq');
      await assertCurve(p, [[1000, 15]], 'on opening');
      await p.click('#pgSynth');
      const before = await pixels(p);
      await p.dispatch('state', makeState({ values: { eqOn: 1, eqLmF: 1000, eqLmG: -15 } }));
      assert.equal(await pixels(p), before, 'hidden: not redrawn');
      await p.click('#pgEq');
      await assertCurve(p, [[1000, -15]], 'on reopening');
    });
  });

  it('EQ On toggles eqOn with its LEDs and message; Flat zeroes the four gains only', async () => {
    const gains = { eqLowG: 6, eqLmG: -4, eqHmG: 3, eqHiG: -9 };
    await withPanel(ctx, { state: makeState({ values: { eqOn: 0, eqLowF: 200, ...gains } }) }, async (p) => {
      await p.click('#pgEq');
      const look = async () => [await p.attr('#eqOnBtn', 'aria-pressed'), await p.hasClass('#eqled', 'on'), await p.hasClass('#eqled2', 'on')];
      assert.deepEqual(await look(), ['false', false, false]);
      await p.clearCmds();
      await p.click('#eqOnBtn');
      assert.deepEqual(await look(), ['true', true, true]);
      assert.equal(await p.text('#l2'), 'EQ ON');
      await p.click('#eqOnBtn');
      assert.deepEqual(await look(), ['false', false, false]);
      assert.equal(await p.text('#l2'), 'EQ OFF');
      await p.click('#eqOnBtn');
      await p.click('#eqFlat');
      assert.equal(await p.text('#l2'), 'EQ FLAT');
      assert.deepEqual(await p.cmds(), [
        { t: 'param', id: 'eqOn', value: 1 }, { t: 'param', id: 'eqOn', value: 0 }, { t: 'param', id: 'eqOn', value: 1 },
        ...Object.keys(gains).map((id) => ({ t: 'param', id, value: 0 }))]);
      for (const id of Object.keys(gains)) assert.equal(await p.attr(`.dial[data-id="${id}"]`, 'aria-valuenow'), '0');
      assert.equal(await p.attr('.dial[data-id="eqLowF"]', 'aria-valuenow'), '200');
      await assertCurve(p, [[40, 0], [1000, 0], [15000, 0]], 'after Flat');
      await p.dispatch('state', makeState({ values: { eqOn: 1 } }));
      assert.deepEqual(await look(), ['true', true, true], 'the state drives the LEDs');
    });
  });
});

describe('live page', () => {
  it('layer mode buttons set layerMode and show the mode on the display', async () => {
    // [button, layerMode, message, bottom-right display text, selector LED]
    const CASES = [
      ['lmLayer', 1, 'LAYER: A + B TOGETHER', 'LAYER + WARM PAD', true],
      ['lmSplit', 2, 'SPLIT: B LEFT, A RIGHT', 'SPLIT C3 · WARM PAD', true],
      ['lmOff', 0, 'ONE SOUND ON THE WHOLE KEYBOARD', 'ARP OFF', false],
    ];
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      for (const [btn, mode, msg, l3b, led] of CASES) {
        await p.clearCmds();
        await p.click(`#${btn}`);
        assert.deepEqual(await p.cmds(), [{ t: 'param', id: 'layerMode', value: mode }]);
        assert.equal(await p.text('#l2'), msg);
        assert.equal(await p.text('#l3b'), l3b);
        assert.equal(await p.hasClass('#lvled', 'on'), led);
        assert.deepEqual(await pressed(p, ['lmOff', 'lmLayer', 'lmSplit']), [0, 1, 2].map((m) => String(m === mode)));
        assert.equal(await p.hasClass('#splitLcd', 'dim'), mode !== 2);
        assert.equal(await p.hasClass('#bLcd', 'dim'), mode === 0);
      }
    });
  });

  it('tints the keys below the split point in split mode only, also after an octave change', async () => {
    const zone = (p) => p.page.locator('#keys .zb').evaluateAll((els) => els.map((e) => Number(e.dataset.n)));
    await withPanel(ctx, {}, async (p) => {
      await p.dispatch('state', makeState({ values: { layerMode: 2, splitNote: 41 } }));
      assert.deepEqual((await zone(p)).sort((a, b) => a - b), [36, 37, 38, 39, 40]);
      assert.equal(await p.text('#splitLcd'), 'F1');
      assert.equal(await p.text('#l3b'), 'SPLIT F1 · WARM PAD');
      await p.click('#octDn');
      assert.deepEqual((await zone(p)).sort((a, b) => a - b), [24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40]);
      await p.dispatch('state', makeState({ values: { layerMode: 1, splitNote: 41 } }));
      assert.deepEqual(await zone(p), []);
    });
  });

  it('Learn Split arms and disarms the split learn as the state shows it', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      await p.click('#splitLearn');
      assert.equal(await p.text('#l2'), 'PLAY THE SPLIT KEY');
      await p.dispatch('state', makeState({ splitLearn: true }));
      assert.equal(await p.hasClass('#splitLearn', 'armed'), true);
      await p.click('#splitLearn');
      await p.dispatch('state', makeState({ splitLearn: false, values: { splitNote: 55 } }));
      assert.equal(await p.hasClass('#splitLearn', 'armed'), false);
      assert.equal(await p.text('#splitLcd'), 'G2');
      assert.deepEqual(await p.cmds(), [{ t: 'splitLearn', on: true }, { t: 'splitLearn', on: false }]);
    });
  });

  it('steps sound B through the library, wrapping, with and without a sound B', async () => {
    // [bIdx, bName, button, loadB index, readout]
    const CASES = [
      [27, 'Warm Pad', 'bNext', 28, 'D4 WARM PAD'], [27, 'Warm Pad', 'bPrev', 26, 'D4 WARM PAD'],
      [159, 'EP + Shimmer Bells', 'bNext', 0, 'T8 EP + SHIMMER BELLS'], [0, 'Poly Brass 8', 'bPrev', 159, 'A1 POLY BRASS 8'],
      [-1, '', 'bNext', 0, '—'], [-1, '', 'bPrev', 159, '—'],
    ];
    await withPanel(ctx, { state: null }, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      await p.click('#bNext');
      await p.click('#bPrev');
      assert.deepEqual(await p.cmds(), [], 'nothing before the first state');
      for (const [bIdx, bName, btn, want, readout] of CASES) {
        await p.dispatch('state', makeState({ bIdx, bName }));
        assert.equal(await p.text('#bLcd'), readout);
        await p.clearCmds();
        await p.click(`#${btn}`);
        assert.deepEqual(await p.cmds(), [{ t: 'loadB', i: want }], `${btn} from ${bIdx}`);
      }
    });
  });

  it('pick mode sends the next patch click to sound B, then ends', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      const picking = async () => [await p.hasClass('#bPick', 'armed'), await p.hasClass('#pgrid', 'pickb')];
      await p.clearCmds();
      await p.click('#bPick');
      assert.deepEqual(await picking(), [true, true]);
      assert.equal(await p.text('#l2'), 'TAP A SOUND IN THE LIST');
      const outline = await p.page.locator('#pgrid .cap').first().evaluate((e) => getComputedStyle(e).outlineStyle);
      assert.equal(outline, 'dashed');
      await p.click('#pgrid .pbtn:nth-child(3)');
      assert.deepEqual(await picking(), [false, false]);
      assert.equal(await p.text('#l2'), 'SOUND B: CHORUS PAD 86');
      await p.click('#bPick');
      await p.click('#bPick');
      await p.click('#pgrid .pbtn:nth-child(3)');
      assert.deepEqual(await p.cmds(), [{ t: 'loadB', i: 2 }, { t: 'loadPreset', i: 2 }]);
    });
  });

  it('sound B octave cycles 0, 1, 2, -2, -1, 0; program change toggles', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      const labels = [];
      for (let i = 0; i < 5; i++) {
        await p.click('#bOct');
        labels.push([await p.text('#bOct'), await p.text('#l2')]);
      }
      assert.deepEqual((await p.cmds()).map((c) => c.value), [1, 2, -2, -1, 0]);
      assert.deepEqual(labels, [['Oct +1', 'SOUND B OCTAVE +1'], ['Oct +2', 'SOUND B OCTAVE +2'], ['Oct -2', 'SOUND B OCTAVE -2'],
        ['Oct -1', 'SOUND B OCTAVE -1'], ['Oct 0', 'SOUND B OCTAVE 0']]);
      await p.clearCmds();
      const pc = async () => [await p.attr('#pcBtn', 'aria-pressed'), await p.hasClass('#pcled', 'on'), await p.text('#l2')];
      await p.click('#pcBtn');
      assert.deepEqual(await pc(), ['false', false, 'PROGRAM CHANGE OFF']);
      await p.click('#pcBtn');
      assert.deepEqual(await pc(), ['true', true, 'PROGRAM CHANGE ON']);
      assert.deepEqual(await p.cmds(), [{ t: 'param', id: 'pcOn', value: 0 }, { t: 'param', id: 'pcOn', value: 1 }]);
    });
  });
});

describe('expression per note', () => {
  it('Poly AT switches polyphonic aftertouch per key and shows the setting as the state has it', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      assert.equal(await p.attr('#polyAtBtn', 'aria-pressed'), 'false', 'off on a fresh instrument');
      await p.clearCmds();
      await p.click('#polyAtBtn');
      assert.equal(await p.attr('#polyAtBtn', 'aria-pressed'), 'true');
      assert.equal(await p.text('#l2'), 'POLY AFTERTOUCH: EACH KEY ITS OWN');
      await p.dispatch('state', makeState({ expression: { ...FACTS.state.expression, polyAt: true } }));
      await p.click('#polyAtBtn');
      assert.equal(await p.attr('#polyAtBtn', 'aria-pressed'), 'false');
      assert.equal(await p.text('#l2'), 'POLY AFTERTOUCH: EVERY NOTE');
      assert.deepEqual(await p.cmds(), [{ t: 'polyAt', on: true }, { t: 'polyAt', on: false }]);
      await p.dispatch('state', makeState({ expression: { ...FACTS.state.expression, polyAt: true } }));
      assert.equal(await p.attr('#polyAtBtn', 'aria-pressed'), 'true', 'a setting made elsewhere shows');
    });
  });

  it('MPE switches on, steps through its zones and note bend ranges, and shows what the state says', async () => {
    const look = async (p) => [await p.attr('#mpeBtn', 'aria-pressed'), await p.hasClass('#mpeled', 'on'),
      await p.text('#zoneBtn'), await p.text('#bendBtn'), await p.hasClass('#zoneBtn', 'dim'),
      await p.attr('#polyAtBtn', 'aria-pressed'), await p.page.locator('#polyAtBtn').isDisabled()];
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      assert.deepEqual(await look(p), ['false', false, 'L15', '±48', true, 'false', false], 'a fresh instrument');
      await p.clearCmds();
      await p.click('#mpeBtn');
      assert.deepEqual(await look(p), ['true', true, 'L15', '±48', false, 'true', true], 'MPE takes every key on its own');
      assert.equal(await p.text('#l2'), 'MPE: LOWER ZONE, 15 CHANNELS');
      // [button, command, zone label, bend label, message]
      const STEPS = [
        ['#zoneBtn', { t: 'mpeZones', lower: 7, upper: 7 }, 'L7+U7', '±48', 'MPE: LOWER 7 PLAYS A, UPPER 7 PLAYS B'],
        ['#zoneBtn', { t: 'mpeZones', lower: 0, upper: 15 }, 'U15', '±48', 'MPE: UPPER ZONE, 15 CHANNELS'],
        ['#zoneBtn', { t: 'mpeZones', lower: 15, upper: 0 }, 'L15', '±48', 'MPE: LOWER ZONE, 15 CHANNELS'],
        ['#bendBtn', { t: 'mpeBend', v: 24 }, 'L15', '±24', 'MPE NOTE BEND ±24 SEMITONES'],
        ['#bendBtn', { t: 'mpeBend', v: 12 }, 'L15', '±12', 'MPE NOTE BEND ±12 SEMITONES'],
        ['#bendBtn', { t: 'mpeBend', v: 2 }, 'L15', '±2', 'MPE NOTE BEND ±2 SEMITONES'],
        ['#bendBtn', { t: 'mpeBend', v: 48 }, 'L15', '±48', 'MPE NOTE BEND ±48 SEMITONES'],
      ];
      for (const [button, cmd, zones, bend, message] of STEPS) {
        await p.clearCmds();
        await p.click(button);
        assert.deepEqual(await p.cmds(), [cmd]);
        assert.equal(await p.text('#zoneBtn'), zones);
        assert.equal(await p.text('#bendBtn'), bend);
        assert.equal(await p.text('#l2'), message);
      }
      // Zones a controller configured itself show as they are, and the next step starts over.
      const zone = (channels, bend) => ({ channels, bend, managerBend: 2 });
      await p.dispatch('state', makeState({ expression: { polyAt: false, mpe: true, lower: zone(3, 28), upper: zone(5, 48) } }));
      assert.deepEqual((await look(p)).slice(2, 4), ['L3+U5', '±28']);
      await p.dispatch('state', makeState({ expression: { polyAt: false, mpe: true, lower: zone(0, 48), upper: zone(0, 24) } }));
      assert.equal(await p.text('#zoneBtn'), 'No Zone');
      await p.clearCmds();
      await p.click('#zoneBtn');
      await p.click('#mpeBtn');
      assert.deepEqual(await p.cmds(), [{ t: 'mpeZones', lower: 15, upper: 0 }, { t: 'mpe', on: false }]);
      assert.equal(await p.text('#l2'), 'MPE OFF');
      assert.deepEqual(await look(p), ['false', false, 'L15', '±48', true, 'false', false]);
    });
  });
});

describe('transpose and master tune', () => {
  const look = (p) => Promise.all([p.text('#trLcd'), p.hasClass('#trLcd', 'dim'), p.text('#tuneLcd'), p.hasClass('#tuneLcd', 'dim')]);

  it('transpose steps a semitone a press within ±12, shows what the state says, and a double-click ends it', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      assert.deepEqual(await look(p), ['TR 0', true, '440.0', true], 'a fresh instrument');
      await p.clearCmds();
      await p.click('#trUp');
      assert.equal(await p.text('#trLcd'), 'TR +1');
      assert.equal(await p.hasClass('#trLcd', 'dim'), false);
      assert.equal(await p.text('#l2'), 'TRANSPOSE +1 SEMITONE');
      await p.dispatch('state', makeState({ tuning: { transpose: -11, a4: 440 } }));
      assert.equal(await p.text('#trLcd'), 'TR -11', 'a transpose made elsewhere (a learned button) shows');
      await p.click('#trDown');
      await p.click('#trDown');
      assert.equal(await p.text('#trLcd'), 'TR -12');
      assert.equal(await p.text('#l2'), 'TRANSPOSE -12 SEMITONES');
      await p.page.dblclick('#trLcd');
      assert.equal(await p.text('#l2'), 'TRANSPOSE OFF');
      assert.deepEqual(await p.cmds(), [{ t: 'transpose', v: 1 }, { t: 'transpose', v: -12 }, { t: 'transpose', v: -12 },
        { t: 'transpose', v: 0 }]);
    });
  });

  it('master tune moves A4 by 0.1 Hz a press or wheel notch, by 1 Hz with Shift, within 415..466 Hz', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      await p.click('#tuneUp');
      assert.deepEqual(await look(p), ['TR 0', true, '440.1', false]);
      assert.equal(await p.text('#l2'), 'MASTER TUNE A4 = 440.1 HZ');
      await p.click('#tuneDown', { modifiers: ['Shift'] });
      assert.equal(await p.text('#tuneLcd'), '439.1');
      await p.dispatch('state', makeState({ tuning: { transpose: 0, a4: 465.5 } }));
      assert.equal(await p.text('#tuneLcd'), '465.5', 'the state shows where it stands');
      await p.page.hover('#tuneLcd');
      await p.page.mouse.wheel(0, -100);
      assert.equal(await p.text('#tuneLcd'), '465.6');
      for (let notch = 0; notch < 5; notch++) await p.page.mouse.wheel(0, -100);
      assert.equal(await p.text('#tuneLcd'), '466.0', 'held at the top');
      await p.page.dblclick('#tuneLcd');
      assert.deepEqual(await look(p), ['TR 0', true, '440.0', true]);
      const hz = (await p.cmds()).map((c) => (c.t === 'masterTune' ? c.hz : c.t));
      assert.deepEqual(hz, [440.1, 439.1, 465.6, 465.7, 465.8, 465.9, 466, 466, 440]);
    });
  });

  it('learns transpose to a controller and to two buttons, and marks what is learned', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      await p.click('#learnBtn');
      await p.click('#pgLive');
      await p.click('#trUp');
      assert.equal(await p.text('#l2'), 'MOVE A BUTTON ON YOUR KEYBOARD → TRANSPOSE UP');
      await p.click('#trLcd');
      assert.equal(await p.text('#l2'), 'MOVE A KNOB ON YOUR KEYBOARD → TRANSPOSE');
      await p.click('#learnBtn');
      await p.click('#trDown', { button: 'right' });
      assert.deepEqual(await p.cmds(), [{ t: 'learn', id: 'transposeUp' }, { t: 'learn', id: 'transpose' },
        { t: 'learn', id: '' }, { t: 'learn', id: 'transposeDown' }]);
      assert.equal(await p.text('#trLcd'), 'TR 0', 'learning moves nothing');

      await p.dispatch('state', makeState({ learn: 'transposeDown', midiMap: [{ cc: 21, id: 'transposeUp' }] }));
      const marks = () => Promise.all(['#trUp', '#trDown', '#trLcd'].map(async (e) => [await p.hasClass(e, 'mapped'), await p.hasClass(e, 'learning')]));
      assert.deepEqual(await marks(), [[true, false], [false, true], [false, false]]);
      await p.dispatch('state', makeState({ learn: '', midiMap: [{ cc: 21, id: 'transposeUp' }, { cc: 22, id: 'transposeDown' }] }));
      assert.equal(await p.text('#l2'), 'CC22 → TRANSPOSE DOWN');
      assert.equal(await p.text('#learnLcd'), '2 CONTROLS');
    });
  });
});

describe('MIDI learn', () => {
  it('learn mode makes knob presses learn instead of drag, until it is left', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      await p.clearCmds();
      await p.click('#learnBtn');
      assert.equal(await p.hasClass('#learnBtn', 'armed'), true);
      assert.deepEqual(await shown(p), ['controls'], 'entering learn shows the synth knobs');
      assert.equal(await p.text('#l2'), 'MIDI LEARN: CLICK A KNOB');
      await p.click('.dial[data-id="cutoff"]');
      assert.equal(await p.text('#l2'), 'MOVE A KNOB ON YOUR KEYBOARD → CUTOFF');
      await p.click('.dial[data-id="lpitch"]');
      assert.equal(await p.text('#l2'), 'MOVE A KNOB ON YOUR KEYBOARD → → PITCH');
      await p.click('#pgLive');
      await p.click('#learnBtn');
      assert.equal(await p.hasClass('#learnBtn', 'armed'), false);
      await p.click('#learnClear');
      assert.equal(await p.text('#l2'), 'MIDI LEARN CLEARED');
      await p.click('#pgSynth');
      await p.click('.dial[data-id="res"]', { button: 'right' });
      await p.click('.dial[data-id="res"]');
      assert.deepEqual(await p.cmds(), [
        { t: 'learn', id: 'cutoff' }, { t: 'learn', id: 'lpitch' }, { t: 'learn', id: '' }, { t: 'learnClear' },
        { t: 'learn', id: 'res' }, { t: 'gesture', id: 'res', on: true }, { t: 'gesture', id: 'res', on: false }]);
    });
  });

  it('marks learned and learning knobs and counts the map', async () => {
    const CASES = [
      [{ learn: 'cutoff', midiMap: [] }, 'NO CONTROLS', [], ['cutoff']],
      [{ learn: '', midiMap: [{ cc: 74, id: 'cutoff' }] }, '1 CONTROL', ['cutoff'], []],
      [{ learn: 'res', midiMap: [{ cc: 1, id: 'vib' }, { cc: 74, id: 'cutoff' }] }, '2 CONTROLS', ['cutoff', 'vib'], ['res']],
    ];
    await withPanel(ctx, {}, async (p) => {
      const marks = (cls) => p.page.locator(`.dial.${cls}`).evaluateAll((els) => els.map((e) => e.dataset.id).sort());
      for (const [state, lcd, mapped, learning] of CASES) {
        await p.dispatch('state', makeState(state));
        assert.equal(await p.text('#learnLcd'), lcd);
        assert.deepEqual(await marks('mapped'), mapped);
        assert.deepEqual(await marks('learning'), learning);
      }
    });
  });

  it('announces a finished learn with its controller, and stays quiet for a cancelled one', async () => {
    const map74 = [{ cc: 74, id: 'cutoff' }];
    // [state before, state after, expected line 2 (null: the sound's reference)]
    const CASES = [
      [{ learn: 'cutoff', midiMap: [] }, { learn: '', midiMap: map74 }, 'CC74 → CUTOFF'],
      [{ learn: 'cutoff', midiMap: map74 }, { learn: '', midiMap: map74 }, 'CC74 → CUTOFF'],
      [{ learn: 'arpOn', midiMap: [] }, { learn: '', midiMap: [{ cc: 20, id: 'arpOn' }] }, 'CC20 → arpOn'],
      [{ learn: 'res', midiMap: map74 }, { learn: '', midiMap: map74 }, null],
      [{ learn: 'cutoff', midiMap: [...map74, { cc: 1, id: 'vib' }] }, { learn: '', midiMap: map74 }, null],
    ];
    await withPanel(ctx, { clock: true }, async (p) => {
      for (const [from, to, want] of CASES) {
        await p.dispatch('state', makeState(from));
        await p.page.clock.runFor(1500);
        await p.dispatch('state', makeState(to));
        assert.equal(await p.text('#l2'), want ?? makeState().cur.ref, JSON.stringify(from));
      }
    });
  });
});

describe('scales', () => {
  it('each sound names its scale, asks the editor for a file and clears back to equal temperament', async () => {
    const CASES = [
      [undefined, ['A EQUAL', 'B EQUAL'], [true, true]],
      [['Just major', ''], ['A JUST MAJOR', 'B EQUAL'], [false, true]],
      [['', 'Tritave 13'], ['A EQUAL', 'B TRITAVE 13'], [true, false]],
      [[7, { x: 1 }], ['A EQUAL', 'B EQUAL'], [true, true]], // not names: equal temperament shown
    ];
    await withPanel(ctx, {}, async (p) => {
      await p.click('#pgLive');
      for (const [scales, texts, dim] of CASES) {
        await p.dispatch('state', makeState(scales ? { scales } : {}));
        assert.deepEqual([await p.text('#sclA'), await p.text('#sclB')], texts, JSON.stringify(scales));
        assert.deepEqual([await p.hasClass('#sclA', 'dim'), await p.hasClass('#sclB', 'dim')], dim, JSON.stringify(scales));
      }
      await p.clearCmds();
      await p.click('#sclA');
      await p.click('#sclB');
      await p.click('#sclBClear');
      assert.equal(await p.text('#l2'), 'SOUND B: EQUAL TEMPERAMENT');
      await p.click('#sclAClear');
      assert.deepEqual(await p.cmds(), [
        { t: 'loadScale', sound: 0 }, { t: 'loadScale', sound: 1 }, { t: 'clearScale', sound: 1 }, { t: 'clearScale', sound: 0 }]);
    });
  });

  it("shows the editor's notice, a scale taken or refused, on the display", async () => {
    await withPanel(ctx, {}, async (p) => {
      // Anything but a line of text is not a notice.
      for (const junk of [null, 42, { text: 'x' }, '']) {
        await p.dispatch('notice', junk);
        assert.equal(await p.text('#l2'), makeState().cur.ref, JSON.stringify(junk));
      }
      for (const [notice, shown] of [['Scale refused: line 7 is not a ratio or cents', 'SCALE REFUSED: LINE 7 IS NOT A RATIO OR CENTS'],
        ['Scale A: Just major', 'SCALE A: JUST MAJOR']]) {
        await p.dispatch('notice', notice);
        assert.equal(await p.text('#l2'), shown);
      }
    });
  });
});
