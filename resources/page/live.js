// The live page: keyboard split and layer, sound B, program change, MIDI learn, transpose and master
// tune, and expression per note.

const live = (() => {
  const { byId, clamp, isObj, setText, setPressed, setLed } = dom;
  let lastLearn = '';   // "learn" of the previous state, to see a learn finish
  let lastMapCount = 0; // its "midiMap" length
  // The expression settings as the last state showed them, or as set here since.
  let expression = { polyAt: false, mpe: false, lower: { channels: 15, bend: 48 }, upper: { channels: 0, bend: 48 } };
  const channelsOf = (zone) => (isObj(zone) && typeof zone.channels === 'number' ? zone.channels : 0);
  // The zone layouts the zone button steps through, and the note bend ranges of the bend button.
  const ZONES = [[15, 0], [7, 7], [0, 15]];
  const BENDS = [48, 24, 12, 2];
  function zoneLabel(lower, upper) {
    if (lower > 0 && upper > 0) return 'L' + lower + '+U' + upper;
    if (lower > 0) return 'L' + lower;
    return upper > 0 ? 'U' + upper : 'No Zone';
  }
  function zoneMessage(lower, upper) {
    if (lower > 0 && upper > 0) return 'MPE: LOWER ' + lower + ' PLAYS A, UPPER ' + upper + ' PLAYS B';
    if (lower > 0 || upper > 0) return 'MPE: ' + (lower > 0 ? 'LOWER ZONE, ' + lower : 'UPPER ZONE, ' + upper) + ' CHANNELS';
    return 'MPE: NO ZONE';
  }
  // The note bend range shown: the lower zone's, or the upper's when it is the only one.
  const shownBend = () => {
    const zone = channelsOf(expression.lower) === 0 && channelsOf(expression.upper) > 0 ? expression.upper : expression.lower;
    return isObj(zone) && typeof zone.bend === 'number' ? zone.bend : 48;
  };
  function renderExpression() {
    const mpe = expression.mpe === true;
    // MPE takes each key's pressure as its own whatever the switch says.
    setPressed(byId('polyAtBtn'), expression.polyAt === true || mpe);
    byId('polyAtBtn').disabled = mpe;
    setPressed(byId('mpeBtn'), mpe);
    setLed('mpeled', mpe);
    setText(byId('zoneBtn'), zoneLabel(channelsOf(expression.lower), channelsOf(expression.upper)));
    setText(byId('bendBtn'), '±' + shownBend());
    byId('zoneBtn').classList.toggle('dim', !mpe);
    byId('bendBtn').classList.toggle('dim', !mpe);
  }

  const signed = (n) => (n > 0 ? '+' : '') + n;

  // Transpose and master tune as the last state showed them, or as set here since.
  let tuning = { transpose: 0, a4: 440 };
  // The tuning controls MIDI learn binds: element id -> [learn id, name on the display, what to move].
  const TUNING_LEARN = {
    trLcd: ['transpose', 'Transpose', 'KNOB'],
    trUp: ['transposeUp', 'Transpose Up', 'BUTTON'],
    trDown: ['transposeDown', 'Transpose Down', 'BUTTON'],
  };
  const learnLabel = (id) => knobs.labelOf(id) || (Object.values(TUNING_LEARN).find(([t]) => t === id) || [])[1];
  function renderTuning() {
    setText(byId('trLcd'), 'TR ' + signed(tuning.transpose));
    byId('trLcd').classList.toggle('dim', tuning.transpose === 0);
    setText(byId('tuneLcd'), tuning.a4.toFixed(1));
    byId('tuneLcd').classList.toggle('dim', Math.abs(tuning.a4 - 440) < 0.05);
  }
  function setTranspose(v) {
    const semitones = clamp(Math.round(v), -12, 12);
    tuning = { ...tuning, transpose: semitones };
    link.send({ t: 'transpose', v: semitones });
    renderTuning();
    display.lcdMsg(semitones === 0 ? 'TRANSPOSE OFF' : 'TRANSPOSE ' + signed(semitones) + (Math.abs(semitones) === 1 ? ' SEMITONE' : ' SEMITONES'));
  }
  // In steps of 0.1 Hz, so that steps added up land on the tenths the processor keeps.
  function setMasterTune(hz) {
    const a4 = Math.round(clamp(hz, 415, 466) * 10) / 10;
    tuning = { ...tuning, a4 };
    link.send({ t: 'masterTune', hz: a4 });
    renderTuning();
    display.lcdMsg('MASTER TUNE A4 = ' + a4.toFixed(1) + ' HZ');
  }
  function takeTuning(t) {
    if (!isObj(t)) return;
    if (Number.isFinite(t.transpose)) tuning = { ...tuning, transpose: t.transpose };
    if (Number.isFinite(t.a4)) tuning = { ...tuning, a4: t.a4 };
  }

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
    const mapped = new Set(map.map((m) => m && m.id));
    knobs.markLearn(mapped, learning);
    for (const [el, [id]] of Object.entries(TUNING_LEARN)) {
      byId(el).classList.toggle('mapped', mapped.has(id));
      byId(el).classList.toggle('learning', learning !== '' && learning === id);
    }

    // A learn that just finished: the pending id cleared and the map gained (or kept) its entry.
    if (lastLearn !== '' && learning === '' && map.length >= lastMapCount) {
      const hit = map.find((m) => m && m.id === lastLearn);
      if (hit) display.lcdMsg('CC' + hit.cc + ' → ' + (learnLabel(lastLearn) ? learnLabel(lastLearn).toUpperCase() : lastLearn));
    }
    lastLearn = learning;
    lastMapCount = map.length;

    keyboard.tintZone(mode === 2 ? split : null);

    if (isObj(s.expression)) expression = { ...expression, ...s.expression };
    renderExpression();
    takeTuning(s.tuning);
    renderTuning();

    const scales = Array.isArray(s.scales) ? s.scales : [];
    ['A', 'B'].forEach((name, sound) => {
      const title = typeof scales[sound] === 'string' ? scales[sound] : '';
      setText(byId('scl' + name), name + ' ' + (title ? title.toUpperCase() : 'EQUAL'));
      byId('scl' + name).classList.toggle('dim', !title);
    });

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
    renderExpression();
    display.lcdMsg(on ? 'POLY AFTERTOUCH: EACH KEY ITS OWN' : 'POLY AFTERTOUCH: EVERY NOTE');
  });
  byId('mpeBtn').addEventListener('click', () => {
    const on = expression.mpe !== true;
    expression = { ...expression, mpe: on };
    link.send({ t: 'mpe', on });
    renderExpression();
    display.lcdMsg(on ? zoneMessage(channelsOf(expression.lower), channelsOf(expression.upper)) : 'MPE OFF');
  });
  // Lower 15, lower 7 with upper 7, upper 15, and round again (from any other layout: lower 15).
  byId('zoneBtn').addEventListener('click', () => {
    const now = ZONES.findIndex(([l, u]) => l === channelsOf(expression.lower) && u === channelsOf(expression.upper));
    const [lower, upper] = ZONES[(now + 1) % ZONES.length];
    expression = { ...expression, lower: { ...expression.lower, channels: lower }, upper: { ...expression.upper, channels: upper } };
    link.send({ t: 'mpeZones', lower, upper });
    renderExpression();
    display.lcdMsg(zoneMessage(lower, upper));
  });
  // 48, 24, 12 and 2 semitones, and round again (from any other range: 48).
  byId('bendBtn').addEventListener('click', () => {
    const v = BENDS[(BENDS.indexOf(shownBend()) + 1) % BENDS.length];
    expression = { ...expression, lower: { ...expression.lower, bend: v }, upper: { ...expression.upper, bend: v } };
    link.send({ t: 'mpeBend', v });
    renderExpression();
    display.lcdMsg('MPE NOTE BEND ±' + v + ' SEMITONES');
  });
  // The tuning controls: a press moves the setting, or learns it while MIDI learn is on (and always
  // with the right button, as a knob does).
  for (const [el, [id, label, what]] of Object.entries(TUNING_LEARN)) {
    const learnIt = () => {
      link.send({ t: 'learn', id });
      display.lcdMsg('MOVE A ' + what + ' ON YOUR KEYBOARD → ' + label.toUpperCase());
    };
    byId(el).classList.add('learnable');
    byId(el).addEventListener('contextmenu', (e) => { e.preventDefault(); learnIt(); });
    byId(el).addEventListener('click', (e) => {
      if (panel.learnMode) { e.preventDefault(); learnIt(); return; }
      if (el === 'trUp') setTranspose(tuning.transpose + 1);
      else if (el === 'trDown') setTranspose(tuning.transpose - 1);
    });
  }
  byId('trLcd').addEventListener('dblclick', () => { if (!panel.learnMode) setTranspose(0); });
  byId('tuneDown').addEventListener('click', (e) => setMasterTune(tuning.a4 - (e.shiftKey ? 1 : 0.1)));
  byId('tuneUp').addEventListener('click', (e) => setMasterTune(tuning.a4 + (e.shiftKey ? 1 : 0.1)));
  byId('tuneLcd').addEventListener('wheel', (e) => {
    e.preventDefault();
    setMasterTune(tuning.a4 + (e.deltaY < 0 ? 1 : -1) * (e.shiftKey ? 1 : 0.1));
  }, { passive: false });
  byId('tuneLcd').addEventListener('dblclick', () => setMasterTune(440));
  // The editor opens a file chooser and answers with a "notice": the scale's name, or why it was refused.
  ['A', 'B'].forEach((name, sound) => {
    byId('scl' + name).addEventListener('click', () => link.send({ t: 'loadScale', sound }));
    byId('scl' + name + 'Clear').addEventListener('click', () => {
      link.send({ t: 'clearScale', sound });
      display.lcdMsg('SOUND ' + name + ': EQUAL TEMPERAMENT');
    });
  });
  byId('learnClear').addEventListener('click', () => {
    link.send({ t: 'learnClear' });
    display.lcdMsg('MIDI LEARN CLEARED');
  });

  return { renderLive, setPickB, learnKnob };
})();
