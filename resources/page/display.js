// The display (sound number and name, description line, status line), its transient messages, and
// the transport and arpeggiator buttons beneath it.

const display = (() => {
  const { byId, isObj, setText, setPressed, setLed } = dom;
  let msgActive = false; // a transient message is on line 2
  let msgTimer = 0;

  // The idle text of line 2: the sound's description (the hint to open the panel in a host without one).
  function idleLine() {
    const s = panel.state;
    if (panel.saveArmed) return 'SAVE: TAP M1–M10';
    if (s && s.cur) return String(s.cur.ref || '');
    return link.connected ? '' : 'OPEN IT IN YOUR DAW';
  }

  function lcdMsg(text) {
    setText(byId('l2'), text);
    msgActive = true;
    clearTimeout(msgTimer);
    msgTimer = setTimeout(() => {
      msgActive = false;
      setText(byId('l2'), idleLine());
    }, 1400);
  }

  // Drops a showing message at once and puts the idle text back.
  function clearMsg() {
    clearTimeout(msgTimer);
    msgActive = false;
    setText(byId('l2'), idleLine());
  }

  function showState() {
    const s = panel.state;
    if (!s) return;
    const cur = isObj(s.cur) ? s.cur : {};
    setText(byId('lnum'), String(cur.num || ''));
    setText(byId('lname'), String(cur.name || '').toUpperCase() + (s.edited ? ' *' : ''));
    if (!panel.saveArmed && !msgActive) setText(byId('l2'), String(cur.ref || ''));
    const banks = panel.init ? panel.init.banks : [];
    const where = s.memIdx >= 0 ? 'MEMORY M' + (s.memIdx + 1) : String((banks[cur.bank] && banks[cur.bank].name) || '').toUpperCase();
    setText(byId('l3a'), (s.mono ? 'MONO · GLIDE' : 'POLY · 12 VOICES') + ' · ' + where);
    setPressed(byId('mono'), s.mono); setLed('mled', s.mono);
    setPressed(byId('hold'), s.hold); setLed('hled', s.hold);
    grids.renderBanks();
    grids.renderPatches();
    grids.renderSlots();
  }

  // Previous and next sound wrap around the whole library, across banks.
  function stepPreset(dir) {
    const s = panel.state, init = panel.init;
    if (!s || !init || !init.presets.length) return;
    const n = init.presets.length;
    link.send({ t: 'loadPreset', i: ((s.presetIdx + dir) % n + n) % n });
  }

  byId('prev').addEventListener('click', () => stepPreset(-1));
  byId('next').addEventListener('click', () => stepPreset(1));
  byId('mono').addEventListener('click', () => link.send({ t: 'mono' }));
  byId('hold').addEventListener('click', () => link.send({ t: 'hold', on: panel.state ? !panel.state.hold : true }));
  byId('panic').addEventListener('click', () => link.send({ t: 'panic' }));
  byId('save').addEventListener('click', () => grids.armSave(!panel.saveArmed));

  return { lcdMsg, clearMsg, idleLine, showState, stepPreset };
})();

// The arpeggiator row: host parameters without knobs, shown as an on button and four buttons that
// cycle through the settings' values.
const arp = (() => {
  const { byId, clamp, setText, setPressed, setLed } = dom;

  // The panel's names for the engine's mode and rate numbers (rates are steps of 1/4, 1/8, 1/8 triplet,
  // 1/16, 1/16 triplet and 1/32 notes). Each button's values are the whole numbers of its range in
  // "init"; `shown` is what the button reads before "init" tells the setting's default.
  const MODES = ['Up', 'Down', 'Up/Dn', 'Rand', 'Order'];
  const RATES = ['1/4', '1/8', '1/8T', '1/16', '1/16T', '1/32'];
  const named = (names) => (v) => names[clamp(Math.round(v), 0, names.length - 1)];
  const CYCLES = {
    arpMode: { shown: 0, label: named(MODES) },
    arpRate: { shown: 3, label: named(RATES) },
    arpOct: { shown: 1, label: (v) => clampToRange('arpOct', Math.round(v)) + ' Oct' },
    arpGate: { shown: 0.6, steps: [0.25, 0.5, 0.75, 1.0], label: (v) => 'Gate ' + Math.round(v * 100) + '%' },
  };

  function clampToRange(id, v) {
    const d = panel.knobDefs[id];
    return d ? clamp(v, d.min, d.max) : v;
  }
  // The values a button cycles through: its own list, else the whole numbers of the setting's range.
  function stepsOf(id) {
    const c = CYCLES[id];
    if (c.steps) return c.steps;
    const d = panel.knobDefs[id];
    if (!d || !(d.max >= d.min)) return [];
    const steps = [];
    for (let v = Math.ceil(d.min); v <= d.max; v++) steps.push(v);
    return steps;
  }
  const labelOf = (id) => CYCLES[id].label(panel.val(id, CYCLES[id].shown));

  function arpLine() {
    if (!(panel.val('arpOn', 0) > 0.5)) return 'ARP OFF';
    return 'ARP ' + labelOf('arpMode').toUpperCase() + ' ' + labelOf('arpRate');
  }

  function renderArp() {
    const on = panel.val('arpOn', 0) > 0.5;
    setPressed(byId('arpOn'), on);
    setLed('aled', on);
    for (const id of Object.keys(CYCLES)) {
      const b = byId(id);
      setText(b, labelOf(id));
      b.disabled = !on;
    }
    setText(byId('l3b'), arpLine());
  }

  function arpCycle(id) {
    const steps = stepsOf(id);
    if (!steps.length) return; // the range comes with "init"
    const c = CYCLES[id];
    const cur = panel.val(id, c.shown);
    let next = steps.find((x) => x > cur + 1e-6);
    if (next === undefined) next = steps[0];
    panel.values[id] = next;
    link.send({ t: 'param', id, value: next });
    renderArp();
    live.renderLive();
    display.lcdMsg('ARP ' + c.label(next).toUpperCase());
  }

  byId('arpOn').addEventListener('click', () => {
    const v = panel.val('arpOn', 0) > 0.5 ? 0 : 1;
    panel.values.arpOn = v;
    link.send({ t: 'param', id: 'arpOn', value: v });
    renderArp();
    live.renderLive();
  });
  for (const id of Object.keys(CYCLES)) byId(id).addEventListener('click', () => arpCycle(id));

  return { renderArp, arpLine, MODES, RATES };
})();
