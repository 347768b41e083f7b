// The oscilloscope on the display: the processor's "scope" trace, on a canvas in device pixels.

const scope = (() => {
  const { byId, clamp, devicePixels } = dom;
  const canvas = byId('scope');
  let lastScope = null; // the last trace, redrawn when the canvas is resized

  function sizeScope() {
    const [w, h] = devicePixels(canvas);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      drawScope(lastScope);
    }
  }

  // Point i of N at x = i / (N − 1) of the width; ±1 spans 90 % of the height. No trace: a flat line.
  function drawScope(data) {
    lastScope = Array.isArray(data) ? data : null;
    const c = canvas.getContext('2d');
    const w = canvas.width, h = canvas.height, d = window.devicePixelRatio || 1;
    c.clearRect(0, 0, w, h);
    c.shadowBlur = 0;
    c.strokeStyle = 'rgba(47,111,93,.45)';
    c.lineWidth = 1;
    c.beginPath();
    for (const f of [0.25, 0.5, 0.75]) {
      const y = Math.round(h * f) + 0.5;
      c.moveTo(0, y);
      c.lineTo(w, y);
    }
    c.stroke();
    c.strokeStyle = '#8af5d2';
    c.lineWidth = Math.max(1.5, d * 1.4);
    c.shadowColor = 'rgba(138,245,210,.8)';
    c.shadowBlur = 6;
    c.beginPath();
    const pts = lastScope;
    if (pts && pts.length > 1) {
      const n = pts.length;
      for (let i = 0; i < n; i++) {
        const x = i / (n - 1) * w;
        const y = h / 2 - clamp(Number(pts[i]) || 0, -1, 1) * h * 0.45;
        if (i) c.lineTo(x, y); else c.moveTo(x, y);
      }
    } else {
      c.moveTo(0, h / 2);
      c.lineTo(w, h / 2);
    }
    c.stroke();
    c.shadowBlur = 0;
  }

  return { sizeScope, drawScope };
})();
