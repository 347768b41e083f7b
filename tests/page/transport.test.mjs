// Sound stepping, mono/hold/panic, the arpeggiator row, and saving to a memory with its messages.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeState } from './fixtures.mjs';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

describe('stepping through the library', () => {
  // [current preset, control, expected preset]
  const CASES = [[0, 'prev', 159], [159, 'next', 0], [7, 'next', 8], [8, 'prev', 7], [81, 'next', 82]];

  it('previous and next wrap around the whole library, from the buttons and from , and .', async () => {
    await withPanel(ctx, {}, async (p) => {
      for (const [from, control, want] of CASES) {
        await p.dispatch('state', makeState({ presetIdx: from }));
        for (const act of [() => p.click(`#${control}`), () => p.page.keyboard.press(control === 'prev' ? ',' : '.')]) {
          await p.clearCmds();
          await act();
          assert.deepEqual(await p.cmds(), [{ t: 'loadPreset', i: want }], `${control} from ${from}`);
        }
      }
    });
  });

  it('sends nothing before the first state', async () => {
    await withPanel(ctx, { state: null }, async (p) => {
      await p.clearCmds();
      await p.click('#prev');
      await p.click('#next');
      await p.page.keyboard.press('.');
      assert.deepEqual(await p.cmds(), []);
    });
  });

  it('mono, hold and panic send their commands; hold asks for the opposite of the shown state', async () => {
    await withPanel(ctx, { state: null }, async (p) => {
      await p.clearCmds();
      await p.click('#hold');
      await p.dispatch('state', makeState({ hold: true }));
      await p.click('#hold');
      await p.dispatch('state', makeState({ hold: false }));
      await p.click('#hold');
      await p.click('#mono');
      await p.click('#panic');
      assert.deepEqual(await p.cmds(), [
        { t: 'hold', on: true }, { t: 'hold', on: false }, { t: 'hold', on: true }, { t: 'mono' }, { t: 'panic' }]);
    });
  });
});

describe('arpeggiator row', () => {
  it('shows each setting by its label and disables the cycling buttons while off', async () => {
    const CASES = [
      [{ arpOn: 0 }, ['Up', '1/16', '1 Oct', 'Gate 60%'], true, 'ARP OFF'],
      [{ arpOn: 1, arpMode: 2, arpRate: 2, arpOct: 3, arpGate: 0.75 }, ['Up/Dn', '1/8T', '3 Oct', 'Gate 75%'], false, 'ARP UP/DN 1/8T'],
      [{ arpOn: 1, arpMode: 3.6, arpRate: 4.8, arpOct: 0.2, arpGate: 0.1 }, ['Order', '1/32', '1 Oct', 'Gate 10%'], false, 'ARP ORDER 1/32'],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [values, labels, disabled, l3b] of CASES) {
        await p.dispatch('state', makeState({ values }));
        const row = await p.page.locator('.arprow .cyc').evaluateAll((els) => els.map((e) => [e.textContent, e.disabled]));
        assert.deepEqual(row, labels.map((l) => [l, disabled]));
        assert.equal(await p.text('#l3b'), l3b);
        assert.equal(await p.attr('#arpOn', 'aria-pressed'), String(values.arpOn === 1));
        assert.equal(await p.hasClass('#aled', 'on'), values.arpOn === 1);
      }
    });
  });

  it('each click steps to the next value, wrapping, and says so', async () => {
    // [button, current value, next value, label, message]
    const CASES = [
      ['arpMode', 0, 1, 'Down', 'ARP DOWN'], ['arpMode', 1.6, 2, 'Up/Dn', 'ARP UP/DN'], ['arpMode', 4, 0, 'Up', 'ARP UP'],
      ['arpRate', 1, 2, '1/8T', 'ARP 1/8T'], ['arpRate', 5, 0, '1/4', 'ARP 1/4'],
      ['arpOct', 1, 2, '2 Oct', 'ARP 2 OCT'], ['arpOct', 4, 1, '1 Oct', 'ARP 1 OCT'],
      ['arpGate', 0.6, 0.75, 'Gate 75%', 'ARP GATE 75%'], ['arpGate', 1, 0.25, 'Gate 25%', 'ARP GATE 25%'],
      ['arpGate', 0.1, 0.25, 'Gate 25%', 'ARP GATE 25%'], ['arpGate', 0.5, 0.75, 'Gate 75%', 'ARP GATE 75%'],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [id, from, next, label, msg] of CASES) {
        await p.dispatch('state', makeState({ values: { arpOn: 1, [id]: from } }));
        await p.clearCmds();
        await p.click(`#${id}`);
        assert.deepEqual(await p.cmds(), [{ t: 'param', id, value: next }], `${id} from ${from}`);
        assert.equal(await p.text(`#${id}`), label);
        assert.equal(await p.text('#l2'), msg);
      }
    });
  });

  it('the Arp button toggles arpOn without a message', async () => {
    await withPanel(ctx, {}, async (p) => {
      const ref = await p.text('#l2');
      await p.clearCmds();
      await p.click('#arpOn');
      assert.equal(await p.text('#l3b'), 'ARP UP 1/16');
      assert.equal(await p.page.locator('#arpMode').isDisabled(), false);
      await p.click('#arpOn');
      assert.equal(await p.text('#l3b'), 'ARP OFF');
      assert.deepEqual(await p.cmds(), [{ t: 'param', id: 'arpOn', value: 1 }, { t: 'param', id: 'arpOn', value: 0 }]);
      assert.equal(await p.text('#l2'), ref);
    });
  });
});

describe('saving to a memory', () => {
  const SLOTS = [{ name: 'Pad One', bank: 3 }, null, null, { name: 'Lead Four', bank: 17 }, null, null, null, null, null, null];
  const armedLook = (p) => p.page.evaluate(() => ({
    pressed: document.getElementById('save').getAttribute('aria-pressed'),
    armed: document.getElementById('save').classList.contains('armed'),
    led: ['on', 'blink'].every((c) => document.getElementById('sled').classList.contains(c)),
    grid: document.getElementById('mgrid').classList.contains('armed'),
  }));

  it('Save arms, a memory press saves there and disarms; the message lasts 1.4 s', async () => {
    await withPanel(ctx, { clock: true, state: makeState({ slots: SLOTS }) }, async (p) => {
      const ref = await p.text('#l2');
      await p.clearCmds();
      await p.click('#save');
      assert.deepEqual(await armedLook(p), { pressed: 'true', armed: true, led: true, grid: true });
      assert.equal(await p.text('#l2'), 'SAVE: TAP M1–M10');
      await p.click('#mgrid .pbtn:nth-child(4)');
      assert.deepEqual(await p.cmds(), [{ t: 'saveSlot', i: 3 }]);
      assert.deepEqual(await armedLook(p), { pressed: 'false', armed: false, led: false, grid: false });
      assert.equal(await p.text('#l2'), 'SAVED TO MEMORY M4');
      await p.page.clock.runFor(1399);
      assert.equal(await p.text('#l2'), 'SAVED TO MEMORY M4');
      await p.page.clock.runFor(2);
      assert.equal(await p.text('#l2'), ref);
    });
  });

  it('digit keys press M1..M10: load a stored memory, save when armed, report an empty one', async () => {
    // [armed first, key, expected commands, expected line 2]
    const CASES = [
      [false, '4', [{ t: 'loadSlot', i: 3 }], null],
      [false, '1', [{ t: 'loadSlot', i: 0 }], null],
      [false, '5', [], 'M5 EMPTY · PRESS SAVE'],
      [true, '0', [{ t: 'saveSlot', i: 9 }], 'SAVED TO MEMORY M10'],
      [true, '2', [{ t: 'saveSlot', i: 1 }], 'SAVED TO MEMORY M2'],
    ];
    await withPanel(ctx, { state: makeState({ slots: SLOTS }) }, async (p) => {
      for (const [arm, key, cmds, line] of CASES) {
        if (arm) await p.click('#save');
        await p.clearCmds();
        await p.page.keyboard.press(key);
        assert.deepEqual(await p.cmds(), cmds, `key ${key}`);
        if (line) assert.equal(await p.text('#l2'), line);
      }
    });
  });

  it('an auto-repeated digit does nothing, and without a state every memory reports empty', async () => {
    await withPanel(ctx, { state: null }, async (p) => {
      await p.clearCmds();
      await p.page.keyboard.down('3');
      await p.page.keyboard.down('3');
      await p.page.keyboard.up('3');
      assert.equal(await p.text('#l2'), 'M3 EMPTY · PRESS SAVE');
      await p.dispatch('state', makeState({ slots: SLOTS }));
      await p.page.keyboard.down('1');
      await p.page.keyboard.down('1');
      await p.page.keyboard.up('1');
      assert.deepEqual(await p.cmds(), [{ t: 'loadSlot', i: 0 }]);
    });
  });

  it('Escape and a second Save press disarm without saving', async () => {
    await withPanel(ctx, { state: makeState({ slots: SLOTS }) }, async (p) => {
      const ref = await p.text('#l2');
      await p.clearCmds();
      for (const disarm of [() => p.page.keyboard.press('Escape'), () => p.click('#save')]) {
        await p.click('#save');
        await disarm();
        assert.deepEqual(await armedLook(p), { pressed: 'false', armed: false, led: false, grid: false });
        assert.equal(await p.text('#l2'), ref);
      }
      await p.page.keyboard.press('Escape');
      assert.deepEqual(await p.cmds(), []);
    });
  });

  it('a newer message restarts the 1.4 s; an expired one returns to the save prompt while armed', async () => {
    await withPanel(ctx, { clock: true }, async (p) => {
      const ref = await p.text('#l2');
      await p.page.keyboard.press('z');
      assert.equal(await p.text('#l2'), 'OCTAVE 3');
      await p.page.clock.runFor(1000);
      await p.page.keyboard.press('x');
      assert.equal(await p.text('#l2'), 'OCTAVE 4');
      await p.page.clock.runFor(1000);
      assert.equal(await p.text('#l2'), 'OCTAVE 4');
      await p.page.clock.runFor(500);
      assert.equal(await p.text('#l2'), ref);
      await p.click('#save');
      await p.page.keyboard.press('x');
      await p.page.clock.runFor(1500);
      assert.equal(await p.text('#l2'), 'SAVE: TAP M1–M10');
    });
  });
});
