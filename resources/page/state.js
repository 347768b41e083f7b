// The front panel's shared ground: DOM helpers (`dom`), the link to the editor (`link`) and the one
// home of the state that several parts read (`panel`). Every other part keeps its own state inside
// its own scope and offers a few functions on the object it defines. Parts call each other only
// through those, from event handlers and from the start-up at the end of main.js, when every part
// is defined: of the order of the files only this one's place (first) and main.js's (last) matter.

const dom = (() => {
  const byId = (id) => document.getElementById(id);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // Writers that leave the DOM alone when nothing changes, so a repeated state causes no re-layout.
  function setText(e, text) {
    if (e.textContent === text) return;
    // Rewriting the one text node keeps the element's layout object instead of rebuilding it.
    if (e.childNodes.length === 1 && e.firstChild.nodeType === Node.TEXT_NODE && text !== '') e.firstChild.data = text;
    else e.textContent = text;
  }
  function setAttr(e, name, value) { if (e.getAttribute(name) !== value) e.setAttribute(name, value); }
  function setPressed(e, on) { setAttr(e, 'aria-pressed', on ? 'true' : 'false'); }
  function setLed(id, on) { byId(id).classList.toggle('on', !!on); }

  // A canvas's drawing area on screen (inside any border, after the stage's scaling) in device pixels.
  function devicePixels(cv) {
    const r = cv.getBoundingClientRect();
    const s = cv.offsetWidth ? r.width / cv.offsetWidth : 1;
    const d = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(cv.clientWidth * s * d)), Math.max(1, Math.round(cv.clientHeight * s * d))];
  }

  return { byId, clamp, isObj, el, setText, setAttr, setPressed, setLed, devicePixels };
})();

// Link to the editor: without its web view (a plain browser) every command is dropped.
const link = (() => {
  const backend = (window.__JUCE__ && window.__JUCE__.backend) || null;
  function send(o) { if (backend) backend.emitEvent('cmd', o); }
  function on(id, fn) { if (backend) backend.addEventListener(id, fn); }
  return { connected: backend !== null, send, on };
})();

// What the native side last told the page, and the modes the player has put the panel in.
const panel = {
  init: null,               // the last "init": banks, presets, knobs
  state: null,              // the last "state"
  soundingKeys: new Set(),  // the notes the last "keys" reported sounding
  knobDefs: {},             // id -> "init" knob entry, on the panel or not
  values: {},               // id -> the page's copy of every control value
  saveArmed: false,         // the next memory press saves
  pickB: false,             // the next patch press chooses sound B
  learnMode: false,         // a knob press MIDI-learns that knob
  page: 'synth',            // the control page shown: "synth", "eq" or "live"

  // The value a control has for the page: its last known value, else its "init" default, else the given one.
  val(id, fallback) {
    const v = panel.values[id];
    if (typeof v === 'number' && isFinite(v)) return v;
    const d = panel.knobDefs[id];
    return d && typeof d.def === 'number' ? d.def : fallback;
  },

  // Preset numbers "A1".."T8": eight presets a bank letter.
  pnum: (i) => String.fromCharCode(65 + Math.floor(i / 8)) + (i % 8 + 1),

  // Note 60 is "C3", note 24 "C0".
  noteName: (n) => ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'][((n % 12) + 12) % 12] + (Math.floor(n / 12) - 2),
};
