// The display lines and the bank, patch and memory grids: which cap is pressed and which LED is lit.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { makeState, presetIndex } from './fixtures.mjs';
import { launchBrowser, withPanel } from './harness.mjs';

let ctx;
before(async () => { ctx = await launchBrowser(); });
after(() => ctx?.close());

/** Every cap of a grid as "legend|cap|P(ressed)|L(it)". */
const grid = (p, id) => p.page.locator(`#${id} .pbtn`).evaluateAll((els) => els.map((b) =>
  [b.querySelector('.nm').textContent, b.querySelector('.cl').textContent,
    b.getAttribute('aria-pressed') === 'true' ? 'P' : '', b.querySelector('.led').classList.contains('on') ? 'L' : ''].join('|')));
const marked = (rows) => rows.filter((r) => { const [, , pressed, lit] = r.split('|'); return pressed || lit; });

const SLOTS = [null, { name: 'My Pad', bank: 3 }, { name: 'Stage Lead', bank: 17 }, null, null, null, null, null, null, { name: 'Odd', bank: 99 }];

describe('grids', () => {
  const CASES = [
    {
      name: 'a preset is current: its bank and patch are pressed and lit, no memory is',
      state: makeState({ presetIdx: 11 }),
      banks: ['Poly Vintage|B|P|L'],
      patches: 'B',
      patch: ['Pluck Keys|B4|P|L'],
      memories: [],
      l3a: 'POLY · 12 VOICES · POLY VINTAGE',
    },
    {
      name: 'a memory is current: only it is pressed and lit, the grid stays on the bank browsed',
      state: makeState({ presetIdx: 11, memIdx: 2, slots: SLOTS }),
      banks: ['Analog 80|A|P|'],
      patches: 'A',
      patch: [],
      memories: ['Stage Lead|M3|P|L'],
      l3a: 'POLY · 12 VOICES · MEMORY M3',
    },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      await withPanel(ctx, { state: c.state }, async (p) => {
        assert.deepEqual(marked(await grid(p, 'bgrid')), c.banks);
        const patches = await grid(p, 'pgrid');
        assert.equal(patches.length, 8);
        assert.ok(patches.every((r) => r.split('|')[1].startsWith(c.patches)), patches.join());
        assert.deepEqual(marked(patches), c.patch);
        assert.deepEqual(marked(await grid(p, 'mgrid')), c.memories);
        assert.equal(await p.text('#l3a'), c.l3a);
      });
    });
  }

  it('shows stored memories in their bank colour, unknown banks in the first bank colour, empty ones dimmed', async () => {
    await withPanel(ctx, { state: makeState({ slots: SLOTS }) }, async (p) => {
      const caps = await p.page.locator('#mgrid .pbtn').evaluateAll((els) => els.map((b) =>
        [b.querySelector('.nm').textContent, b.querySelector('.cap').style.getPropertyValue('--c'), b.classList.contains('empty')]));
      assert.deepEqual(caps[0], ['Empty', '#3d3a35', true]);
      assert.deepEqual(caps[1], ['My Pad', '#d68b7b', false]);
      assert.deepEqual(caps[2], ['Stage Lead', '#ff5f6d', false]);
      assert.deepEqual(caps[9], ['Odd', '#e0472b', false]);
    });
  });

  it('a bank click only changes the patch grid and the pressed bank; it sends nothing', async () => {
    await withPanel(ctx, {}, async (p) => {
      await p.clearCmds();
      await p.click('#bgrid .pbtn:nth-child(6)');
      assert.deepEqual(await p.cmds(), []);
      assert.deepEqual(marked(await grid(p, 'bgrid')), ['Analog 80|A||L', 'FM Pianos|F|P|']);
      const patches = await grid(p, 'pgrid');
      assert.deepEqual(patches.map((r) => r.split('|')[1]), ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8']);
      assert.deepEqual(marked(patches), []);
      await p.click('#pgrid .pbtn:nth-child(4)');
      assert.deepEqual(await p.cmds(), [{ t: 'loadPreset', i: presetIndex('FM Grand') }]);
    });
  });

  it('the viewed bank follows a new sound, but not a mere value change or a current memory', async () => {
    await withPanel(ctx, {}, async (p) => {
      const viewed = async () => (await grid(p, 'bgrid')).find((r) => r.includes('|P|')).split('|')[1];
      const STEPS = [
        [() => p.click('#bgrid .pbtn:nth-child(6)'), 'F'],
        [() => p.dispatch('state', makeState({ values: { cutoff: 700 }, edited: true })), 'F'],
        [() => p.dispatch('state', makeState({ presetIdx: 11 })), 'B'],
        [() => p.dispatch('state', makeState({ presetIdx: 11, memIdx: 1, slots: SLOTS })), 'B'],
        [() => p.click('#bgrid .pbtn:nth-child(7)'), 'G'],
        [() => p.dispatch('state', makeState({ presetIdx: 30, memIdx: 2, slots: SLOTS })), 'G'],
        [() => p.dispatch('state', makeState({ presetIdx: 30 })), 'D'],
      ];
      for (const [i, [step, want]] of STEPS.entries()) {
        await step();
        assert.equal(await viewed(), want, `step ${i}`);
      }
    });
  });
});

describe('display', () => {
  it('shows number, name with the edited star, reference and the voice and bank line', async () => {
    const CASES = [
      [makeState({ presetIdx: 81 }), ['K2', 'ARP 86', 'retro arp · chorus pad', 'POLY · 12 VOICES · ARPEGGIOS']],
      [makeState({ presetIdx: 81, edited: true }), ['K2', 'ARP 86 *', 'retro arp · chorus pad', 'POLY · 12 VOICES · ARPEGGIOS']],
      [makeState({ presetIdx: 10, mono: true }), ['B3', 'SYNC LEAD X', 'hard sync lead', 'MONO · GLIDE · POLY VINTAGE']],
      [makeState({ presetIdx: 10, memIdx: 9, slots: SLOTS, edited: true }), ['M10', 'ODD *', 'hard sync lead', 'POLY · 12 VOICES · MEMORY M10']],
    ];
    await withPanel(ctx, {}, async (p) => {
      for (const [state, want] of CASES) {
        await p.dispatch('state', state);
        assert.deepEqual(await Promise.all(['#lnum', '#lname', '#l2', '#l3a'].map((s) => p.text(s))), want);
      }
    });
  });

  it('mono and hold buttons and LEDs follow the state', async () => {
    await withPanel(ctx, {}, async (p) => {
      for (const [mono, hold] of [[true, false], [false, true], [false, false]]) {
        await p.dispatch('state', makeState({ mono, hold }));
        assert.equal(await p.attr('#mono', 'aria-pressed'), String(mono));
        assert.equal(await p.hasClass('#mled', 'on'), mono);
        assert.equal(await p.attr('#hold', 'aria-pressed'), String(hold));
        assert.equal(await p.hasClass('#hled', 'on'), hold);
      }
    });
  });

  it('MEMORY NOT SAVED TO DISK shows when a save fails and after each later save, not on every state', async () => {
    const slots = [...SLOTS];
    slots[3] = { name: 'Poly Brass 8', bank: 0 };
    const ref = makeState().cur.ref;
    await withPanel(ctx, { clock: true }, async (p) => {
      const save = async (button) => {
        await p.click('#save');
        await p.click(`#mgrid .pbtn:nth-child(${button})`);
        assert.equal(await p.text('#l2'), `SAVED TO MEMORY M${button}`);
      };
      // The save fails: the flag turns on.
      await save(4);
      await p.dispatch('state', makeState({ memIdx: 3, slots, memUnsaved: true }));
      assert.equal(await p.text('#l2'), 'MEMORY NOT SAVED TO DISK');
      await p.page.clock.runFor(1500);
      assert.equal(await p.text('#l2'), ref);
      // Later states keep the flag but leave the display to the knobs and the sound.
      await p.dispatch('state', makeState({ memIdx: 3, slots, memUnsaved: true, edited: true }));
      assert.equal(await p.text('#l2'), ref);
      await p.click('#controls .knob .dial');
      await p.page.mouse.wheel(0, -100);
      assert.match(await p.text('#l2'), /^CUTOFF/);
      await p.dispatch('state', makeState({ memIdx: 3, slots, memUnsaved: true, edited: true }));
      assert.match(await p.text('#l2'), /^CUTOFF/);
      await p.page.clock.runFor(1500);
      // A second save that fails as well says so again, once its state comes back.
      await save(4);
      await p.dispatch('state', makeState({ memIdx: 3, slots, memUnsaved: true }));
      assert.equal(await p.text('#l2'), 'MEMORY NOT SAVED TO DISK');
      await p.page.clock.runFor(1500);
      // A save that reaches the disk clears it.
      await save(4);
      await p.dispatch('state', makeState({ memIdx: 3, slots, memUnsaved: false }));
      assert.equal(await p.text('#l2'), 'SAVED TO MEMORY M4');
      await p.page.clock.runFor(1500);
      assert.equal(await p.text('#l2'), ref);
    });
  });

  it('UNREADABLE FILE KEPT ASIDE shows once when a file is kept aside while the panel is open', async () => {
    const ref = makeState().cur.ref;
    // One file was kept aside before the panel opened: that is not news any more.
    await withPanel(ctx, { clock: true, state: makeState({ keptAside: 1 }) }, async (p) => {
      assert.equal(await p.text('#l2'), ref);
      await p.dispatch('state', makeState({ keptAside: 2 }));
      assert.equal(await p.text('#l2'), 'UNREADABLE FILE KEPT ASIDE');
      await p.page.clock.runFor(1500);
      assert.equal(await p.text('#l2'), ref);
      await p.dispatch('state', makeState({ keptAside: 2, edited: true }));
      assert.equal(await p.text('#l2'), ref);
    });
  });
});
