// What the player plays: the on-screen keyboard with its octave buttons, the computer keyboard, and
// the pitch-bend and modulation wheels.

const keyboard = (() => {
  const { byId, clamp, el, setText } = dom;
  const BLACK = [false, true, false, true, false, false, true, false, true, false, true, false];
  let kStart = 36;              // lowest note shown, always a C
  let kOct = 5;                 // octaves shown
  const keyEls = new Map();     // note -> key element
  const ptr = new Map();        // pointer id -> note it holds

  // Layout width, unaffected by the stage's scaling, so resizing the window keeps the range.
  function octavesFor(kb) {
    const w = kb.offsetWidth || 800;
    return w > 840 ? 5 : w > 620 ? 4 : w > 420 ? 3 : 2;
  }

  function renderKeys() {
    const kb = byId('keys');
    kOct = octavesFor(kb);
    kStart = clamp(kStart, 24, 108 - kOct * 12);
    kb.textContent = '';
    keyEls.clear();
    const whites = [];
    for (let n = kStart; n <= kStart + kOct * 12; n++) if (!BLACK[n % 12]) whites.push(n);
    const ww = 100 / whites.length;
    const frag = document.createDocumentFragment();
    for (const n of whites) {
      const k = el('div', 'wk');
      k.dataset.n = n;
      if (n % 12 === 0) k.append(el('span', 'kn', panel.noteName(n)));
      keyEls.set(n, k);
      frag.append(k);
    }
    for (let n = kStart; n <= kStart + kOct * 12; n++) {
      if (!BLACK[n % 12]) continue;
      const k = el('div', 'bk');
      k.dataset.n = n;
      k.style.left = ((whites.indexOf(n - 1) + 1) * ww - 0.31 * ww) + '%';
      k.style.width = (0.62 * ww) + '%';
      keyEls.set(n, k);
      frag.append(k);
    }
    kb.append(frag);
    for (const n of panel.soundingKeys) if (keyEls.has(n)) keyEls.get(n).classList.add('on');
    live.renderLive();
    setText(byId('octLbl'), panel.noteName(kStart) + '–' + panel.noteName(kStart + kOct * 12));
  }

  // The processor's list is the truth: it also unmarks keys pressed here that are not sounding.
  function markSounding(list) {
    const next = new Set(Array.isArray(list) ? list : []);
    for (const [n, k] of keyEls) k.classList.toggle('on', next.has(n));
    panel.soundingKeys = next;
  }

  // Tints the keys below `split` as sound B's zone; null tints none.
  function tintZone(split) {
    for (const [n, k] of keyEls) k.classList.toggle('zb', split !== null && n < split);
  }

  function press(n, v) {
    if (keyEls.has(n)) keyEls.get(n).classList.add('on');
    link.send({ t: 'noteOn', n, v });
  }
  function lift(n) {
    if (keyEls.has(n)) keyEls.get(n).classList.remove('on');
    link.send({ t: 'noteOff', n });
  }

  function keyAt(x, y) {
    const t = document.elementFromPoint(x, y);
    const k = t && t.closest ? t.closest('.wk,.bk') : null;
    return k && byId('keys').contains(k) ? k : null;
  }
  // Softer near the back of the key, full at its front edge.
  function keyVelocity(k, y) {
    const r = k.getBoundingClientRect();
    return clamp(0.35 + 0.65 * (y - r.top) / (r.height || 1), 0.2, 1);
  }

  const kb = byId('keys');
  kb.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    try { kb.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointers cannot be captured */ }
    const k = keyAt(e.clientX, e.clientY);
    if (!k) return;
    if (ptr.has(e.pointerId)) lift(ptr.get(e.pointerId));
    const n = +k.dataset.n;
    ptr.set(e.pointerId, n);
    press(n, keyVelocity(k, e.clientY));
  });
  kb.addEventListener('pointermove', (e) => {
    if (!ptr.has(e.pointerId)) return;
    const k = keyAt(e.clientX, e.clientY);
    if (!k) return;
    const n = +k.dataset.n;
    if (n === ptr.get(e.pointerId)) return;
    lift(ptr.get(e.pointerId));
    ptr.set(e.pointerId, n);
    press(n, keyVelocity(k, e.clientY));
  });
  const release = (e) => {
    if (!ptr.has(e.pointerId)) return;
    lift(ptr.get(e.pointerId));
    ptr.delete(e.pointerId);
  };
  kb.addEventListener('pointerup', release);
  kb.addEventListener('pointercancel', release);
  kb.addEventListener('contextmenu', (e) => e.preventDefault());
  byId('octUp').addEventListener('click', () => { kStart += 12; renderKeys(); });
  byId('octDn').addEventListener('click', () => { kStart -= 12; renderKeys(); });
  // Keys are laid out in percentages: only a change in the number of octaves rebuilds them, so a
  // resize never swaps the element under a finger.
  new ResizeObserver(() => {
    if (octavesFor(kb) !== kOct) renderKeys();
    scope.sizeScope();
  }).observe(kb);

  // Computer keyboard: "a" .. ";" play a C-to-E range (note = (compOct + 1) × 12 + semitone).
  const KMAP = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ';': 16 };
  let compOct = 4;
  const down = new Map(); // key -> {note, code}

  window.addEventListener('keydown', (e) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const k = String(e.key || '').toLowerCase();
    if (k === 'z' || k === 'x') {
      compOct = k === 'z' ? Math.max(1, compOct - 1) : Math.min(7, compOct + 1);
      display.lcdMsg('OCTAVE ' + compOct);
    } else if (k === ',' || k === '.') {
      display.stepPreset(k === ',' ? -1 : 1);
    } else if (k === 'escape') {
      if (panel.saveArmed) grids.armSave(false);
    } else if (k.length === 1 && k >= '0' && k <= '9') {
      if (!e.repeat) grids.slotClick(k === '0' ? 9 : Number(k) - 1);
    } else if (Object.prototype.hasOwnProperty.call(KMAP, k)) {
      e.preventDefault();
      if (e.repeat || down.has(k)) return;
      const note = (compOct + 1) * 12 + KMAP[k];
      down.set(k, { note, code: e.code });
      press(note, 0.8);
    }
  });
  // The held note is found by key or by physical key, so Shift or an octave change never strands it.
  window.addEventListener('keyup', (e) => {
    const k = String(e.key || '').toLowerCase();
    for (const [key, h] of down) {
      if (key === k || (e.code && h.code === e.code)) {
        lift(h.note);
        down.delete(key);
      }
    }
  });
  window.addEventListener('blur', () => {
    for (const h of down.values()) lift(h.note);
    down.clear();
  });

  return { renderKeys, markSounding, tintZone };
})();

// The wheels: 50 px of drag move a value by 1 (up raises); the bend wheel springs back to 0.
const wheels = (() => {
  const { byId, clamp } = dom;

  function wireWheel(wheel, spring, cb) {
    const lo = spring ? -1 : 0;
    let value = 0;
    let drag = null;
    const draw = () => {
      wheel.style.setProperty('--off', (value * -40) + 'px');
      wheel.style.setProperty('--mk', (spring ? -value * 45 : 45 - value * 90) + 'px');
      wheel.setAttribute('aria-valuenow', String(value));
    };
    const set = (v, quiet, force) => {
      v = clamp(Number(v) || 0, lo, 1);
      if (v === value && !force) return;
      value = v;
      draw();
      if (!quiet) cb(v);
    };
    wheel.addEventListener('pointerdown', (e) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      e.preventDefault();
      wheel.focus();
      try { wheel.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointers cannot be captured */ }
      drag = { pid: e.pointerId, y: e.clientY, v: value };
    });
    wheel.addEventListener('pointermove', (e) => {
      if (drag && e.pointerId === drag.pid) set(drag.v + (drag.y - e.clientY) / 50);
    });
    const release = (e) => {
      if (!drag || e.pointerId !== drag.pid) return;
      drag = null;
      if (spring) set(0, false, true);
    };
    wheel.addEventListener('pointerup', release);
    wheel.addEventListener('pointercancel', release);
    wheel.addEventListener('lostpointercapture', release);
    wheel.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
      e.preventDefault();
      e.stopPropagation();
      set(Math.round((value + (e.key === 'ArrowUp' ? 0.1 : -0.1)) * 100) / 100);
    });
    wheel.addEventListener('keyup', (e) => {
      if (!e.key.startsWith('Arrow')) return;
      e.stopPropagation();
      if (spring) set(0, false, true);
    });
    draw();
    return { set: (v) => set(v, true) };
  }

  wireWheel(byId('bend'), true, (v) => link.send({ t: 'bend', v }));
  const modWheel = wireWheel(byId('mod'), false, (v) => link.send({ t: 'mod', v }));

  // Moves the modulation wheel to the processor's value without sending it back.
  return { setMod: (v) => modWheel.set(v) };
})();
