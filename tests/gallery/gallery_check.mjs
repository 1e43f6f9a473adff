// Opens the gallery page of a dump in headless Chromium, as a visitor would,
// and checks what is drawn: without script, every texture loaded and shown at
// 3x, one section per palette, the placeholder for a file that is missing;
// with script, the palette editor (canvases equal to the dumped files, entries
// set, shifted, undone and reset, the pixel picker, the downloaded palette
// file and the import of it); nothing fetched from the network.
//
// node gallery_check.mjs --rivtex EXE --list EXE --import EXE --rom ROM --work DIR
//     --screenshot PNG --editor-screenshot PNG
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const kSide = 192;  // 64 x 64 textures drawn at 3x
const kLaptop = { width: 1280, height: 900 };
const kPhone = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

function fail(message) {
  console.error(`gallery-check: ${message}`);
  process.exit(1);
}

function options() {
  const wanted = ['rivtex', 'list', 'import', 'rom', 'work', 'screenshot', 'editor-screenshot'];
  const given = {};
  const args = process.argv.slice(2);
  for (let k = 0; k + 1 < args.length; k += 2) given[args[k].replace(/^--/, '')] = args[k + 1];
  for (const name of wanted) {
    if (!given[name]) fail(`missing --${name}; usage: node gallery_check.mjs ${wanted.map((w) => `--${w} X`).join(' ')}`);
  }
  // The ROM path stays as given: the page shows it.
  for (const name of wanted) if (name !== 'rom') given[name] = path.resolve(given[name]);
  return given;
}

// Debian's browser only: never a download.
function findChromium() {
  for (const variable of ['CHROMIUM', 'PUPPETEER_EXECUTABLE_PATH']) {
    if (process.env[variable]) return process.env[variable];
  }
  for (const name of ['chromium', 'chromium-headless-shell', 'chromium-browser']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  fail("no chromium found on PATH: install the Debian package chromium " +
       "(apt-get install chromium, or run 'make deps' as root), or set CHROMIUM");
}

function run(exe, args) {
  return execFileSync(exe, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
}

// What the page shows, measured in the browser.
async function measure(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { width: r.width, height: r.height };
    };
    return {
      images: [...document.images].map((img) => ({
        src: img.getAttribute('src'),
        complete: img.complete,
        naturalWidth: img.naturalWidth,
        naturalHeight: img.naturalHeight,
        rendering: getComputedStyle(img).imageRendering,
        ...box(img),
      })),
      sections: document.querySelectorAll('main section').length,
      placeholders: [...document.querySelectorAll('.missing')].map((m) => ({
        text: m.textContent, ...box(m),
      })),
      scripts: [...document.scripts].map((script) => script.getAttribute('src')),
      romLine: document.querySelector('.rom')?.textContent ?? '',
      overflow: document.documentElement.scrollWidth - window.innerWidth,
    };
  });
}

function checkImages(all, names) {
  const shown = { images: all.images.filter((img) => !img.src.startsWith('palette-')) };
  if (shown.images.length !== names.length) {
    fail(`${shown.images.length} images on the page, ${names.length} expected`);
  }
  for (const img of all.images.filter((img) => img.src.startsWith('palette-'))) {
    if (!img.complete || img.naturalWidth !== 16 || img.naturalHeight !== 12) {
      fail(`${img.src} did not load as a 16 x 12 palette file`);
    }
  }
  for (const img of shown.images) {
    if (!img.complete || img.naturalWidth !== 64 || img.naturalHeight !== 64) {
      fail(`${img.src} did not load as a 64 x 64 image (${img.naturalWidth} x ${img.naturalHeight})`);
    }
    if (img.width !== kSide || img.height !== kSide) {
      fail(`${img.src} is drawn at ${img.width} x ${img.height} CSS pixels, not ${kSide} x ${kSide}`);
    }
    if (img.rendering !== 'pixelated') fail(`${img.src} is drawn with image-rendering ${img.rendering}`);
  }
  const srcs = shown.images.map((img) => img.src).sort();
  if (JSON.stringify(srcs) !== JSON.stringify([...names].sort())) fail('the images are not the dumped files');
}

async function openPage(browser, url, viewport, fetched) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  // The page must work without script and fetch nothing but its own files.
  await page.setJavaScriptEnabled(false);
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url().startsWith('file:')) {
      request.continue();
    } else {
      fetched.push(request.url());
      request.abort();
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}


// ---- The palette editor (the page with its scripts).

// RGBA16 as the dump shows it, and a colour's own RGBA16 code: each channel
// to the 5-bit code whose expansion is nearest, ties to the lower.
const expand = (code) => Math.floor((code * 255) / 31);
function nearestCode(value) {
  let best = 0;
  for (let code = 1; code < 32; ++code) {
    if (Math.abs(expand(code) - value) < Math.abs(expand(best) - value)) best = code;
  }
  return best;
}
const entryOf = (r, g, b, a) => (nearestCode(r) << 11) | (nearestCode(g) << 6) | (nearestCode(b) << 1) | a;
const rgbOf = (e) => [expand(e >> 11), expand((e >> 6) & 31), expand((e >> 1) & 31)];

// The hue shift of docs/reference.md: HSL of the entry's colour, hue +
// degrees, back to RGB in floating point, then each channel's own code;
// transparent entries and entries 192 to 255 are left alone.
function hueShifted(entries, degrees) {
  return entries.map((e, k) => {
    if (k >= 192 || (e & 1) === 0) return e;
    const [r, g, b] = rgbOf(e).map((v) => v / 255);
    const max = Math.max(r, g, b), min = Math.min(r, g, b), l = (max + min) / 2;
    let h = 0, s = 0;
    if (max !== min) {
      const d = max - min;
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      h = 60 * (max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4);
    }
    h = (((h + degrees) % 360) + 360) % 360;
    const a = s * Math.min(l, 1 - l);
    const f = (n) => {
      const q = (n + h / 30) % 12;
      return 255 * (l - a * Math.max(-1, Math.min(q - 3, 9 - q, 1)));
    };
    return entryOf(f(0), f(8), f(4), 1);
  });
}

// An 8-bit RGB or RGBA PNG file, not interlaced (what rivtex and Chromium
// write), as RGBA bytes.
function decodePng(bytes) {
  if (bytes.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG file');
  let width = 0, height = 0, type = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const name = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (name === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) {
        throw new Error(`PNG of depth ${body[8]}, type ${type}, interlace ${body[12]}`);
      }
    } else if (name === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const channels = type === 6 ? 4 : 3, stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rows[y * stride + x] = (v + predicted) & 255;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let k = 0; k < width * height; ++k) {
    for (let ch = 0; ch < 4; ++ch) rgba[k * 4 + ch] = ch < channels ? rows[k * channels + ch] : 255;
  }
  return { width, height, rgba };
}

// Pixels equal as a canvas can hold them: transparent ones by alpha alone.
function firstDifference(a, b) {
  for (let k = 0; k < a.length; k += 4) {
    const same = a[k + 3] === 0 && b[k + 3] === 0 ||
                 (a[k] === b[k] && a[k + 1] === b[k + 1] && a[k + 2] === b[k + 2] && a[k + 3] === b[k + 3]);
    if (!same) return k / 4;
  }
  return -1;
}

// The page's data file, read as the page reads it.
function readData(pngDir) {
  const window = {};
  new Function('window', fs.readFileSync(path.join(pngDir, 'gallery-data.js'), 'utf8'))(window);
  const data = window.rivtexGalleryData;
  const entries = (b64) => {
    const bytes = Buffer.from(b64, 'base64');
    return Array.from({ length: 256 }, (_, k) => bytes.readUInt16BE(2 * k));
  };
  return {
    palettes: new Map(data.palettes.map((p) => [p.offset, entries(p.entries)])),
    textures: data.textures.map((t) => ({ ...t, indices: Buffer.from(t.indices, 'base64') })),
  };
}

async function canvasPixels(page) {
  const shown = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('canvas[data-offset]')].map((canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, 64, 64).data;
    let text = '';
    for (const byte of data) text += String.fromCharCode(byte);
    return [canvas.dataset.offset, btoa(text)];
  })));
  return new Map(Object.entries(shown).map(([offset, b64]) => [offset, new Uint8Array(Buffer.from(b64, 'base64'))]));
}

// What a texture looks like through entries: RGBA bytes, transparent as 0.
function drawn(indices, entries) {
  const rgba = new Uint8Array(4096 * 4);
  indices.forEach((index, k) => {
    const e = entries[index];
    if (e & 1) rgba.set([...rgbOf(e), 255], k * 4);
  });
  return rgba;
}

function checkCanvases(shown, data, palettes, what, only) {
  for (const texture of data.textures) {
    if (only && texture.palette !== only) continue;
    const at = firstDifference(shown.get(texture.offset), drawn(texture.indices, palettes.get(texture.palette)));
    if (at >= 0) fail(`${what}: canvas ${texture.offset} differs from its palette at pixel (${at % 64}, ${Math.floor(at / 64)})`);
  }
}

const sameArray = (a, b) => a.length === b.length && a.every((v, k) => v === b[k]);

async function openEditor(context, url, viewport, requests) {
  const page = await context.newPage();
  await page.setViewport(viewport);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    requests.push(request.url());
    if (request.url().startsWith('file:')) request.continue();
    else request.abort();
  });
  await page.goto(url, { waitUntil: 'load' });
  const drawnCount = await page.evaluate(() => window.rivtexGallery.ready);
  if (errors.length) fail(`the editor's script failed: ${errors.join('; ')}`);
  return { page, drawnCount };
}

// The page's own files only: itself, its two scripts (the data file once),
// the dumped textures and the palette files; blob: URLs are its downloads.
function checkRequests(requests, pngDir, loads) {
  const own = pathToFileURL(pngDir).href + '/';
  const strange = requests.filter((url) => !url.startsWith('blob:') &&
    !(url.startsWith(own) && /^(index\.html|gallery-data\.js|gallery-editor\.js|(palette-)?[0-9A-F]+\.png)$/.test(url.slice(own.length))));
  if (strange.length) fail(`the editor requested ${strange.join(', ')}`);
  const data = requests.filter((url) => url === own + 'gallery-data.js').length;
  if (data !== loads) fail(`gallery-data.js was requested ${data} times in ${loads} page loads`);
}

async function setColour(page, palette, k, values) {
  await page.evaluate((palette, k, values) => {
    const input = document.querySelector(`input[type=color][data-palette="${palette}"][data-entry="${k}"]`);
    for (const value of values) {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, palette, k, values);
}

async function setShift(page, palette, name, value) {
  await page.evaluate((palette, name, value) => {
    const input = document.querySelector(`input[type=range][data-palette="${palette}"][data-shift="${name}"]`);
    input.value = String(value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, palette, name, value);
}

const press = (page, action, palette) =>
  page.click(`[data-action="${action}"][data-palette="${palette}"]`);
const paletteOf = (page, palette) => page.evaluate((p) => window.rivtexGallery.palette(p), palette);

// Every canvas is its dumped PNG file before any edit.
function checkCanvasesAreTheDump(shown, data, pngDir) {
  for (const texture of data.textures) {
    const png = decodePng(fs.readFileSync(path.join(pngDir, `${texture.offset}.png`)));
    const at = firstDifference(shown.get(texture.offset), png.rgba);
    if (png.width !== 64 || png.height !== 64 || at >= 0) {
      fail(`canvas ${texture.offset} differs from ${texture.offset}.png at pixel (${at % 64}, ${Math.floor(at / 64)})`);
    }
  }
}

// Entry k of a palette set to a colour: exactly the pixels of index k change,
// to the colour's RGBA16 rounding; a drag of many input events is one undo
// step.
async function checkSetEntry(page, data, palette, k, before) {
  const colour = [0x12, 0x34, 0x56];
  await setColour(page, palette, k, ['#ff0000', '#00ff80', '#123456']);
  const expected = data.palettes.get(palette).slice();
  expected[k] = entryOf(...colour, 1);
  const now = await paletteOf(page, palette);
  if (!sameArray(now, expected)) fail(`entry ${k} of ${palette} is ${now[k].toString(16)}, not ${expected[k].toString(16)}`);
  const shownValue = await page.$eval(`input[type=color][data-palette="${palette}"][data-entry="${k}"]`, (input) => input.value);
  const rounded = '#' + rgbOf(expected[k]).map((v) => v.toString(16).padStart(2, '0')).join('');
  if (shownValue !== rounded) fail(`entry ${k}'s control shows ${shownValue}, not the rounded ${rounded}`);
  const after = await canvasPixels(page);
  let changed = 0;
  for (const texture of data.textures) {
    const old = before.get(texture.offset), now = after.get(texture.offset);
    for (let p = 0; p < 4096; ++p) {
      const want = texture.palette === palette && texture.indices[p] === k ? [...rgbOf(expected[k]), 255] : [...old.subarray(p * 4, p * 4 + 4)];
      const got = [...now.subarray(p * 4, p * 4 + 4)];
      if (!sameArray(got, want) && !(got[3] === 0 && want[3] === 0)) {
        fail(`after setting entry ${k} of ${palette}, pixel ${p} of ${texture.offset} is ${got}, not ${want}`);
      }
      changed += texture.palette === palette && texture.indices[p] === k ? 1 : 0;
    }
  }
  await press(page, 'undo', palette);
  if (!sameArray(await paletteOf(page, palette), data.palettes.get(palette))) fail('one undo did not undo a whole pick');
  checkCanvases(await canvasPixels(page), data, data.palettes, 'after undoing the pick');
  return { expected, changed };
}

// Hue +120 as docs/reference.md states, the wheel entries unchanged; undo takes back
// one step, reset goes back to the dump, and reset itself can be undone.
async function checkShifts(page, data, palette, k, picked) {
  await setColour(page, palette, k, ['#123456']);
  await setShift(page, palette, 'hue', 120);
  const shifted = hueShifted(picked, 120);
  const now = await paletteOf(page, palette);
  const wrong = now.findIndex((e, n) => e !== shifted[n]);
  if (wrong >= 0) fail(`hue +120: entry ${wrong} of ${palette} is ${now[wrong].toString(16)}, the reference's formula gives ${shifted[wrong].toString(16)}`);
  if (sameArray(now.slice(0, 192), picked.slice(0, 192))) fail('hue +120 changed nothing');
  const palettes = new Map(data.palettes);
  palettes.set(palette, shifted);
  checkCanvases(await canvasPixels(page), data, palettes, 'hue +120');
  await press(page, 'undo', palette);
  if (!sameArray(await paletteOf(page, palette), picked)) fail('undo after the hue shift did not give back the pick');
  await press(page, 'reset', palette);
  if (!sameArray(await paletteOf(page, palette), data.palettes.get(palette))) fail('reset did not give back the dumped palette');
  await press(page, 'undo', palette);
  if (!sameArray(await paletteOf(page, palette), picked)) fail('undo after reset did not give back the edit');
  await setShift(page, palette, 'hue', 120);
  return shifted;
}

// A click on a pixel selects the entry that paints it, in the strip.
async function checkPicker(page, data, palette) {
  const texture = data.textures.find((t) => t.palette === palette);
  const results = [];
  for (const wanted of [(i) => i > 0 && i < 192, (i) => i >= 192]) {
    const p = texture.indices.findIndex(wanted);
    if (p < 0) continue;
    const x = p % 64, y = Math.floor(p / 64);
    const canvas = await page.$(`canvas[data-offset="${texture.offset}"]`);
    await canvas.click({ offset: { x: x * 3 + 1.5, y: y * 3 + 1.5 } });
    const selected = await page.evaluate((palette) => {
      const cells = [...document.querySelectorAll(`section[data-palette-section="${palette}"] [data-selected]`)];
      const focused = document.activeElement;
      return { cells: cells.map((c) => c.title), focused: focused?.dataset.entry ?? null };
    }, palette);
    const index = texture.indices[p];
    if (selected.cells.length !== 1 || !selected.cells[0].match(new RegExp(`^(Entry )?${index}\\b`))) {
      fail(`a click on pixel (${x}, ${y}) of ${texture.offset} selected ${JSON.stringify(selected.cells)}, not entry ${index}`);
    }
    if (index < 192 && selected.focused !== String(index)) fail(`entry ${index}'s colour control has no focus after the click`);
    results.push(index);
  }
  return results;
}

// The alpha checkbox: one click makes the entry transparent, keeping its
// colour bits, and is one undo step.
async function checkAlpha(page, data, palette, k) {
  await page.click(`input[type=checkbox][data-palette="${palette}"][data-entry="${k}"]`);
  const expected = data.palettes.get(palette).slice();
  expected[k] &= ~1;
  if (!sameArray(await paletteOf(page, palette), expected)) fail(`unticking entry ${k} did not clear its alpha bit alone`);
  const palettes = new Map(data.palettes);
  palettes.set(palette, expected);
  checkCanvases(await canvasPixels(page), data, palettes, `entry ${k} transparent`, palette);
  await press(page, 'undo', palette);
  if (!sameArray(await paletteOf(page, palette), data.palettes.get(palette))) fail('undo did not give back the alpha bit');
}

// Holding "show original" shows the dumped files instead of the canvases.
async function checkShowOriginal(page, palette) {
  const shown = () => page.evaluate((palette) => {
    const section = document.querySelector(`section[data-palette-section="${palette}"]`);
    const visible = (selector) => [...section.querySelectorAll(selector)].filter((e) => e.getBoundingClientRect().width > 0).length;
    return { canvases: visible('canvas'), images: visible('.frame img') };
  }, palette);
  const button = await page.$(`[data-action="original"][data-palette="${palette}"]`);
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const held = await shown();
  await page.mouse.up();
  const released = await shown();
  if (held.canvases !== 0 || held.images === 0 || released.images !== 0 || released.canvases !== held.images) {
    fail(`show original: held ${JSON.stringify(held)}, released ${JSON.stringify(released)}`);
  }
}

// Every control is labelled and reachable by keyboard; arrows move a slider.
async function checkKeyboard(page, palette) {
  const unlabelled = await page.evaluate(() => [...document.querySelectorAll('.editor input, .editor button, .editor a, [data-action]')]
    .filter((c) => !(c.getAttribute('aria-label') || c.labels?.length || c.textContent.trim()) || c.tabIndex < 0)
    .map((c) => c.outerHTML.slice(0, 80)));
  if (unlabelled.length) fail(`controls without a label or out of the tab order: ${unlabelled.slice(0, 3).join(', ')}`);
  await page.focus(`input[type=range][data-palette="${palette}"][data-shift="lightness"]`);
  for (let k = 0; k < 5; ++k) await page.keyboard.press('ArrowRight');
  const value = await page.$eval(`input[type=range][data-palette="${palette}"][data-shift="lightness"]`, (i) => i.value);
  if (value !== '5') fail(`five ArrowRight presses put the lightness slider at ${value}`);
  await press(page, 'reset', palette);
}

async function waitForFile(file) {
  for (let waited = 0; waited < 10000; waited += 100) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  fail(`${path.basename(file)} was not downloaded`);
}

// The downloaded palette file: 16 x 12, pixel k entry k as the page has it.
function checkPaletteFile(bytes, entries, name) {
  const png = decodePng(bytes);
  if (png.width !== 16 || png.height !== 12) fail(`${name} is ${png.width} x ${png.height}, not 16 x 12`);
  const at = firstDifference(png.rgba, drawn(Buffer.from([...Array(192).keys()]), entries));
  if (at >= 0) fail(`${name}: pixel ${at} is not entry ${at} as the page shows it`);
}

function runStatus(exe, args) {
  const result = spawnSync(exe, args, { encoding: 'utf8' });
  return { status: result.status, err: result.stderr };
}

// The downloaded palette file, imported: every texture of its palette as the
// page showed it, every other texture's file byte for byte the old dump's.
function checkImportRoundTrip(opts, pngDir, data, palette, file, shown) {
  const failed = (why) => fail(`import of ${path.basename(file)}: ${why}`);
  const importDir = path.join(opts.work, 'import-karts');
  const redumpDir = path.join(opts.work, 'redump');
  const newRom = path.join(opts.work, 'new.z64');
  fs.rmSync(importDir, { recursive: true, force: true });
  fs.cpSync(pngDir, importDir, { recursive: true });
  fs.copyFileSync(file, path.join(importDir, path.basename(file)));
  const imported = runStatus(opts.import, ['-d', importDir, '-o', newRom, opts.rom]);
  if (imported.status !== 0) return failed(`status ${imported.status}: ${imported.err.trim()}`);
  fs.mkdirSync(redumpDir, { recursive: true });
  run(opts.rivtex, ['-d', redumpDir, newRom]);
  let recoloured = 0;
  const mismatches = [];
  for (const texture of data.textures) {
    const name = `${texture.offset}.png`;
    const now = fs.readFileSync(path.join(redumpDir, name));
    if (texture.palette !== palette) {
      if (!now.equals(fs.readFileSync(path.join(pngDir, name)))) fail(`the import changed ${name}, of another palette`);
      continue;
    }
    const rgba = decodePng(now).rgba;
    if (firstDifference(rgba, decodePng(fs.readFileSync(path.join(pngDir, name))).rgba) >= 0) ++recoloured;
    const at = firstDifference(rgba, shown.get(texture.offset));
    if (at >= 0) mismatches.push(`${name} at pixel (${at % 64}, ${Math.floor(at / 64)})`);
  }
  if (recoloured === 0) return failed('the re-dump has the old colours');
  if (mismatches.length) fail(`after the import, textures differ from what the page showed: ${mismatches.join(', ')}`);
  return true;
}

async function checkEditorPages(browser, opts, url, pngDir) {
  const downloads = path.join(opts.work, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
  const requests = [];
  const data = readData(pngDir);
  const { page, drawnCount } = await openEditor(context, url, kLaptop, requests);
  if (drawnCount !== data.textures.length) fail(`${drawnCount} canvases drawn for ${data.textures.length} textures`);
  const before = await canvasPixels(page);
  if (before.size !== data.textures.length) fail(`${before.size} canvases for ${data.textures.length} textures`);
  checkCanvasesAreTheDump(before, data, pngDir);
  const shape = await page.evaluate(() => {
    const canvas = document.querySelector('canvas[data-offset]');
    const box = canvas.getBoundingClientRect();
    const palette = document.querySelector('section[data-palette-section]').dataset.paletteSection;
    const count = (selector) => document.querySelectorAll(selector).length;
    return {
      width: canvas.width, height: canvas.height, shownWidth: box.width, shownHeight: box.height,
      rendering: getComputedStyle(canvas).imageRendering, palette,
      colours: count(`input[type=color][data-palette="${palette}"][data-entry]`),
      alphas: count(`input[type=checkbox][data-palette="${palette}"][data-entry]`),
      wheelControls: [...document.querySelectorAll('input[data-entry]')].filter((i) => Number(i.dataset.entry) >= 192).length,
      download: document.querySelector(`a[data-download-palette="${palette}"]`)?.getAttribute('download'),
      help: document.querySelector('[data-editor-help]')?.hidden,
      overflow: document.documentElement.scrollWidth - window.innerWidth,
    };
  });
  if (shape.width !== 64 || shape.height !== 64 || shape.shownWidth !== kSide || shape.shownHeight !== kSide ||
      shape.rendering !== 'pixelated') {
    fail(`canvases are ${shape.width} x ${shape.height} drawn at ${shape.shownWidth} x ${shape.shownHeight}, ${shape.rendering}`);
  }
  if (shape.colours !== 192 || shape.alphas !== 192 || shape.wheelControls !== 0) {
    fail(`${shape.colours} colour and ${shape.alphas} alpha controls, ${shape.wheelControls} for wheel entries`);
  }
  if (shape.download !== `palette-${shape.palette}.png`) fail(`the download is named ${shape.download}`);
  if (shape.help !== false) fail('the editor\'s help stays hidden');
  if (shape.overflow > 0) fail(`the editor is ${shape.overflow} px wider than a laptop window`);

  // The entry painting the most pixels of the first palette's textures.
  const palette = shape.palette;
  const counts = new Array(256).fill(0);
  for (const t of data.textures) if (t.palette === palette) for (const i of t.indices) ++counts[i];
  const k = counts.slice(0, 192).reduce((best, n, i) => (n > counts[best] && data.palettes.get(palette)[i] & 1 ? i : best), 1);
  const set = await checkSetEntry(page, data, palette, k, before);
  const shifted = await checkShifts(page, data, palette, k, set.expected);
  const [, second] = data.palettes.keys();
  const picked = await checkPicker(page, data, second);
  await checkAlpha(page, data, second, k);
  await checkShowOriginal(page, second);
  await checkKeyboard(page, second);

  const section = await page.$(`section[data-palette-section="${palette}"]`);
  fs.mkdirSync(path.dirname(opts['editor-screenshot']), { recursive: true });
  await section.screenshot({ path: opts['editor-screenshot'] });

  const name = `palette-${palette}.png`;
  const shown = await canvasPixels(page);
  await page.click(`a[data-download-palette="${palette}"]`);
  const file = path.join(downloads, name);
  checkPaletteFile(await waitForFile(file), shifted, name);
  const imported = checkImportRoundTrip(opts, pngDir, data, palette, file, shown);

  // Two edited palettes, one click: both files.
  fs.rmSync(file);
  await setColour(page, second, k, ['#00ff00']);
  await page.click('[data-action="download-all"]');
  const secondEntries = await paletteOf(page, second);
  checkPaletteFile(await waitForFile(file), shifted, name);
  checkPaletteFile(await waitForFile(path.join(downloads, `palette-${second}.png`)), secondEntries, `palette-${second}.png`);
  const files = fs.readdirSync(downloads).sort();
  if (files.length !== 2) fail(`download all gave ${files.join(', ')}`);

  const phone = await openEditor(context, url, kPhone, requests);
  const phoneOverflow = await phone.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  if (phoneOverflow > 0) fail(`the editor is ${phoneOverflow} px wider than a phone`);
  const phoneSection = await phone.page.$('section[data-palette-section]');
  await phoneSection.screenshot({ path: opts['editor-screenshot'].replace(/\.png$/, '-phone.png') });
  checkRequests(requests, pngDir, 2);
  await context.close();
  return { canvases: before.size, entry: k, changed: set.changed, picked, imported };
}

async function main() {
  const opts = options();
  const executablePath = findChromium();
  const started = Date.now();

  const pngDir = path.join(opts.work, 'karts');
  fs.rmSync(opts.work, { recursive: true, force: true });
  fs.mkdirSync(pngDir, { recursive: true });
  run(opts.rivtex, ['-d', pngDir, opts.rom]);
  const manifest = JSON.parse(run(opts.list, ['-j', opts.rom]));
  const textures = manifest.textures;
  const palettes = new Set(textures.map((t) => t.palette)).size;
  const names = textures.map((t) => t.png);
  const printed = run(opts.list, ['-g', pngDir, opts.rom]).trimEnd().split('\n');
  const indexPath = path.join(pngDir, 'index.html');
  if (printed.at(-1) !== indexPath) fail(`rivtex-list printed "${printed.at(-1)}", not the page's path`);
  const url = pathToFileURL(indexPath).href;

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rivtex-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  // Chromium's sandbox refuses to start as root; everyone else keeps it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath, headless: true, args, userDataDir: profile });
  const fetched = [];
  let editor = null;
  try {
    const page = await openPage(browser, url, kLaptop, fetched);
    const shown = await measure(page);
    checkImages(shown, names);
    if (shown.sections !== palettes) fail(`${shown.sections} sections for ${palettes} palettes`);
    if (shown.placeholders.length !== 0) fail('a placeholder where every file was dumped');
    if (JSON.stringify(shown.scripts) !== JSON.stringify(['gallery-data.js', 'gallery-editor.js'])) {
      fail(`the page's scripts are ${JSON.stringify(shown.scripts)}`);
    }
    if (shown.romLine !== printed[0]) fail(`the page's ROM line is "${shown.romLine}", not "${printed[0]}"`);
    if (shown.overflow > 0) fail(`the page is ${shown.overflow} px wider than a laptop window`);
    fs.mkdirSync(path.dirname(opts.screenshot), { recursive: true });
    await page.screenshot({ path: opts.screenshot });
    await page.screenshot({ path: opts.screenshot.replace(/\.png$/, '-full.png'), fullPage: true });

    const phone = await openPage(browser, url, kPhone, fetched);
    const onPhone = await measure(phone);
    checkImages(onPhone, names);
    if (onPhone.overflow > 0) fail(`the page is ${onPhone.overflow} px wider than a phone`);
    await phone.screenshot({ path: opts.screenshot.replace(/\.png$/, '-phone.png') });

    editor = await checkEditorPages(browser, opts, url, pngDir);

    // A texture that was never dumped: its placeholder, never a broken image.
    const removed = names[Math.floor(names.length / 2)];
    fs.rmSync(path.join(pngDir, removed));
    run(opts.list, ['-g', pngDir, opts.rom]);
    await page.reload({ waitUntil: 'load' });
    const after = await measure(page);
    checkImages(after, names.filter((n) => n !== removed));
    if (after.placeholders.length !== 1) fail(`${after.placeholders.length} placeholders for one missing file`);
    const [placeholder] = after.placeholders;
    if (!placeholder.text.includes('not dumped') || !placeholder.text.includes(removed)) {
      fail(`the placeholder reads "${placeholder.text}"`);
    }
    if (placeholder.width !== kSide || placeholder.height !== kSide) {
      fail(`the placeholder is ${placeholder.width} x ${placeholder.height} CSS pixels`);
    }
    if (fetched.length) fail(`the page fetched ${fetched.join(', ')}`);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`gallery-check: ${textures.length} textures in ${palettes} sections drawn at ` +
              `${kSide} x ${kSide} (laptop and phone), placeholder for ${'a deleted file'}, ` +
              `nothing fetched; screenshot ${opts.screenshot} (${seconds} s)`);
  console.log(`gallery-check: editor: ${editor.canvases} canvases equal to the dumped files; entry ` +
              `${editor.entry} set (${editor.changed} pixels changed, nothing else), hue +120, undo, ` +
              `reset, picker (entries ${editor.picked.join(', ')}), alpha, show original, keyboard, palette file ` +
              `downloaded (one and all edited), import round trip checked; ` +
              `nothing fetched at laptop and phone widths; screenshot ${opts['editor-screenshot']}`);
}

main().catch((error) => fail(error.stack || String(error)));
