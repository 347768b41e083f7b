// "init" and "state" payloads as the processor sends them, built from the factory library's banks and
// preset names and from the knob table (33 knobs, then the 6 live settings).

export const BANKS = [
  ['Analog 80', '#e0472b', ['Poly Brass 8', 'Silk Strings', 'Chorus Pad 86', 'Jump Stack', 'Analog Bass', 'Lead 82', 'Six Keys', 'Blade Brass']],
  ['Poly Vintage', '#c8cf6a', ['Vintage Poly Brass', 'Velvet Pad', 'Sync Lead X', 'Pluck Keys', 'Poly Mod Bell', 'Analog Strings', 'Fat Poly Bass', 'Dreamscape']],
  ['Legend Solo', '#d9733c', ['Classic Solo', 'Fat 3-Osc Lead', 'Funk Solo', 'Singing Lead', 'Pedal Bass', 'Thin Lead 70', 'Screaming Lead', 'Wah Lead']],
  ['Pads & Brass', '#d68b7b', ['Brass Section', 'Synth Horns', 'Soft Brass Pad', 'Warm Pad', 'Glass Pad', 'Choir Pad 2000', 'Sweep Pad', 'Heaven Pad']],
  ['Digital 80·90', '#efa43a', ['Tine E.Piano', 'Glass Bells', 'Fantasy Air', 'House Organ', 'FM Slap Bass', 'FM Marimba', 'Pizz Strings', 'Crystal Harp']],
  ['FM Pianos', '#b8a5e0', ['Classic Tine EP', 'Tine Ballad', 'FM Reed EP', 'FM Grand', 'Glass Tine EP', 'FM Ballad Bass', 'FM Funk Keys', 'Bright Tine EP']],
  ['Bells', '#d0d4dc', ['FM Bells', 'Fantasy Bells', 'Crystal Bells', 'Synth Bell', 'Tubular FM Bells', 'Celesta', 'Soft Bells', 'Glockenspiel']],
  ['90·2000', '#e6dec4', ['Trance Super', 'Hoover 95', 'Shimmer Pluck', 'Vox Choir', 'Reese Bass', 'Acid Line', 'Euro Stab', 'Gated Pad']],
  ['Modern Synths', '#57c2e6', ['Future Bass Saw', 'Neo Pluck', 'Hyper Lead', 'Wobble Bass', 'Analog Poly 2026', 'Dream Keys', 'Synthwave Night', '808 Sub Glide']],
  ['Worship Pads', '#ffd36e', ['Shimmer Worship', 'Glory Pad', 'Heaven Strings', 'Atmos Swell', 'Felt Air Keys', 'Ambient Choir', 'Infinite Pad', 'Sunrise Pad']],
  ['Arpeggios', '#ff7aa8', ['Retro Arp 84', 'Arp 86', 'Berlin Sequence', 'FM Bell Arp', 'Trance Gate Arp', 'Pluck Arp 2026', 'Worship Arp', 'Octave Bass 80s']],
  ['Cinematic', '#79a6bb', ['Dust Field', 'Abyss Drone', 'Glass Horizon', 'Dark Brass', 'Retro Pulse 84', 'Space Organ', 'Tension Strings', 'Deep Space Bell']],
  ['FX', '#7fc6a2', ['Laser Zap', 'Riser 8s', 'Downlifter', 'Space Siren', 'Robot Bleeps', 'Metal Ring', 'Wind Storm', 'Sci-Fi Drone']],
  ['Modern Pads', '#9b8cff', ['Silk Wide Pad', 'Motion Pad', 'Analog Dream Pad', 'Airy Choir Pad', 'Dark Ambient Pad', 'Warm Strings Pad', 'Sweep Rise Pad', 'Glow Worship Pad']],
  ['E-Pianos', '#f2b880', ['Suitcase Tremolo', 'Stage Tine Soft', 'Reed Bark 70', 'Ballad Keys Chorus', 'Neo Soul EP', 'Gospel EP Drive', 'Lo-Fi Tape EP', 'Crystal EP Pad']],
  ['Organs', '#c97b4a', ['Gospel Drawbars', 'Jazz Club Organ', 'Full Rock Organ', 'Ballad Organ', 'Church Pipe Organ', 'Combo Organ 60s', 'Worship Organ Pad', 'Rotary Lead Organ']],
  ['Hybrid Brass', '#ffb347', ['Hybrid Analog Brass', 'Stab Brass 80', 'Soft Horn Section', 'Fanfare Brass', 'Brass Swell', 'Funk Brass Hits', 'Unison Power Brass', 'Velvet Brass Pad']],
  ['Leads', '#ff5f6d', ['Smooth Saw Lead', 'Gospel Synth Lead', 'Portamento Square', 'Sync Scream 2', 'Breathy Flute Lead', 'Fat Detune Lead', 'PWM Solo', 'Chip Lead 8-Bit']],
  ['Synth Basses', '#4fd1a5', ['Deep Sub Bass', 'Round Analog Bass', 'Punch Saw Bass', 'Pluck Bass 80', 'Gospel Synth Bass', 'Acid Squelch', 'Rubber Funk Bass', 'Wide Reese 2026']],
  ['Live Combos', '#e8e3d0', ['Piano + Pad', 'Neo Soul + Strings', 'Bass | Lead', 'Bass | Hybrid Brass', 'Organ + Worship Pad', 'Brass + Strings', 'Sub | Piano', 'EP + Shimmer Bells']],
];

const REFS = {
  'Bass | Lead': 'split at C3 · bass left, lead right',
  'Gospel Drawbars': 'gospel organ · 888 drawbars, percussion, fast rotary',
  'Arp 86': 'retro arp · chorus pad',
  'FM Grand': 'FM piano',
  'Crystal Bells': 'crystal bells',
  'Vox Choir': '“aah” choir',
  'Future Bass Saw': 'modern synth · supersaw with sidechain',
  'Sync Lead X': 'hard sync lead',
  'Metal Ring': 'FX · metallic ring modulator',
};

// [id, min, max, log, default]
export const KNOBS = [
  ['cutoff', 30, 16000, true, 2000], ['res', 0, 1, false, 0.15], ['env', 0, 1, false, 0.4],
  ['fa', 0.001, 8, true, 0.01], ['fd', 0.01, 8, true, 0.6], ['a', 0.001, 8, true, 0.005],
  ['d', 0.01, 8, true, 0.6], ['s', 0, 1, false, 0.85], ['r', 0.01, 10, true, 0.4],
  ['rate', 0.03, 12, true, 0.5], ['lfilt', 0, 1, false, 0], ['lpitch', 0, 1200, false, 0],
  ['vib', 0, 40, false, 0], ['drive', 0, 1, false, 0.12], ['chorus', 0, 1, false, 0],
  ['delay', 0, 1, false, 0], ['reverb', 0, 1, false, 0.2], ['glide', 0, 1, false, 0],
  ['vol', 0, 1, false, 0.72], ['arpOn', 0, 1, false, 0], ['arpMode', 0, 4, false, 0],
  ['arpRate', 0, 5, false, 3], ['arpOct', 1, 4, false, 1], ['arpGate', 0.1, 1, false, 0.6],
  ['eqOn', 0, 1, false, 0], ['eqLowF', 30, 500, true, 100], ['eqLowG', -15, 15, false, 0],
  ['eqLmF', 120, 2000, true, 400], ['eqLmG', -15, 15, false, 0], ['eqHmF', 800, 9000, true, 2500],
  ['eqHmG', -15, 15, false, 0], ['eqHiF', 2500, 18000, true, 8000], ['eqHiG', -15, 15, false, 0],
];
export const EXTRAS = [
  ['layerMode', 0, 2, false, 0], ['splitNote', 24, 96, false, 60], ['bVol', 0, 1, false, 0.8],
  ['bOct', -2, 2, false, 0], ['atAmt', 0, 1, false, 0.6], ['pcOn', 0, 1, false, 1],
];

export const PRESETS = BANKS.flatMap(([bankName, , names], bank) =>
  names.map((name) => ({ name, ref: REFS[name] ?? `${bankName.toLowerCase()} · ${name.toLowerCase()}`, bank })));

export const pnum = (i) => String.fromCharCode(65 + Math.floor(i / 8)) + (i % 8 + 1);
export const presetIndex = (name) => PRESETS.findIndex((p) => p.name === name);

export function makeInit({ without = [] } = {}) {
  return {
    banks: BANKS.map(([name, color]) => ({ name, color })),
    presets: PRESETS.map((p) => ({ ...p })),
    knobs: [...KNOBS, ...EXTRAS]
      .filter(([id]) => !without.includes(id))
      .map(([id, min, max, log, def]) => ({ id, min, max, log, def })),
  };
}

export const defaults = () => Object.fromEntries([...KNOBS, ...EXTRAS].map(([id, , , , def]) => [id, def]));

// A state on library preset `presetIdx` (or on memory `memIdx`), knobs at their defaults unless given.
export function makeState({ presetIdx = 0, memIdx = -1, values = {}, base = {}, slots, cur, ...rest } = {}) {
  const p = PRESETS[presetIdx];
  const v = { ...defaults(), ...values };
  const knobBase = Object.fromEntries(KNOBS.map(([id, , , , def]) => [id, def]));
  const memSlot = slots && memIdx >= 0 ? slots[memIdx] : null;
  return {
    presetIdx,
    memIdx,
    cur: cur ?? (memIdx >= 0
      ? { num: `M${memIdx + 1}`, name: memSlot?.name ?? p.name, ref: `${p.ref}`, bank: memSlot?.bank ?? p.bank }
      : { num: pnum(presetIdx), name: p.name, ref: p.ref, bank: p.bank }),
    values: v,
    base: { ...knobBase, ...base },
    bIdx: 27,
    bName: 'Warm Pad',
    learn: '',
    splitLearn: false,
    midiMap: [],
    edited: false,
    mono: false,
    hold: false,
    mod: 0,
    slots: slots ?? Array(10).fill(null),
    memUnsaved: false,
    keptAside: 0,
    ...rest,
  };
}
