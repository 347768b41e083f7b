// Measures how long the built panel takes to handle one "state" event (display, grids, knobs and
// rows re-rendered, then the layout the browser owes for it; each state a different sound, and
// separately a knob being turned) and one "scope" event (trace redrawn)
// in headless Chromium: medians over 200 events. Each event runs in its own timer task; the trace of
// those tasks gives both the wall time and the renderer thread's CPU time, which a busy machine does
// not inflate. Reports figures only; the page tests never assert times.
//
// usage: node tests/page/measure-events.mjs

import { statSync } from 'node:fs';
import { makeState } from './fixtures.mjs';
import { buildPage, launchBrowser, openPanel } from './harness.mjs';

const RUNS = 200;
const slots = [{ name: 'Sunday Pad', bank: 9 }, null, { name: 'Split Bass', bank: 18 }, null, null, null, null, null, null, null];
// Alternating sounds, banks, memories and knob values, so that every state really changes the panel.
const STATES = [
  makeState({ presetIdx: 3, slots }),
  makeState({ presetIdx: 81, values: { cutoff: 900, arpOn: 1, eqOn: 1, eqLowG: 4 }, edited: true, slots }),
  makeState({ presetIdx: 11, memIdx: 2, slots, midiMap: [{ cc: 74, id: 'cutoff' }] }),
  makeState({ presetIdx: 150, values: { layerMode: 2, splitNote: 55, eqHiG: -3 }, slots, mod: 0.4 }),
];
// A knob being turned: only its value changes from one state to the next.
const TURNS = Array.from({ length: 16 }, (_, k) => makeState({ presetIdx: 81, values: { cutoff: 400 + 100 * k }, edited: k > 0, slots }));
const SCOPES = Array.from({ length: 8 }, (_, k) =>
  Array.from({ length: 350 }, (_, j) => Math.round(Math.sin((j / 350) * (3 + k) * 2 * Math.PI) * 800) / 1000));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2; };

/** Runs RUNS events of one kind, one per timer task, and returns the median wall and CPU ms per task. */
async function measure(panel, cdp, kind) {
  const events = [];
  const collect = (d) => events.push(...d.value);
  cdp.on('Tracing.dataCollected', collect);
  const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
  await panel.page.evaluate(([runs, what]) => new Promise((done) => {
    let i = 0;
    const step = () => {
      if (i === runs) { done(); return; }
      const list = { state: window.__states, turn: window.__turns, scope: window.__scopes }[what];
      window.__dispatch(what === 'scope' ? 'scope' : 'state', list[i % list.length]);
      void document.body.offsetHeight;
      i++;
      setTimeout(step, 0);
    };
    setTimeout(step, 0);
  }), [RUNS, kind]);
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  const fires = events.filter((e) => e.name === 'TimerFire' && e.ph === 'X' && typeof e.tdur === 'number');
  const runs = fires.slice(-RUNS);
  return {
    events: runs.length,
    wallMs: Math.round(median(runs.map((e) => e.dur)) / 10) / 100,
    cpuMs: Math.round(median(runs.map((e) => e.tdur)) / 10) / 100,
  };
}

const context = await launchBrowser();
try {
  const panel = await openPanel(context);
  await panel.page.evaluate(([s, t, sc]) => { window.__states = s; window.__turns = t; window.__scopes = sc; }, [STATES, TURNS, SCOPES]);
  const cdp = await context.newCDPSession(panel.page);
  const synthPage = {
    state: await measure(panel, cdp, 'state'),
    stateKnobTurn: await measure(panel, cdp, 'turn'),
    scope: await measure(panel, cdp, 'scope'),
  };
  await panel.click('#pgEq');
  const eqPage = { state: await measure(panel, cdp, 'state') };
  console.log(JSON.stringify({ pageBytes: statSync(buildPage()).size, synthPage, eqPageWithCurve: eqPage }, null, 2));
  await cdp.detach();
  await panel.close();
} finally {
  await context.close();
}
