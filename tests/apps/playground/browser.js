// What the playground's browser tests share: Chromium headless through
// puppeteer-core (the system's browser, never a downloaded one), the page
// opened from file://, the screenshot's check, and bptree-explore's runs.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const site = process.env.PLAYGROUND_SITE;
const shots = process.env.PLAYGROUND_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'shots-'));
fs.mkdirSync(shots, { recursive: true });

// Chromium from the setting, else from PATH.
function chromiumPath() {
  if (process.env.PLAYGROUND_CHROMIUM) return process.env.PLAYGROUND_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no Chromium on PATH; set PLAYGROUND_CHROMIUM');
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', `--user-data-dir=${profile}`,
                // No name is looked up: the page and its scripts are files.
                '--host-resolver-rules=MAP * ~NOTFOUND'];
  // The sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true,
                                           args, timeout: 60_000 });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the playground with fragment, records every request and page error,
// and waits for data-ready. Unless motion is asked for, the page is seen as
// by a reader who asks for reduced motion, and plays at its fastest, so that
// the tests that step and type wait for no animation.
async function open(browser, fragment = '', { motion = false } = {}) {
  const page = await browser.newPage();
  const requests = [];
  const problems = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('dialog', (dialog) => { problems.push('dialog: ' + dialog.message()); dialog.dismiss(); });
  page.on('console', (entry) => {
    if (entry.type() === 'error') problems.push(entry.text());
    else if (entry.text().startsWith('draw:')) page.draws.push(entry.text());
  });
  page.draws = [];
  page.requests = requests;
  page.problems = problems;
  await page.setViewport({ width: 1200, height: 900 });
  if (!motion) {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  }
  await page.goto(pathToFileURL(path.join(site, 'index.html')).href + fragment,
                  { waitUntil: 'load', timeout: 60_000 });
  await ready(page);
  if (!motion) await page.select('#speed', '8');
  return page;
}

// Waits until the part shown is drawn, has stopped moving and nothing plays.
async function ready(page) {
  await page.waitForFunction(() => (document.body.dataset.ready === 'true' &&
                                    document.body.dataset.moving !== 'true' &&
                                    document.body.dataset.playing !== 'true') ||
                                   document.body.dataset.ready === 'error',
                             { timeout: 120_000 });
  assert.equal(await page.evaluate(() => document.body.dataset.ready), 'true',
               await page.evaluate(() => document.getElementById('message').textContent));
}

// Types line into the command line and waits for the step it shows.
async function type(page, line) {
  await page.focus('#command');
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
  await ready(page);
}

// The session's last step, walked from its first part to its last with the
// next button: read(page)'s result for each part.
async function lastStep(page, read) {
  await page.keyboard.press('End');
  await ready(page);
  const count = Number(((await text(page, '#position')).match(/part \d+ of (\d+)$/) || [0, 1])[1]);
  for (let i = 1; i < count; ++i) {
    await page.click('#previous');
    await ready(page);
  }
  const parts = [];
  for (let i = 0; i < count; ++i) {
    parts.push(await read(page));
    if (i + 1 < count) {
      await page.click('#next');
      await ready(page);
    }
  }
  return parts;
}

const fragment = (lines) => '#script=' + encodeURIComponent(lines.join('\n'));

// Fills the session with count random keys by the page's button.
async function randomKeys(page, count) {
  await page.$eval('#random-count', (e, n) => { e.value = String(n); }, count);
  await page.click('#random');
  await ready(page);
}

// The intervals between the frames drawn while the part that button shows
// moves into place, in ms.
async function frameGaps(page, button) {
  const frames = await page.evaluate((selector) => new Promise((resolve) => {
    const times = [];
    const tick = (t) => {
      times.push(t);
      if (document.body.dataset.moving === 'true' || times.length < 3) requestAnimationFrame(tick);
      else resolve(times);
    };
    document.querySelector(selector).click();
    requestAnimationFrame(tick);
  }), button);
  await ready(page);
  return frames.slice(1).map((t, i) => t - frames[i]);
}

async function text(page, selector) {
  return page.$eval(selector, (element) => element.textContent);
}

// A PNG's pixels (8-bit RGB or RGBA, not interlaced, as Chromium writes).
function decodePng(buffer) {
  let at = 8, width = 0, height = 0, type = 0;
  const data = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const kind = buffer.toString('latin1', at + 4, at + 8);
    const chunk = buffer.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      assert.equal(chunk[8], 8);
      type = chunk[9];
    } else if (kind === 'IDAT') {
      data.push(chunk);
    }
    at += 12 + length;
  }
  const bpp = type === 6 ? 4 : 3;
  const stride = width * bpp;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? pixels[y * stride + x - bpp] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? pixels[(y - 1) * stride + x - bpp] : 0;
      let v = raw[y * (stride + 1) + 1 + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, bpp, pixels };
}

// Saves a screenshot named name and checks that it is not blank: many
// colours, and more than a sliver of the page not white.
async function screenshot(page, name) {
  const file = path.join(shots, name + '.png');
  await page.screenshot({ path: file, fullPage: true });
  const { width, height, bpp, pixels } = decodePng(fs.readFileSync(file));
  const colours = new Set();
  let inked = 0;
  for (let i = 0; i < width * height; ++i) {
    const r = pixels[i * bpp], g = pixels[i * bpp + 1], b = pixels[i * bpp + 2];
    colours.add((r << 16) | (g << 8) | b);
    if (r < 240 || g < 240 || b < 240) ++inked;
  }
  assert.ok(colours.size > 8 && inked / (width * height) > 0.01,
            `${file} looks blank: ${colours.size} colours, ${inked} inked pixels`);
  return file;
}

// Only the page's own files (and the wasm as data) were loaded; no error.
function assertQuiet(page) {
  assert.deepEqual(page.requests.filter((url) => !/^(file|data|blob):/.test(url)), []);
  assert.deepEqual(page.problems, []);
}

const explore = process.env.BPTREE_EXPLORE;

// bptree-explore's output (answers and errors in one stream, as a terminal
// shows them) for script, read from standard input.
function cli(script, args = []) {
  assert.ok(explore && fs.existsSync(explore),
            `no bptree-explore at '${explore}': configure the wasm preset with ` +
            '-DDIRINDEX_EXPLORE_PROGRAM=<a native build>/bptree-explore');
  const run = spawnSync('sh', ['-c', '"$0" "$@" 2>&1', explore, ...args],
                        { input: script, encoding: 'utf8' });
  return { out: run.stdout, status: run.status };
}

// The heap figure is the one that differs: wasm32's pointers are 4 bytes.
function withoutHeap(text) {
  return text.replace(/heap bytes \d+/g, 'heap bytes N');
}

module.exports = { launch, open, ready, type, text, lastStep, fragment, randomKeys, frameGaps,
                   screenshot, assertQuiet, cli, withoutHeap, site, shots, execFileSync };
