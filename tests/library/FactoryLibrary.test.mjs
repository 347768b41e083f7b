// Checks of the factory library text, resources/presets.json, that need no build: the exact default,
// aliases and fixed presets, and that every designed value sits under a key and in a form the
// program reads. tests/sound/FactoryLibraryTest.cpp checks the embedded copy through the real
// loader and compiler (names, banks, combos, arpeggio bank, knob ranges, voice cost).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const text = fs.readFileSync(path.join(root, "resources/presets.json"), "utf8");
const lib = JSON.parse(text);
const presets = lib.banks.flatMap((b, bank) => b.presets.map((p) => ({ ...p, bank })));
const byName = new Map(presets.map((p) => [p.name, p]));

const kAliases = {
    "Chorus Pad 106": "Chorus Pad 86", "Polysix Keys": "Six Keys", "CS-80 Blade": "Blade Brass",
    "Rev2 Poly Brass": "Vintage Poly Brass", "Rev2 Velvet Pad": "Velvet Pad", "Rev2 Sync Lead": "Sync Lead X",
    "Rev2 Pluck Keys": "Pluck Keys", "Rev2 Poly Mod": "Poly Mod Bell", "Rev2 Strings": "Analog Strings",
    "Rev2 Fat Bass": "Fat Poly Bass", "Rev2 Dreamscape": "Dreamscape", "Taurus Bass": "Pedal Bass",
    "DX Rhodes": "Classic Tine EP", "FM Wurli": "FM Reed EP", "DX Grand": "FM Grand",
    "Glass Rhodes": "Glass Tine EP", "Lately Bass": "FM Ballad Bass", "FM Clav": "FM Funk Keys",
    "Dyno EP": "Bright Tine EP", "DX Bells": "Tubular FM Bells", "Acid 303": "Acid Line",
    "Arp 106": "Arp 86", "Thorn Dust": "Dust Field",
};

// The library default: every preset key with the value a missing key stands for.
const kDefault = {
    gain: 1, layers: [],
    filter: { type: "lowpass", cutoff: 2000, res: 0.15, env: 0.4, key: 0.5, formant: false },
    fenv: { a: 0.01, d: 0.6, s: 0.4, r: 0.5 },
    aenv: { a: 0.005, d: 0.6, s: 0.85, r: 0.4 },
    lfo: { rate: 0.5, shape: "triangle", filter: 0, pitch: 0, delay: 0, toPitch: 0, amp: 0, sync: 0 },
    fx: { drive: 0.12, chorus: 0, delay: 0, dtime: 0.375, dfb: 0.35, reverb: 0.2, dsync: 0, shimmer: 0, space: 1 },
    vel: 0.55, drift: 2.5, mono: false, glide: 0, keyDecay: 0,
    arp: { on: 0, mode: 0, rate: 3, oct: 1, gate: 0.6 },
    eq: { on: 0, lowF: 100, lowG: 0, lmF: 400, lmG: 0, hmF: 2500, hmG: 0, hiF: 8000, hiG: 0 },
};

const kLayerKeys = new Set(["type", "gain", "oct", "det", "spread", "width", "uni", "env", "pe", "pw", "pwmRate",
    "pwmDepth", "cr", "mr", "idx", "idec", "isus", "fb", "mr2", "idx2", "idec2", "isus2", "kd", "vs", "wave", "h", "sr"]);
const kKinds = ["sawtooth", "square", "triangle", "sine", "harm", "sync", "pulse", "fm", "ring", "noise"];

// The nine presets whose every value is fixed, in stored key order.
const kFixed = [
    `{"name": "Bass | Lead", "ref": "split at C3 · bass left, lead right", "gain": 1.35, "mono": true, "glide": 0.06, "vel": 0.6, "layers": [{"type": "sawtooth", "gain": 0.7, "uni": 2, "spread": 6}, {"type": "sawtooth", "gain": 0.3, "oct": -1, "det": -4}], "filter": {"cutoff": 1600, "res": 0.2, "env": 0.3, "key": 0.6}, "fenv": {"a": 0.01, "d": 0.6, "s": 0.6, "r": 0.3}, "aenv": {"a": 0.006, "d": 0.5, "s": 0.9, "r": 0.25}, "lfo": {"pitch": 16, "delay": 0.4}, "fx": {"chorus": 0.15, "delay": 0.3, "dsync": 0.75, "dfb": 0.3, "reverb": 0.3, "drive": 0.15, "space": 1}, "combo": {"mode": "split", "b": "Round Analog Bass", "split": 60, "bvol": 0.9}}`,
    `{"name": "Gospel Drawbars", "ref": "gospel organ · 888 drawbars, percussion, fast rotary", "gain": 1.0, "drift": 0, "vel": 0.15, "layers": [{"type": "harm", "h": [1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0], "gain": 0.8, "oct": -1}, {"type": "noise", "gain": 0.05, "env": {"a": 0.001, "d": 0.012, "s": 0}}, {"type": "sine", "gain": 0.35, "oct": 0, "det": 702, "env": {"a": 0.001, "d": 0.28, "s": 0}}], "filter": {"cutoff": 7000, "res": 0, "env": 0, "key": 0.2}, "aenv": {"a": 0.004, "d": 1, "s": 1, "r": 0.08}, "lfo": {"rate": 6.6, "shape": "sine", "amp": 0.14, "toPitch": 7}, "fx": {"chorus": 0.45, "reverb": 0.22, "drive": 0.35, "space": 0}}`,
    `{"name": "Arp 86", "ref": "retro arp · chorus pad", "gain": 1.1, "vel": 0.5, "layers": [{"type": "pulse", "gain": 0.8, "pw": 0.32, "pwmRate": 0.5, "pwmDepth": 0.15}, {"type": "square", "gain": 0.3, "oct": -1}], "filter": {"cutoff": 900, "res": 0.3, "env": 0.4, "key": 0.5}, "fenv": {"a": 0.001, "d": 0.25, "s": 0.2, "r": 0.2}, "aenv": {"a": 0.002, "d": 0.4, "s": 0.5, "r": 0.2}, "arp": {"on": 1, "mode": 2, "rate": 3, "oct": 3, "gate": 0.6}, "fx": {"chorus": 1, "reverb": 0.3, "drive": 0.06, "space": 1}}`,
    `{"name": "FM Grand", "ref": "FM piano", "gain": 1.35, "keyDecay": 0.7, "vel": 0.9, "drift": 0, "layers": [{"type": "fm", "gain": 0.7, "cr": 1, "mr": 1, "idx": 1.9, "idec": 0.9, "isus": 0.1, "vs": 0.95, "kd": 0.6, "mr2": 7, "idx2": 0.6, "idec2": 0.04}, {"type": "fm", "gain": 0.35, "cr": 2, "mr": 1, "idx": 1.1, "det": 3, "idec": 0.6, "isus": 0.05, "vs": 0.9, "kd": 0.6}, {"type": "fm", "gain": 0.18, "cr": 1, "mr": 1, "idx": 0.5, "det": -4, "idec": 1.5, "isus": 0.2}], "filter": {"cutoff": 8000, "res": 0, "env": 0, "key": 0}, "aenv": {"a": 0.001, "d": 4.5, "s": 0.0, "r": 0.55}, "fx": {"chorus": 0.2, "reverb": 0.3, "drive": 0.04, "space": 1}}`,
    `{"name": "Crystal Bells", "ref": "crystal bells", "gain": 1.3, "keyDecay": 0.45, "vel": 0.85, "drift": 0, "layers": [{"type": "fm", "gain": 0.55, "cr": 1, "mr": 7, "idx": 1.4, "idec": 0.8, "isus": 0.08, "vs": 0.9, "kd": 0.5}, {"type": "fm", "gain": 0.35, "cr": 4, "mr": 1.41, "idx": 0.8, "idec": 1.4, "isus": 0.05, "kd": 0.5}, {"type": "sine", "gain": 0.3, "env": {"a": 0.001, "d": 3, "s": 0}}, {"type": "sine", "gain": 0.12, "oct": 2, "env": {"a": 0.001, "d": 0.5, "s": 0}}], "filter": {"cutoff": 12000, "res": 0, "env": 0, "key": 0}, "aenv": {"a": 0.001, "d": 3.5, "s": 0, "r": 2.5}, "fx": {"chorus": 0.4, "reverb": 0.55, "shimmer": 0.3, "delay": 0.3, "dsync": 0.75, "dfb": 0.4, "drive": 0, "space": 2}}`,
    `{"name": "Vox Choir", "ref": "“aah” choir", "gain": 1.3, "layers": [{"type": "sawtooth", "gain": 0.8, "uni": 3, "spread": 12, "width": 0.8}, {"type": "sawtooth", "gain": 0.25, "oct": 1, "uni": 2, "spread": 9}], "filter": {"cutoff": 5200, "res": 0.05, "env": 0.05, "key": 0.2, "formant": true}, "fenv": {"a": 0.6, "d": 1, "s": 0.8, "r": 1}, "aenv": {"a": 0.55, "d": 1, "s": 1, "r": 1.5}, "lfo": {"pitch": 9, "delay": 0.5}, "fx": {"chorus": 0.7, "reverb": 0.55, "drive": 0.02}, "drift": 3}`,
    `{"name": "Future Bass Saw", "ref": "modern synth · supersaw with sidechain", "gain": 0.85, "drift": 0, "layers": [{"type": "sawtooth", "gain": 0.85, "uni": 7, "spread": 32, "width": 1, "pe": {"amt": -0.6, "time": 0.06}}, {"type": "sawtooth", "gain": 0.35, "oct": 1, "uni": 3, "spread": 22, "width": 1}, {"type": "sine", "gain": 0.3, "oct": -1}], "filter": {"cutoff": 2600, "res": 0.15, "env": 0.25, "key": 0.3}, "fenv": {"a": 0.005, "d": 0.5, "s": 0.6, "r": 0.4}, "aenv": {"a": 0.004, "d": 0.6, "s": 0.95, "r": 0.35}, "lfo": {"shape": "pump", "sync": 1, "amp": 0.85}, "fx": {"chorus": 0.2, "delay": 0.18, "dsync": 0.75, "dfb": 0.35, "reverb": 0.35, "drive": 0.1, "space": 1}}`,
    `{"name": "Sync Lead X", "ref": "hard sync lead", "layers": [{"type": "sync", "sr": 2.7, "gain": 0.75}, {"type": "sync", "sr": 3.6, "gain": 0.35, "det": 6}, {"type": "sawtooth", "gain": 0.3, "oct": -1, "det": -5}], "filter": {"cutoff": 2200, "res": 0.2, "env": 0.4, "key": 0.5}, "fenv": {"a": 0.005, "d": 0.5, "s": 0.5, "r": 0.3}, "aenv": {"a": 0.005, "d": 0.5, "s": 0.9, "r": 0.3}, "lfo": {"pitch": 14, "delay": 0.3}, "fx": {"delay": 0.25, "dtime": 0.42, "dfb": 0.3, "reverb": 0.25, "drive": 0.25, "chorus": 0.1}, "mono": true, "glide": 0.05}`,
    `{"name": "Metal Ring", "ref": "FX · metallic ring modulator", "gain": 1.6, "layers": [{"type": "ring", "wave": "sawtooth", "mr": 1.73, "gain": 0.6}, {"type": "ring", "wave": "sine", "mr": 3.17, "gain": 0.3}], "filter": {"cutoff": 6000, "res": 0.1, "env": 0, "key": 0}, "aenv": {"a": 0.001, "d": 1.5, "s": 0.2, "r": 1}, "fx": {"delay": 0.25, "dtime": 0.375, "dfb": 0.4, "reverb": 0.45, "chorus": 0, "drive": 0.1}, "vel": 0.7, "drift": 0}`,
];

// Key order matters to a reader of the stored text, so compare it too.
const ordered = (v) => JSON.stringify(v);
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

test("document has the default, the aliases and 20 banks", () => {
    assert.deepEqual(Object.keys(lib), ["def", "aliases", "banks"]);
    assert.equal(ordered(lib.def), ordered(kDefault));
    assert.equal(lib.banks.length, 20);
});

test("the 23 aliases are exactly the old names", () => {
    assert.equal(ordered(lib.aliases), ordered(kAliases));
    for (const old of Object.keys(lib.aliases))
        assert.ok(!byName.has(old), `${old} is still a preset name and would shadow the alias`);
});

test("the nine fixed presets are stored exactly", () => {
    for (const t of kFixed) {
        const want = JSON.parse(t);
        assert.equal(ordered(byName.get(want.name)), ordered({ ...want, bank: byName.get(want.name).bank }), want.name);
        assert.ok(text.includes(t), `${want.name} keeps its stored number formatting`);
    }
});

test("every preset uses only keys the program reads", () => {
    const top = new Set([...Object.keys(kDefault), "name", "ref", "combo", "bank"]);
    for (const p of presets) {
        assert.ok(typeof p.ref === "string" && p.ref.length > 0, `${p.name} has a reference line`);
        for (const [k, v] of Object.entries(p)) {
            assert.ok(top.has(k), `${p.name}: unknown key ${k}`);
            if (isObject(kDefault[k]))
                for (const g of Object.keys(v))
                    assert.ok(g in kDefault[k], `${p.name}: unknown key ${k}.${g}`);
        }
        for (const L of p.layers)
            for (const k of Object.keys(L))
                assert.ok(kLayerKeys.has(k), `${p.name}: unknown layer key ${k}`);
    }
});

// The compiler quietly falls back on unknown texts and missing tables, so a typo would not fail
// compilation: it would just sound wrong.
test("texts name things the compiler knows and layers carry what their kind needs", () => {
    for (const p of presets) {
        const m = { ...kDefault };
        for (const [k, v] of Object.entries(p))
            m[k] = isObject(v) && isObject(kDefault[k]) ? { ...kDefault[k], ...v } : v;
        assert.ok(["lowpass", "bandpass", "highpass"].includes(m.filter.type), `${p.name}: filter ${m.filter.type}`);
        assert.ok(["triangle", "sine", "square", "sawtooth", "sh", "pump"].includes(m.lfo.shape), `${p.name}: lfo ${m.lfo.shape}`);
        assert.ok([0, 1, 2].includes(m.fx.space), `${p.name}: space`);
        assert.ok(m.fx.shimmer >= 0 && m.fx.shimmer <= 1 && m.fx.dfb >= 0 && m.fx.dfb < 1, `${p.name}: shimmer or feedback`);
        assert.equal(typeof m.mono, "boolean", p.name);
        assert.equal(typeof m.filter.formant, "boolean", p.name);
        for (const L of p.layers) {
            const kind = L.type ?? "sawtooth";
            assert.ok(kKinds.includes(kind), `${p.name}: type ${kind}`);
            if (kind === "harm")
                assert.ok(Array.isArray(L.h) && L.h.some((x) => x > 0), `${p.name}: harm layer without harmonics`);
            if (kind === "ring" && "wave" in L)
                assert.ok(kKinds.slice(0, 4).includes(L.wave), `${p.name}: ring wave ${L.wave}`);
            for (const k of ["env", "pe"])
                if (k in L) assert.ok(isObject(L[k]), `${p.name}: ${k} must be an object`);
            assert.ok(Number.isInteger(L.uni ?? 1), `${p.name}: unison is a whole number`);
            if ("pw" in L) assert.ok(L.pw >= 0.05 && L.pw <= 0.95, `${p.name}: pw ${L.pw} would be clamped`);
            for (const k of ["fb", "vs"])
                if (k in L) assert.ok(L[k] >= 0 && L[k] <= 1, `${p.name}: ${k} ${L[k]} would be clamped`);
        }
        if (p.arp)
            for (const k of ["mode", "rate", "oct"])
                assert.ok(Number.isInteger(p.arp[k]), `${p.name}: arp ${k} is a whole number`);
    }
});
