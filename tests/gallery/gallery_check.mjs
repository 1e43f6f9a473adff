// Opens the gallery page of a dump in headless Chromium, as a visitor would,
// and checks what is drawn: every texture loaded and shown at 3x, one section
// per palette, the placeholder for a file that is missing, nothing fetched.
//
// node gallery_check.mjs --rivtex EXE --list EXE --rom ROM --work DIR --screenshot PNG
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const kSide = 192;  // 64 x 64 textures drawn at 3x
const kLaptop = { width: 1280, height: 900 };
const kPhone = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

function fail(message) {
  console.error(`gallery-check: ${message}`);
  process.exit(1);
}

function options() {
  const wanted = ['rivtex', 'list', 'rom', 'work', 'screenshot'];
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
}

main().catch((error) => fail(error.stack || String(error)));
