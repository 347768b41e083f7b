// The bank, patch and memory grids of key-cap buttons, and saving to a memory.

const grids = (() => {
  const { byId, isObj, el, setText, setPressed } = dom;
  let viewBank = 0;      // the bank whose presets the patch grid shows
  let bankPresets = [];  // bank index -> preset indices in library order
  let saveSent = -1;     // memory index of a save sent; the state that has it current says how it went

  // Grids are re-rendered on every state by updating their caps in place: only what changed is
  // written, so an unchanged panel costs the browser no new layout.
  function makeCap(i) {
    const b = el('button', 'pbtn');
    b.type = 'button';
    b.dataset.i = i;
    const cap = el('span', 'cap');
    cap.append(el('span', 'cl'), el('span', 'led'));
    b.append(el('span', 'nm'), cap);
    return b;
  }

  function setCap(b, i, legend, capText, color, pressed, lit, empty) {
    if (b.dataset.i !== String(i)) b.dataset.i = i;
    const cap = b.lastChild;
    if (cap.style.getPropertyValue('--c') !== color) cap.style.setProperty('--c', color);
    setText(b.firstChild, legend);
    setText(cap.firstChild, capText);
    cap.lastChild.classList.toggle('on', lit);
    b.classList.toggle('empty', empty);
    setPressed(b, pressed);
  }

  // Gives grid g exactly n caps, keeping the ones it has.
  function capsFor(g, n) {
    while (g.children.length > n) g.lastChild.remove();
    while (g.children.length < n) g.append(makeCap(g.children.length));
    return g.children;
  }

  // A bank's colour; bank 0's for an index the library does not have.
  function bankColor(i) {
    const banks = panel.init ? panel.init.banks : [];
    return banks[i] ? String(banks[i].color) : (banks[0] ? String(banks[0].color) : '#3d3a35');
  }

  // Sorts the presets of a new "init" into their banks.
  function indexBanks() {
    const init = panel.init;
    bankPresets = init.banks.map(() => []);
    init.presets.forEach((p, i) => { if (isObj(p) && bankPresets[p.bank]) bankPresets[p.bank].push(i); });
  }

  // The patch grid follows the sound; while a memory is current it stays on the bank being browsed.
  function followSound(before, s) {
    const bank = isObj(s.cur) ? s.cur.bank : 0;
    const changed = !before || !isObj(before.cur) || before.cur.bank !== bank || before.presetIdx !== s.presetIdx || before.memIdx !== s.memIdx;
    if (changed && !(s.memIdx >= 0)) viewBank = bank;
  }

  function renderBanks() {
    const g = byId('bgrid');
    const init = panel.init, s = panel.state;
    if (!init) { g.textContent = ''; return; }
    const current = s && s.memIdx < 0 && isObj(s.cur) ? s.cur.bank : -1;
    const caps = capsFor(g, init.banks.length);
    init.banks.forEach((bank, i) => {
      setCap(caps[i], i, String(bank.name || ''), String.fromCharCode(65 + i), String(bank.color || '#3d3a35'),
        i === viewBank, i === current, false);
    });
  }

  function renderPatches() {
    const g = byId('pgrid');
    g.classList.toggle('pickb', panel.pickB);
    const init = panel.init, s = panel.state;
    if (!init) { g.textContent = ''; return; }
    const current = s && s.memIdx < 0 ? s.presetIdx : -1;
    const color = bankColor(viewBank);
    const list = bankPresets[viewBank] || [];
    const caps = capsFor(g, list.length);
    list.forEach((i, k) => {
      setCap(caps[k], i, String(init.presets[i].name || ''), panel.pnum(i), color, i === current, i === current, false);
    });
  }

  function patchClick(i) {
    if (panel.pickB) {
      link.send({ t: 'loadB', i });
      live.setPickB(false);
      display.lcdMsg('SOUND B: ' + String(panel.init.presets[i].name || '').toUpperCase());
      return;
    }
    link.send({ t: 'loadPreset', i });
  }

  function renderSlots() {
    const g = byId('mgrid');
    g.classList.toggle('armed', panel.saveArmed);
    if (!panel.init) { g.textContent = ''; return; }
    const s = panel.state;
    const caps = capsFor(g, 10);
    for (let i = 0; i < 10; i++) {
      const slot = s && Array.isArray(s.slots) ? s.slots[i] : null;
      const current = !!s && s.memIdx === i;
      if (isObj(slot)) {
        setCap(caps[i], i, String(slot.name == null ? '' : slot.name), 'M' + (i + 1), bankColor(slot.bank), current, current, false);
      } else {
        setCap(caps[i], i, 'Empty', 'M' + (i + 1), '#3d3a35', current, current, true);
      }
    }
  }

  function slotClick(i) {
    const s = panel.state;
    if (panel.saveArmed) {
      link.send({ t: 'saveSlot', i });
      saveSent = i;
      armSave(false);
      display.lcdMsg('SAVED TO MEMORY M' + (i + 1));
      return;
    }
    if (!s || !Array.isArray(s.slots) || !isObj(s.slots[i])) {
      display.lcdMsg('M' + (i + 1) + ' EMPTY · PRESS SAVE');
      return;
    }
    link.send({ t: 'loadSlot', i });
  }

  // True once, for the first state that has the memory of the last save sent current.
  function saveLanded(s) {
    const landed = saveSent >= 0 && s.memIdx === saveSent;
    if (landed) saveSent = -1;
    return landed;
  }

  function armSave(on) {
    panel.saveArmed = !!on;
    const b = byId('save');
    setPressed(b, panel.saveArmed);
    b.classList.toggle('armed', panel.saveArmed);
    byId('sled').classList.toggle('on', panel.saveArmed);
    byId('sled').classList.toggle('blink', panel.saveArmed);
    display.clearMsg();
    renderSlots();
  }

  const capIndex = (e) => {
    const b = e.target.closest('.pbtn');
    return b ? Number(b.dataset.i) : -1;
  };
  // Choosing a bank only shows its presets; it sends nothing.
  byId('bgrid').addEventListener('click', (e) => {
    const i = capIndex(e);
    if (i < 0) return;
    viewBank = i;
    renderBanks();
    renderPatches();
  });
  byId('pgrid').addEventListener('click', (e) => { const i = capIndex(e); if (i >= 0) patchClick(i); });
  byId('mgrid').addEventListener('click', (e) => { const i = capIndex(e); if (i >= 0) slotClick(i); });

  return { indexBanks, followSound, renderBanks, renderPatches, renderSlots, slotClick, saveLanded, armSave };
})();
