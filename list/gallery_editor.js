// The gallery page's palette editor. rivtex-list writes this file beside
// index.html with gallery-data.js, which holds every texture's colour indices
// and every palette's RGBA16 entries. The script draws each texture from its
// indices onto a canvas and redraws a palette's textures whenever one of its
// character entries (0 to 191) changes. Plain script: no dependency, nothing
// fetched; without it the page is the plain gallery of the dumped files.
'use strict';

(function () {
  const kCharacterEntries = 192;
  const kEntries = 256;
  const kSide = 64;
  const kShifts = {
    hue: { label: 'Hue', min: -180, max: 180, unit: '\u00B0' },
    saturation: { label: 'Saturation', min: -100, max: 100, unit: '%' },
    lightness: { label: 'Lightness', min: -100, max: 100, unit: '%' },
  };

  // ---- RGBA16 colours: 5 bits a channel, then the alpha bit.

  // A 5-bit channel as the dump shows it: c * 255 / 31, rounded down.
  function expand(code) {
    return Math.floor((code * 255) / 31);
  }

  // The 5-bit code whose expansion is nearest to value (0 to 255, any
  // fraction); ties go to the lower code.
  function nearest_code(value) {
    let best = 0;
    for (let code = 1; code < 32; ++code) {
      if (Math.abs(expand(code) - value) < Math.abs(expand(best) - value)) best = code;
    }
    return best;
  }

  function make_entry(red, green, blue, opaque) {
    return (nearest_code(red) << 11) | (nearest_code(green) << 6) | (nearest_code(blue) << 1) |
           (opaque ? 1 : 0);
  }

  function entry_channels(entry) {
    return [expand(entry >> 11), expand((entry >> 6) & 31), expand((entry >> 1) & 31)];
  }

  function is_opaque(entry) {
    return (entry & 1) === 1;
  }

  function entry_hex(entry) {
    return '#' + entry_channels(entry).map((v) => v.toString(16).padStart(2, '0')).join('');
  }

  // '#rrggbb' as the entry of its own colour, keeping the entry's alpha bit.
  function entry_of_hex(text, opaque) {
    const value = parseInt(text.slice(1), 16);
    return make_entry(value >> 16, (value >> 8) & 255, value & 255, opaque);
  }

  // Canvas pixels (RGBA bytes read as one little-endian word) of 256 entries.
  function pixel_words(entries) {
    const words = new Uint32Array(kEntries);
    for (let k = 0; k < kEntries; ++k) {
      if (!is_opaque(entries[k])) continue;
      const [r, g, b] = entry_channels(entries[k]);
      words[k] = ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }
    return words;
  }

  // ---- The shift sliders: hue in degrees, saturation and lightness in
  // percentage points, applied in HSL to every opaque character entry.

  function rgb_to_hsl(red, green, blue) {
    const r = red / 255, g = green / 255, b = blue / 255;
    const max = Math.max(r, g, b), min = Math.min(r, g, b);
    const l = (max + min) / 2;
    if (max === min) return [0, 0, l];
    const d = max - min;
    const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    let h;
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    return [h * 60, s, l];
  }

  function hsl_to_rgb(h, s, l) {
    const a = s * Math.min(l, 1 - l);
    const f = (n) => {
      const k = (n + h / 30) % 12;
      return 255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)));
    };
    return [f(0), f(8), f(4)];
  }

  function clamp01(value) {
    return Math.min(1, Math.max(0, value));
  }

  function shifted_entry(entry, shift) {
    if (!is_opaque(entry)) return entry;
    const [h, s, l] = rgb_to_hsl(...entry_channels(entry));
    const hue = (((h + shift.hue) % 360) + 360) % 360;
    const [r, g, b] = hsl_to_rgb(hue, clamp01(s + shift.saturation / 100),
                                 clamp01(l + shift.lightness / 100));
    return make_entry(r, g, b, true);
  }

  function no_shift() {
    return { hue: 0, saturation: 0, lightness: 0 };
  }

  function is_no_shift(shift) {
    return shift.hue === 0 && shift.saturation === 0 && shift.lightness === 0;
  }

  // ---- Data file.

  function bytes_of(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let k = 0; k < text.length; ++k) bytes[k] = text.charCodeAt(k);
    return bytes;
  }

  function entries_of(base64) {
    const bytes = bytes_of(base64);
    const entries = new Uint16Array(kEntries);
    for (let k = 0; k < kEntries; ++k) entries[k] = (bytes[2 * k] << 8) | bytes[2 * k + 1];
    return entries;
  }

  function same_entries(a, b) {
    for (let k = 0; k < kEntries; ++k) if (a[k] !== b[k]) return false;
    return true;
  }

  // ---- Elements.

  function element(tag, attributes, text) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
    if (text !== undefined) made.textContent = text;
    return made;
  }

  const palettes = new Map();  // offset in hex -> its editor's state

  function palette_state(offset) {
    return palettes.get(String(offset).replace(/^0x/i, '').toUpperCase());
  }

  // ---- What the user does, per palette.

  function redraw(state) {
    const words = pixel_words(state.entries);
    for (const texture of state.textures) {
      for (let k = 0; k < texture.indices.length; ++k) texture.words[k] = words[texture.indices[k]];
      texture.context.putImageData(texture.image, 0, 0);
    }
  }

  function show_entries(state) {
    for (let k = 0; k < kCharacterEntries; ++k) {
      const control = state.controls[k];
      const opaque = is_opaque(state.entries[k]);
      control.colour.value = entry_hex(state.entries[k]);
      control.colour.disabled = !opaque;
      control.alpha.checked = opaque;
      control.cell.classList.toggle('clear', !opaque);
    }
    for (const [name, slider] of Object.entries(state.sliders)) {
      slider.input.value = String(state.shift[name]);
      slider.output.textContent = state.shift[name] + kShifts[name].unit;
    }
    const edited = !same_entries(state.entries, state.original);
    state.section.classList.toggle('edited', edited);
    state.buttons.undo.disabled = state.history.length === 0;
    state.buttons.reset.disabled = !edited && is_no_shift(state.shift);
    state.download.textContent = 'Download ' + state.file_name + (edited ? ' (edited)' : '');
    update_download_all();
  }

  function snapshot(state) {
    return { entries: state.entries.slice(), base: state.base.slice(), shift: { ...state.shift } };
  }

  function restore(state, saved) {
    state.entries = saved.entries.slice();
    state.base = saved.base.slice();
    state.shift = { ...saved.shift };
  }

  // A change begins with its first input event and ends with its change
  // event: one undo step, however many input events a drag fires.
  function begin_change(state) {
    if (!state.pending) state.pending = snapshot(state);
  }

  function end_change(state) {
    const before = state.pending;
    state.pending = null;
    if (!before) return;
    const changed = !same_entries(before.entries, state.entries) ||
                    !same_entries(before.base, state.base) ||
                    JSON.stringify(before.shift) !== JSON.stringify(state.shift);
    if (changed) state.history.push(before);
    show_entries(state);
  }

  // An entry set by hand takes the shifts so far into the base colours.
  function set_entry(state, k, entry) {
    state.entries[k] = entry;
    state.base = state.entries.slice();
    state.shift = no_shift();
    redraw(state);
    show_entries(state);
  }

  function pick_colour(state, k, text) {
    begin_change(state);
    set_entry(state, k, entry_of_hex(text, is_opaque(state.entries[k])));
  }

  function set_alpha(state, k, opaque) {
    begin_change(state);
    set_entry(state, k, (state.entries[k] & ~1) | (opaque ? 1 : 0));
    end_change(state);
  }

  function shift_colours(state, name, value) {
    begin_change(state);
    state.shift[name] = value;
    for (let k = 0; k < kCharacterEntries; ++k) {
      state.entries[k] = is_no_shift(state.shift) ? state.base[k]
                                                   : shifted_entry(state.base[k], state.shift);
    }
    redraw(state);
    show_entries(state);
  }

  function undo(state) {
    state.pending = null;
    const saved = state.history.pop();
    if (!saved) return;
    restore(state, saved);
    redraw(state);
    show_entries(state);
  }

  function reset(state) {
    state.pending = null;
    if (same_entries(state.entries, state.original) && is_no_shift(state.shift)) return;
    state.history.push(snapshot(state));
    restore(state, { entries: state.original, base: state.original, shift: no_shift() });
    redraw(state);
    show_entries(state);
  }

  function select_entry(state, k) {
    for (const cell of state.section.querySelectorAll('[data-selected]')) {
      cell.removeAttribute('data-selected');
    }
    const cell = state.cells[k];
    cell.setAttribute('data-selected', 'true');
    cell.scrollIntoView({ block: 'nearest' });
    if (k < kCharacterEntries) state.controls[k].colour.focus({ preventScroll: true });
    let used = 0;
    for (const texture of state.textures) {
      for (const index of texture.indices) used += index === k ? 1 : 0;
    }
    const entry = state.entries[k];
    state.status.textContent =
      `Entry ${k}: ${entry_hex(entry)}, ${is_opaque(entry) ? 'opaque' : 'transparent'}, ` +
      `${used} pixels in this palette's textures` +
      (k < kCharacterEntries ? '' : ' (a wheel entry, shared by every character)');
  }

  function pick_pixel(state, texture, event) {
    const box = texture.canvas.getBoundingClientRect();
    const x = Math.min(kSide - 1, Math.floor(((event.clientX - box.left) * kSide) / box.width));
    const y = Math.min(kSide - 1, Math.floor(((event.clientY - box.top) * kSide) / box.height));
    if (x < 0 || y < 0) return;
    select_entry(state, texture.indices[y * kSide + x]);
  }

  function show_original(state, shown) {
    state.section.classList.toggle('original', shown);
    state.buttons.original.setAttribute('aria-pressed', shown ? 'true' : 'false');
  }

  // The 16 x 12 palette file of the character entries as they stand, made
  // in the page; the colours are RGBA16 already, so it is what the import
  // writes.
  function palette_png(state) {
    const canvas = element('canvas', { width: '16', height: '12' });
    const context = canvas.getContext('2d');
    const image = context.createImageData(16, 12);
    new Uint32Array(image.data.buffer).set(pixel_words(state.entries).subarray(0, kCharacterEntries));
    context.putImageData(image, 0, 0);
    return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  }

  async function download_palette(state) {
    const blob = await palette_png(state);
    if (state.blob_url) URL.revokeObjectURL(state.blob_url);
    state.blob_url = URL.createObjectURL(blob);
    state.download.href = state.blob_url;
    state.follow_link = true;
    state.download.click();
  }

  function edited_palettes() {
    return [...palettes.values()].filter((state) => !same_entries(state.entries, state.original));
  }

  async function download_all() {
    for (const state of edited_palettes()) {
      await download_palette(state);
      // Some browsers drop downloads started in the same moment.
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }

  function update_download_all() {
    const button = document.querySelector('[data-action="download-all"]');
    if (button) button.disabled = edited_palettes().length === 0;
  }

  // ---- Building the editor into the page.

  function entry_controls(state) {
    const grid = element('div', {
      class: 'entries', role: 'group',
      'aria-label': `Character entries 0 to 191 of palette 0x${state.offset}`,
    });
    for (let k = 0; k < kCharacterEntries; ++k) {
      const cell = element('div', { class: 'entry', title: `Entry ${k}` });
      const colour = element('input', {
        type: 'color', 'data-palette': state.offset, 'data-entry': String(k),
        'aria-label': `Entry ${k} colour`,
      });
      const alpha = element('input', {
        type: 'checkbox', 'data-palette': state.offset, 'data-entry': String(k),
        'aria-label': `Entry ${k} opaque`, title: `Entry ${k} opaque`,
      });
      colour.addEventListener('input', () => pick_colour(state, k, colour.value));
      colour.addEventListener('change', () => {
        pick_colour(state, k, colour.value);
        end_change(state);
      });
      colour.addEventListener('focus', () => select_entry(state, k));
      alpha.addEventListener('change', () => set_alpha(state, k, alpha.checked));
      cell.append(colour, alpha);
      grid.append(cell);
      state.cells[k] = cell;
      state.controls[k] = { cell, colour, alpha };
    }
    return grid;
  }

  function wheel_cells(state, wheel_offset) {
    const grid = element('div', {
      class: 'entries wheel', role: 'group',
      'aria-label': 'Wheel entries 192 to 255, shared by every character, not editable here',
    });
    for (let k = kCharacterEntries; k < kEntries; ++k) {
      const entry = state.entries[k];
      const cell = element('span', {
        class: 'entry shared' + (is_opaque(entry) ? '' : ' clear'),
        title: `${k} ${entry_hex(entry)}, shared wheel entry`,
      });
      if (is_opaque(entry)) cell.style.background = entry_hex(entry);
      grid.append(cell);
      state.cells[k] = cell;
    }
    const legend = element('p', { class: 'legend' },
                           `192\u2013255: the wheel palette at 0x${wheel_offset}, shared by every ` +
                           'character; not edited here');
    return [grid, legend];
  }

  function shift_sliders(state) {
    const box = element('div', { class: 'shifts' });
    for (const [name, range] of Object.entries(kShifts)) {
      const label = element('label', {}, range.label + ' ');
      const input = element('input', {
        type: 'range', min: String(range.min), max: String(range.max), step: '1', value: '0',
        'data-palette': state.offset, 'data-shift': name,
      });
      const output = element('output', {}, '0' + range.unit);
      input.addEventListener('input', () => shift_colours(state, name, Number(input.value)));
      input.addEventListener('change', () => {
        shift_colours(state, name, Number(input.value));
        end_change(state);
      });
      label.append(input, output);
      box.append(label);
      state.sliders[name] = { input, output };
    }
    return box;
  }

  function action_buttons(state) {
    const box = element('div', { class: 'actions' });
    const button = (action, text) => {
      const made = element('button', { type: 'button', 'data-action': action,
                                       'data-palette': state.offset }, text);
      box.append(made);
      return made;
    };
    state.buttons.undo = button('undo', 'Undo');
    state.buttons.reset = button('reset', 'Reset');
    state.buttons.original = button('original', 'Show original (hold)');
    state.buttons.original.setAttribute('aria-pressed', 'false');
    state.buttons.undo.addEventListener('click', () => undo(state));
    state.buttons.reset.addEventListener('click', () => reset(state));
    const original = state.buttons.original;
    original.addEventListener('pointerdown', () => show_original(state, true));
    for (const end of ['pointerup', 'pointerleave', 'pointercancel', 'blur']) {
      original.addEventListener(end, () => show_original(state, false));
    }
    original.addEventListener('keydown', (event) => {
      if (event.key === ' ' || event.key === 'Enter') show_original(state, true);
    });
    original.addEventListener('keyup', () => show_original(state, false));
    state.download = element('a', {
      'data-download-palette': state.offset, download: state.file_name, href: state.file_name,
      class: 'download',
    }, 'Download ' + state.file_name);
    state.download.addEventListener('click', (event) => {
      if (state.follow_link) {
        state.follow_link = false;
        return;
      }
      event.preventDefault();
      download_palette(state);
    });
    box.append(state.download);
    return box;
  }

  function add_canvas(state, figure, indices) {
    const offset = figure.getAttribute('data-texture');
    const frame = figure.querySelector('.frame');
    const canvas = element('canvas', {
      'data-offset': offset, width: String(kSide), height: String(kSide), role: 'img',
      'aria-label': `texture 0x${offset}; click a pixel to select its palette entry`,
    });
    frame.prepend(canvas);
    frame.classList.add('drawn');
    const context = canvas.getContext('2d');
    const image = context.createImageData(kSide, kSide);
    const texture = { canvas, context, image, indices, words: new Uint32Array(image.data.buffer) };
    canvas.addEventListener('click', (event) => pick_pixel(state, texture, event));
    state.textures.push(texture);
  }

  function build_editor(section, entries, wheel_offset) {
    const offset = section.getAttribute('data-palette-section');
    const state = {
      offset, section, file_name: `palette-${offset}.png`,
      original: entries, entries: entries.slice(), base: entries.slice(), shift: no_shift(),
      history: [], pending: null, textures: [], cells: [], controls: [], sliders: {},
      buttons: {}, download: null, blob_url: null, follow_link: false, status: null,
    };
    const strip = section.querySelector('.strip');
    strip.classList.add('editing');
    const editor = element('div', { class: 'editor' });
    state.status = element('p', { class: 'status', 'aria-live': 'polite' },
                           'Click a pixel of a texture to find its entry.');
    editor.append(entry_controls(state), ...wheel_cells(state, wheel_offset), shift_sliders(state),
                  action_buttons(state), state.status);
    strip.append(editor);
    palettes.set(offset, state);
    return state;
  }

  function start() {
    const data = window.rivtexGalleryData;
    if (!data || data.format !== 1) return 0;
    const entries = new Map(data.palettes.map((p) => [p.offset, entries_of(p.entries)]));
    for (const section of document.querySelectorAll('section[data-palette-section]')) {
      const offset = section.getAttribute('data-palette-section');
      if (entries.has(offset)) build_editor(section, entries.get(offset), data.wheel_palette);
    }
    let drawn = 0;
    for (const texture of data.textures) {
      const state = palettes.get(texture.palette);
      const figure = state && state.section.querySelector(`figure[data-texture="${texture.offset}"]`);
      if (!figure) continue;
      add_canvas(state, figure, bytes_of(texture.indices));
      ++drawn;
    }
    for (const state of palettes.values()) {
      redraw(state);
      show_entries(state);
    }
    const help = document.querySelector('[data-editor-help]');
    if (help) {
      const button = element('button', { type: 'button', 'data-action': 'download-all' },
                             'Download all edited palettes');
      button.addEventListener('click', () => download_all());
      help.append(button);
      help.hidden = false;
      update_download_all();
    }
    document.body.classList.add('editor-on');
    return drawn;
  }

  const drawn = start();
  window.rivtexGallery = {
    // Resolves, with the number of canvases, once every texture is drawn.
    ready: Promise.resolve(drawn),
    // The 256 entries of a palette as they stand, as RGBA16 numbers; null
    // for a palette the page does not show.
    palette(offset) {
      const state = palette_state(offset);
      return state ? Array.from(state.entries) : null;
    },
  };
})();
