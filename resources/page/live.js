// The live page: keyboard split and layer, sound B, program change, MIDI learn and expression per note.

const live = (() => {
  const { byId, isObj, setText, setPressed, setLed } = dom;
  let lastLearn = '';   // "learn" of the previous state, to see a learn finish
  let lastMapCount = 0; // its "midiMap" length
  // The expression settings as the last state showed them, or as set here since.
  let expression = { polyAt: false };

  const signed = (n) => (n > 0 ? '+' : '') + n;

  function setParam(id, v) {
    panel.values[id] = v;
    link.send({ t: 'param', id, value: v });
    renderLive();
  }

  function setPickB(v) {
    panel.pickB = !!v;
    byId('bPick').classList.toggle('armed', panel.pickB);
    grids.renderPatches();
  }

  function learnKnob(id) {
    link.send({ t: 'learn', id });
    display.lcdMsg('MOVE A KNOB ON YOUR KEYBOARD → ' + (knobs.labelOf(id) || id).toUpperCase());
  }

  function renderLive() {
    const s = panel.state;
    if (!s) return;
    const mode = Math.round(panel.val('layerMode', 0));
    setPressed(byId('lmOff'), mode === 0);
    setPressed(byId('lmLayer'), mode === 1);
    setPressed(byId('lmSplit'), mode === 2);
    setLed('lvled', mode !== 0);

    const split = Math.round(panel.val('splitNote', 60));
    setText(byId('splitLcd'), panel.noteName(split));
    byId('splitLcd').classList.toggle('dim', mode !== 2);
    byId('splitLearn').classList.toggle('armed', s.splitLearn === true);

    const bName = String(s.bName || '');
    setText(byId('bLcd'), bName ? panel.pnum(s.bIdx) + ' ' + bName.toUpperCase() : '—');
    byId('bLcd').classList.toggle('dim', mode === 0);
    setText(byId('bOct'), 'Oct ' + signed(Math.round(panel.val('bOct', 0))));

    const pc = panel.val('pcOn', 1) > 0.5;
    setPressed(byId('pcBtn'), pc);
    setLed('pcled', pc);

    const map = Array.isArray(s.midiMap) ? s.midiMap : [];
    setText(byId('learnLcd'), map.length === 0 ? 'NO CONTROLS' : map.length + (map.length === 1 ? ' CONTROL' : ' CONTROLS'));
    const learning = typeof s.learn === 'string' ? s.learn : '';
    knobs.markLearn(new Set(map.map((m) => m && m.id)), learning);

    // A learn that just finished: the pending id cleared and the map gained (or kept) its entry.
    if (lastLearn !== '' && learning === '' && map.length >= lastMapCount) {
      const hit = map.find((m) => m && m.id === lastLearn);
      if (hit) display.lcdMsg('CC' + hit.cc + ' → ' + (knobs.labelOf(lastLearn) ? knobs.labelOf(lastLearn).toUpperCase() : lastLearn));
    }
    lastLearn = learning;
    lastMapCount = map.length;

    keyboard.tintZone(mode === 2 ? split : null);

    if (isObj(s.expression)) expression = { ...expression, ...s.expression };
    setPressed(byId('polyAtBtn'), expression.polyAt === true);

    if (mode === 1) setText(byId('l3b'), 'LAYER + ' + bName.toUpperCase());
    else if (mode === 2) setText(byId('l3b'), 'SPLIT ' + panel.noteName(split) + ' · ' + bName.toUpperCase());
    else setText(byId('l3b'), arp.arpLine());
  }

  const modes = [['lmOff', 'ONE SOUND ON THE WHOLE KEYBOARD'], ['lmLayer', 'LAYER: A + B TOGETHER'], ['lmSplit', 'SPLIT: B LEFT, A RIGHT']];
  modes.forEach(([id, msg], m) => byId(id).addEventListener('click', () => { setParam('layerMode', m); display.lcdMsg(msg); }));
  // The processor takes the next played key as the split point and clears "splitLearn".
  byId('splitLearn').addEventListener('click', () => {
    const arm = !(panel.state && panel.state.splitLearn === true);
    link.send({ t: 'splitLearn', on: arm });
    if (arm) display.lcdMsg('PLAY THE SPLIT KEY');
  });
  // Without a sound B, next chooses the first preset and previous the last.
  const stepB = (dir) => {
    const s = panel.state, init = panel.init;
    if (!s || !init || !init.presets.length) return;
    const n = init.presets.length;
    const from = s.bIdx >= 0 ? s.bIdx : (dir > 0 ? -1 : 0);
    link.send({ t: 'loadB', i: ((from + dir) % n + n) % n });
  };
  byId('bPrev').addEventListener('click', () => stepB(-1));
  byId('bNext').addEventListener('click', () => stepB(1));
  byId('bPick').addEventListener('click', () => {
    setPickB(!panel.pickB);
    if (panel.pickB) display.lcdMsg('TAP A SOUND IN THE LIST');
  });
  // Octaves 0, 1, 2, −2, −1, 0 ...
  byId('bOct').addEventListener('click', () => {
    const cur = Math.round(panel.val('bOct', 0));
    const next = cur >= 2 ? -2 : cur + 1;
    setParam('bOct', next);
    display.lcdMsg('SOUND B OCTAVE ' + signed(next));
  });
  byId('pcBtn').addEventListener('click', () => {
    const next = panel.val('pcOn', 1) > 0.5 ? 0 : 1;
    setParam('pcOn', next);
    display.lcdMsg(next ? 'PROGRAM CHANGE ON' : 'PROGRAM CHANGE OFF');
  });
  // Learn mode stays armed for several knobs in a row; leaving it cancels a pending learn.
  byId('learnBtn').addEventListener('click', () => {
    panel.learnMode = !panel.learnMode;
    byId('learnBtn').classList.toggle('armed', panel.learnMode);
    if (panel.learnMode) {
      layout.setPage('synth');
      display.lcdMsg('MIDI LEARN: CLICK A KNOB');
    } else {
      link.send({ t: 'learn', id: '' });
    }
  });
  byId('polyAtBtn').addEventListener('click', () => {
    const on = expression.polyAt !== true;
    expression = { ...expression, polyAt: on };
    link.send({ t: 'polyAt', on });
    setPressed(byId('polyAtBtn'), on);
    display.lcdMsg(on ? 'POLY AFTERTOUCH: EACH KEY ITS OWN' : 'POLY AFTERTOUCH: EVERY NOTE');
  });
  byId('learnClear').addEventListener('click', () => {
    link.send({ t: 'learnClear' });
    display.lcdMsg('MIDI LEARN CLEARED');
  });

  return { renderLive, setPickB, learnKnob };
})();
