// The EQ page: the on switch, Flat, and the response curve of the four bands.

const eq = (() => {
  const { byId, clamp, setPressed, setLed, devicePixels } = dom;
  const canvas = byId('eqcv');
  const GAINS = ['eqLowG', 'eqLmG', 'eqHmG', 'eqHiG'];
  // Before "init" a band the page knows nothing of is flat (0 dB at any frequency).
  const eqVal = (id) => panel.val(id, 0);

  function sizeEq() {
    [canvas.width, canvas.height] = devicePixels(canvas);
  }

  function renderEqState() {
    const on = panel.val('eqOn', 0) > 0.5;
    setPressed(byId('eqOnBtn'), on);
    setLed('eqled', on);
    setLed('eqled2', on);
    drawEq();
  }

  // Gain in dB at f of one band: an Audio EQ Cookbook biquad ("peak", "low" shelf or "high" shelf) at 48 kHz.
  function bandMag(type, f0, gain, q, f) {
    const fs = 48000;
    const A = Math.pow(10, gain / 40);
    const w0 = 2 * Math.PI * Math.min(f0, 0.45 * fs) / fs;
    const cw = Math.cos(w0);
    const alpha = Math.sin(w0) / (2 * q);
    const sa = 2 * Math.sqrt(A) * alpha;
    let b0, b1, b2, a0, a1, a2;
    if (type === 'peak') {
      b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
      a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
    } else if (type === 'low') {
      b0 = A * ((A + 1) - (A - 1) * cw + sa); b1 = 2 * A * ((A - 1) - (A + 1) * cw); b2 = A * ((A + 1) - (A - 1) * cw - sa);
      a0 = (A + 1) + (A - 1) * cw + sa; a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - sa;
    } else {
      b0 = A * ((A + 1) + (A - 1) * cw + sa); b1 = -2 * A * ((A - 1) + (A + 1) * cw); b2 = A * ((A + 1) + (A - 1) * cw - sa);
      a0 = (A + 1) - (A - 1) * cw + sa; a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - sa;
    }
    const w = 2 * Math.PI * f / fs;
    const c1 = Math.cos(w), s1 = Math.sin(w), c2 = Math.cos(2 * w), s2 = Math.sin(2 * w);
    const nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
    const dr = a0 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
    return 10 * Math.log10((nr * nr + ni * ni) / (dr * dr + di * di));
  }

  // The equaliser's response in dB at f for band settings keyed by knob id, as the engine designs
  // its bands: shelves with Q 0.62, peaks that narrow as their gain grows. The page tests hold it
  // against the engine's own sections.
  function responseDb(v, f) {
    return bandMag('low', v.eqLowF, v.eqLowG, 0.62, f)
      + bandMag('peak', v.eqLmF, v.eqLmG, 0.55 + 0.07 * Math.abs(v.eqLmG), f)
      + bandMag('peak', v.eqHmF, v.eqHmG, 0.55 + 0.07 * Math.abs(v.eqHmG), f)
      + bandMag('high', v.eqHiF, v.eqHiG, 0.62, f);
  }

  function drawEq() {
    // Sized when its page opens; drawn only while that page is shown.
    if (panel.page !== 'eq' || byId('eqpage').hidden) return;
    const w = canvas.width, h = canvas.height;
    if (w < 2 || h < 2) return;
    const d = window.devicePixelRatio || 1;
    const c = canvas.getContext('2d');
    const xOf = (f) => Math.log(f / 20) / Math.log(1000) * w;
    const yOf = (g) => h / 2 - g / 18 * (h / 2 - 6 * d);
    c.clearRect(0, 0, w, h);
    c.shadowBlur = 0;
    c.strokeStyle = 'rgba(47,111,93,.45)';
    c.lineWidth = 1;
    c.beginPath();
    for (const f of [50, 100, 200, 500, 1000, 2000, 5000, 10000]) {
      const x = Math.round(xOf(f)) + 0.5;
      c.moveTo(x, 0); c.lineTo(x, h);
    }
    for (const g of [-12, -6, 0, 6, 12]) {
      const y = Math.round(yOf(g)) + 0.5;
      c.moveTo(0, y); c.lineTo(w, y);
    }
    c.stroke();
    const on = panel.val('eqOn', 0) > 0.5;
    const bands = {};
    for (const id of ['eqLowF', 'eqLmF', 'eqHmF', 'eqHiF', ...GAINS]) bands[id] = eqVal(id);
    c.beginPath();
    for (let i = 0; i <= 160; i++) {
      const f = 20 * Math.pow(1000, i / 160);
      const x = xOf(f), y = yOf(clamp(responseDb(bands, f), -18, 18));
      if (i) c.lineTo(x, y); else c.moveTo(x, y);
    }
    c.lineWidth = 2 * d;
    if (on) {
      c.strokeStyle = '#8af5d2';
      c.shadowColor = 'rgba(138,245,210,.7)';
      c.shadowBlur = 6;
    } else {
      c.strokeStyle = 'rgba(138,245,210,.3)';
    }
    c.stroke();
    c.shadowBlur = 0;
    c.fillStyle = 'rgba(138,245,210,.55)';
    c.font = (11 * d) + 'px VT323';
    c.fillText(on ? 'EQ ON' : 'EQ OFF (BYPASS)', 6 * d, 13 * d);
  }

  // Sizes the curve's canvas to the screen and redraws it (the EQ page has just been shown or resized).
  function resizeEq() {
    sizeEq();
    drawEq();
  }

  byId('eqOnBtn').addEventListener('click', () => {
    const v = panel.val('eqOn', 0) > 0.5 ? 0 : 1;
    panel.values.eqOn = v;
    link.send({ t: 'param', id: 'eqOn', value: v });
    renderEqState();
    display.lcdMsg(v ? 'EQ ON' : 'EQ OFF');
  });
  // Flat zeroes the gains; frequencies and the switch stay.
  byId('eqFlat').addEventListener('click', () => {
    for (const id of GAINS) {
      panel.values[id] = 0;
      knobs.drawKnob(id);
      link.send({ t: 'param', id, value: 0 });
    }
    drawEq();
    display.lcdMsg('EQ FLAT');
  });

  return { renderEqState, drawEq, resizeEq, responseDb };
})();
