// "init" and "state" payloads as the processor sends them, built from the payloads the processor
// itself wrote at build time (tests/page/PageFacts.cpp, into build/page/facts.json, or the file
// ALVERIQ_PAGE_FACTS names): the factory library's banks and presets, the knob table (33 knobs, then
// the 6 live settings) and a fresh instrument's state.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const factsPath = resolve(repoRoot, process.env.ALVERIQ_PAGE_FACTS || 'build/page/facts.json');
if (!existsSync(factsPath)) {
  throw new Error(`${factsPath} is missing: build it with "cmake --build build --target page_facts_json"`);
}

/** What the shipped code says: "init", a fresh "state", presetNumbers, arpStepQuarters, eqResponse. */
export const FACTS = JSON.parse(readFileSync(factsPath, 'utf8'));

const INIT = FACTS.init;
export const PRESETS = INIT.presets;
const pnum = (i) => FACTS.presetNumbers[i];
export const presetIndex = (name) => PRESETS.findIndex((p) => p.name === name);

export function makeInit({ without = [] } = {}) {
  return {
    banks: INIT.banks.map((b) => ({ ...b })),
    presets: PRESETS.map((p) => ({ ...p })),
    knobs: INIT.knobs.filter(({ id }) => !without.includes(id)).map((k) => ({ ...k })),
  };
}

export const defaults = () => Object.fromEntries(INIT.knobs.map(({ id, def }) => [id, def]));

// A state on library preset `presetIdx` (or on memory `memIdx`), knobs at their defaults unless given;
// every other key as a fresh instrument has it.
export function makeState({ presetIdx = 0, memIdx = -1, values = {}, base = {}, slots, cur, ...rest } = {}) {
  const p = PRESETS[presetIdx];
  const d = defaults();
  const knobBase = Object.fromEntries(Object.keys(FACTS.state.base).map((id) => [id, d[id]]));
  const memSlot = slots && memIdx >= 0 ? slots[memIdx] : null;
  return {
    ...structuredClone(FACTS.state),
    presetIdx,
    memIdx,
    cur: cur ?? (memIdx >= 0
      ? { num: `M${memIdx + 1}`, name: memSlot?.name ?? p.name, ref: `${p.ref}`, bank: memSlot?.bank ?? p.bank }
      : { num: pnum(presetIdx), name: p.name, ref: p.ref, bank: p.bank }),
    values: { ...d, ...values },
    base: { ...knobBase, ...base },
    ...(slots ? { slots } : {}),
    ...rest,
  };
}
