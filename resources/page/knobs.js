// The knobs: built from the "init" knob list into their groups, drawn from the page's values, and
// turned by mouse drag, wheel and keys, each step one "param" command.

const knobs = (() => {
  const { byId, clamp, isObj, el, setAttr } = dom;
  const records = {};         // id -> {def: the "init" entry, label, dial, cap}, for the knobs on the panel
  const dragging = new Set(); // ids of knobs under a mouse drag: a "state" does not move them

  const GROUPS = [
    { h: 'Filter · VCF', c: '--red', place: 'synth', k: [['cutoff', 'Cutoff'], ['res', 'Reso'], ['env', 'Env'], ['fa', 'F.Atk'], ['fd', 'F.Dec']] },
    { h: 'Amplifier · VCA', c: '--amber', place: 'synth', k: [['a', 'Attack'], ['d', 'Decay'], ['s', 'Sustain'], ['r', 'Release']] },
    { h: 'LFO', c: '--steel', place: 'synth', k: [['rate', 'Rate'], ['lfilt', '→ Filter'], ['lpitch', '→ Pitch'], ['vib', 'Vibrato']] },
    { h: 'Effects', c: '--ivory', place: 'synth', k: [['drive', 'Drive'], ['chorus', 'Chorus'], ['delay', 'Delay'], ['reverb', 'Reverb']] },
    { h: 'Master', c: '--silk', place: 'master', k: [['glide', 'Glide'], ['vol', 'Volume']] },
    { h: 'Low', c: '--red', place: 'eq', k: [['eqLowF', 'Freq'], ['eqLowG', 'Gain']] },
    { h: 'Lo-Mid', c: '--amber', place: 'eq', k: [['eqLmF', 'Freq'], ['eqLmG', 'Gain']] },
    { h: 'Hi-Mid', c: '--steel', place: 'eq', k: [['eqHmF', 'Freq'], ['eqHmG', 'Gain']] },
    { h: 'High', c: '--ivory', place: 'eq', k: [['eqHiF', 'Freq'], ['eqHiG', 'Gain']] },
    { h: 'Mix', c: '--amber', place: 'live', k: [['bVol', 'Vol B'], ['atAmt', 'Touch']] },
  ];

  const FORMATS = {
    cutoff: 'hz', eqLowF: 'hz', eqLmF: 'hz', eqHmF: 'hz', eqHiF: 'hz',
    fa: 'sec', fd: 'sec', a: 'sec', d: 'sec', r: 'sec', glide: 'sec',
    eqLowG: 'dB', eqLmG: 'dB', eqHmG: 'dB', eqHiG: 'dB',
    rate: 'rate', lpitch: 'cents', vib: 'cents',
  };

  function fmtK(id, v) {
    switch (FORMATS[id]) {
      case 'hz': return v >= 1000 ? (v / 1000).toFixed(2) + ' kHz' : Math.round(v) + ' Hz';
      case 'sec': return v >= 1 ? v.toFixed(2) + ' s' : Math.round(v * 1000) + ' ms';
      case 'dB': {
        const s = v.toFixed(1);
        return (v > 0.05 ? '+' : '') + (s === '-0.0' ? '0.0' : s) + ' dB';
      }
      case 'rate': return v.toFixed(2) + ' Hz';
      case 'cents': return Math.round(v) + ' cents';
      default: return Math.round(v * 100) + '%';
    }
  }

  // A value's position 0..1 on a knob of range {min, max, log}, and back.
  function toN(d, v) {
    if (!(d.max > d.min)) return 0;
    const n = d.log ? Math.log(v / d.min) / Math.log(d.max / d.min) : (v - d.min) / (d.max - d.min);
    return isNaN(n) ? 0 : n;
  }
  function fromN(d, n) {
    n = clamp(isNaN(n) ? 0 : n, 0, 1);
    return d.log ? d.min * Math.pow(d.max / d.min, n) : d.min + n * (d.max - d.min);
  }
  const knobN = (id) => clamp(toN(records[id].def, panel.val(id, records[id].def.def)), 0, 1);

  // Redraws a knob from the page's value; ids without a knob on the panel are left alone.
  function drawKnob(id) {
    const k = records[id];
    if (!k) return;
    const v = panel.val(id, k.def.def);
    const rot = (-135 + knobN(id) * 270) + 'deg';
    if (k.cap.style.getPropertyValue('--rot') !== rot) k.cap.style.setProperty('--rot', rot);
    setAttr(k.dial, 'aria-valuenow', String(v));
    setAttr(k.dial, 'aria-valuetext', fmtK(id, v));
  }

  function setKnobN(id, n) {
    const k = records[id];
    const v = fromN(k.def, n);
    panel.values[id] = v;
    drawKnob(id);
    if (id.startsWith('eq')) eq.drawEq();
    link.send({ t: 'param', id, value: v });
    display.lcdMsg(k.label.toUpperCase() + '  ' + fmtK(id, v));
  }

  // Copies a state's values into the page's, except those of knobs being dragged.
  function takeValues(v) {
    for (const id of Object.keys(v)) {
      if (dragging.has(id)) continue;
      panel.values[id] = v[id];
      drawKnob(id);
    }
  }

  const labelOf = (id) => (records[id] ? records[id].label : undefined);

  // Marks the dials with a learned controller and the one being learned.
  function markLearn(mapped, learning) {
    for (const id of Object.keys(records)) {
      records[id].dial.classList.toggle('mapped', mapped.has(id));
      records[id].dial.classList.toggle('learning', learning !== '' && learning === id);
    }
  }

  function makeKnob(id, label, def) {
    const wrap = el('div', 'knob');
    const holder = el('div', 'kh');
    for (let i = 0; i < 11; i++) {
      const t = el('i', 'tick');
      t.style.setProperty('--a', (-135 + 27 * i) + 'deg');
      holder.append(t);
    }
    const dial = el('div', 'dial');
    dial.dataset.id = id;
    dial.setAttribute('role', 'slider');
    dial.tabIndex = 0;
    dial.setAttribute('aria-label', label);
    dial.setAttribute('aria-valuemin', String(def.min));
    dial.setAttribute('aria-valuemax', String(def.max));
    const cap = el('div', 'kcap');
    dial.append(cap);
    holder.append(dial);
    wrap.append(holder, el('div', 'kl', label));
    records[id] = { def, label, dial, cap };
    panel.values[id] = def.def;
    wireKnob(id);
    drawKnob(id);
    return wrap;
  }

  const KNOB_KEYS = { ArrowUp: 0.02, ArrowRight: 0.02, ArrowDown: -0.02, ArrowLeft: -0.02, PageUp: 0.1, PageDown: -0.1 };

  function wireKnob(id) {
    const dial = records[id].dial;
    let drag = null;
    const endDrag = (e) => {
      if (!drag || e.pointerId !== drag.pid) return;
      drag = null;
      dragging.delete(id);
      link.send({ t: 'gesture', id, on: false });
    };
    dial.addEventListener('contextmenu', (e) => { e.preventDefault(); live.learnKnob(id); });
    dial.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || drag) return;
      if (panel.learnMode) { e.preventDefault(); live.learnKnob(id); return; }
      drag = { pid: e.pointerId, y: e.clientY, n: knobN(id), fine: e.shiftKey, lastY: e.clientY };
      dragging.add(id);
      try { dial.setPointerCapture(e.pointerId); } catch (err) { /* synthetic pointers cannot be captured */ }
      link.send({ t: 'gesture', id, on: true });
    });
    dial.addEventListener('pointermove', (e) => {
      if (!drag || e.pointerId !== drag.pid) return;
      // 170 px cover the whole range, 700 px with Shift. Switching fine mode mid-drag restarts the
      // measurement where the knob is, so pressing or releasing Shift never makes the value jump.
      if (e.shiftKey !== drag.fine) {
        drag.n = clamp(drag.n + (drag.y - drag.lastY) / (drag.fine ? 700 : 170), 0, 1);
        drag.y = drag.lastY;
        drag.fine = e.shiftKey;
      }
      drag.lastY = e.clientY;
      setKnobN(id, drag.n + (drag.y - e.clientY) / (drag.fine ? 700 : 170));
    });
    dial.addEventListener('pointerup', endDrag);
    dial.addEventListener('pointercancel', endDrag);
    dial.addEventListener('lostpointercapture', endDrag);
    dial.addEventListener('wheel', (e) => {
      e.preventDefault();
      setKnobN(id, knobN(id) - e.deltaY * 0.0012);
    }, { passive: false });
    dial.addEventListener('keydown', (e) => {
      const step = KNOB_KEYS[e.key];
      if (step === undefined) return;
      e.preventDefault();
      e.stopPropagation();
      setKnobN(id, knobN(id) + step);
    });
    // Back to the current sound's stored value, or the default for a setting the sound does not store.
    dial.addEventListener('dblclick', () => {
      if (panel.learnMode) return;
      const s = panel.state;
      const base = s && isObj(s.base) && typeof s.base[id] === 'number' ? s.base[id] : records[id].def.def;
      setKnobN(id, toN(records[id].def, base));
    });
  }

  // Builds every knob that the "init" list has, each group in its place, replacing any built before;
  // then fits the stage, whose height the knobs set.
  function buildKnobs() {
    byId('controls').textContent = '';
    document.querySelectorAll('#eqpage .kgrp, #livepage .kgrp, #masterKnobs .knob').forEach((e) => e.remove());
    for (const id of Object.keys(records)) delete records[id];
    const eqCurve = document.querySelector('#eqpage .eqcurve');
    for (const g of GROUPS) {
      const built = g.k.filter(([id]) => panel.knobDefs[id]).map(([id, label]) => {
        const w = makeKnob(id, label, panel.knobDefs[id]);
        w.style.setProperty('--kc', 'var(' + g.c + ')');
        return w;
      });
      if (!built.length) continue;
      if (g.place === 'master') { byId('masterKnobs').append(...built); continue; }
      const grp = el('div', 'grp kgrp');
      const row = el('div', 'krow');
      row.append(...built);
      grp.append(el('h3', 'grp-h', g.h), row);
      if (g.place === 'synth') byId('controls').append(grp);
      else if (g.place === 'eq') byId('eqpage').insertBefore(grp, eqCurve);
      else byId('livepage').append(grp);
    }
    layout.fit();
  }

  return { buildKnobs, drawKnob, takeValues, labelOf, markLearn };
})();
