// The page selector, the fixed 1240 px stage fitted to the window, the native events and start-up.

const layout = (() => {
  const { byId, setPressed } = dom;

  // Shows one control box (synth, EQ or live) and hides the other two.
  function setPage(p) {
    panel.page = p;
    byId('controls').hidden = p !== 'synth';
    byId('eqpage').hidden = p !== 'eq';
    byId('livepage').hidden = p !== 'live';
    setPressed(byId('pgSynth'), p === 'synth');
    setPressed(byId('pgEq'), p === 'eq');
    setPressed(byId('pgLive'), p === 'live');
    if (p === 'eq') eq.resizeEq();
  }

  // Scales the stage to fit the window, keeping its proportions, and centres it.
  function fit() {
    const st = byId('stage');
    const W = 1240;
    const H = st.offsetHeight || 760;
    const s = Math.min(window.innerWidth / W, window.innerHeight / H);
    const x = Math.max(0, (window.innerWidth - W * s) / 2);
    const y = Math.max(0, (window.innerHeight - H * s) / 2);
    st.style.transform = 'translate(' + x + 'px,' + y + 'px) scale(' + s + ')';
  }

  byId('pgSynth').addEventListener('click', () => setPage('synth'));
  byId('pgEq').addEventListener('click', () => setPage('eq'));
  byId('pgLive').addEventListener('click', () => setPage('live'));

  return { setPage, fit };
})();

(() => {
  const { byId, isObj } = dom;

  link.on('init', (d) => {
    if (!isObj(d)) return;
    const init = {
      banks: Array.isArray(d.banks) ? d.banks : [],
      presets: Array.isArray(d.presets) ? d.presets : [],
      knobs: Array.isArray(d.knobs) ? d.knobs : [],
    };
    panel.init = init;
    panel.knobDefs = {};
    for (const k of init.knobs) if (isObj(k) && typeof k.id === 'string') panel.knobDefs[k.id] = k;
    grids.indexBanks();
    grids.renderBanks();
    knobs.buildKnobs();
    grids.renderPatches();
    grids.renderSlots();
    live.renderLive();
  });

  link.on('state', (s) => {
    if (!isObj(s)) return;
    const before = panel.state;
    grids.followSound(before, s);
    const wasUnsaved = !!before && before.memUnsaved === true;
    const keptBefore = before && typeof before.keptAside === 'number' ? before.keptAside : null;
    panel.state = s;
    knobs.takeValues(isObj(s.values) ? s.values : {});
    arp.renderArp();
    eq.renderEqState();
    live.renderLive();
    if (typeof s.mod === 'number') wheels.setMod(s.mod);
    display.showState();
    sayDrawn();
    // A memory that could not be written to disk must never look saved: say so when it happens and
    // after every save attempt, without hiding the knob readouts on every later state.
    const saveDone = grids.saveLanded(s);
    // A memory or MIDI-map file that could not be read was renamed aside, not overwritten: say so once,
    // when it happens while the panel is open.
    if (keptBefore !== null && typeof s.keptAside === 'number' && s.keptAside > keptBefore) display.lcdMsg('UNREADABLE FILE KEPT ASIDE');
    if (s.memUnsaved === true && (!wasUnsaved || saveDone)) display.lcdMsg('MEMORY NOT SAVED TO DISK');
  });

  // The editor shows its own placeholder until the panel is drawn with its fonts and the sound it
  // plays; then it shows the page, complete, at once.
  let fontsIn = false, drawnSaid = false;
  function sayDrawn() {
    if (drawnSaid || !fontsIn || !panel.state) return;
    drawnSaid = true;
    // The second frame callback comes once the first frame with everything on it has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() => link.send({ t: 'drawn' })));
  }

  link.on('keys', (list) => keyboard.markSounding(list));
  // A one-line answer from the instrument (a scale taken or refused), shown like the panel's own messages.
  link.on('notice', (text) => { if (typeof text === 'string' && text) display.lcdMsg(text.toUpperCase()); });
  link.on('scope', (data) => scope.drawScope(data));

  window.addEventListener('resize', () => {
    layout.fit();
    scope.sizeScope();
    if (panel.page === 'eq') eq.resizeEq();
  });
  new ResizeObserver(() => layout.fit()).observe(byId('stage'));
  // Every face is asked for at once, not when layout first needs it, so that decoding starts while
  // the editor is still sending "init".
  const FACES = ['400 30px VT323', '400 26px Michroma', "500 12px 'Barlow Semi Condensed'",
    "600 12px 'Barlow Semi Condensed'", "700 12px 'Barlow Semi Condensed'"];
  if (document.fonts) {
    Promise.all(FACES.map((f) => document.fonts.load(f))).catch(() => {}).then(() => {
      fontsIn = true;
      layout.fit(); scope.sizeScope(); eq.drawEq();
      sayDrawn();
    });
  } else {
    fontsIn = true;
  }

  scope.sizeScope();
  keyboard.renderKeys();
  scope.drawScope(null);
  layout.fit();
  if (!link.connected) byId('l2').textContent = 'OPEN IT IN YOUR DAW';
  link.send({ t: 'ready' });
})();
