// The playground in headless Chromium: typing and history, the timeline, the
// transcript against bptree-explore's, the picture against the stats, the
// marks of each kind of step and the path of a find, the share link and the
// downloaded script, every error of the command table, hostile text, a large
// session; and bptree-explore's replay page held to a strict parse.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const b = require('./browser.js');

let browser;
let close;
before(async () => ({ browser, close } = await b.launch()));
after(async () => close());

const fragment = b.fragment;

test('typing runs a line, the history keys walk back and forth, the timeline steps', async () => {
  const page = await b.open(browser);
  assert.equal(await b.text(page, '#position'), 'step 0 of 0');
  await b.type(page, 'insert 10 20 30');
  await b.type(page, 'find 20');
  assert.equal(await b.text(page, '#transcript'), 'inserted 10\ninserted 20\ninserted 30\n20 = 20\n');
  // A step per key stored and per key found, each in its parts.
  assert.equal(await b.text(page, '#position'), 'step 4 of 4, part 2 of 2');
  await page.focus('#command');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#command', (e) => e.value), 'find 20');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.$eval('#command', (e) => e.value), 'insert 10 20 30');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#command', (e) => e.value), 'find 20');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.$eval('#command', (e) => e.value), '');

  await page.click('#first');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 0 of 4');
  assert.match(await b.text(page, '#caption'), /start, order 2/);
  // Next walks parts: the descent, then the key placed.
  await page.click('#next');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 1 of 4, part 1 of 2');
  assert.match(await b.text(page, '#caption'), /^step 1: insert 10: /);
  await page.focus('#first');
  await page.keyboard.press('ArrowRight');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 1 of 4, part 2 of 2');
  assert.match(await b.text(page, '#caption'), /^step 1: 10 is placed/);
  await page.keyboard.press('ArrowRight');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 2 of 4, part 1 of 2');
  await page.keyboard.press('ArrowLeft');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 1 of 4, part 2 of 2');
  // Shift and the buttons of a whole step jump to the step's end.
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.up('Shift');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 2 of 4, part 2 of 2');
  await page.click('#next-step');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 3 of 4, part 2 of 2');
  await page.click('#previous-step');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 2 of 4, part 2 of 2');
  await page.keyboard.press('End');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 4 of 4, part 2 of 2');
  assert.equal(await page.$eval('#next', (e) => e.disabled), true);
  await page.keyboard.press('Home');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 0 of 4');
  assert.equal(await page.$eval('#previous', (e) => e.disabled), true);
  await page.$eval('#slider', (slider) => {
    slider.value = '2';
    slider.dispatchEvent(new Event('input'));
  });
  await b.ready(page);
  assert.match(await b.text(page, '#caption'), /^step 2: 20 is placed/);
  await b.screenshot(page, 'typing');
  b.assertQuiet(page);
  await page.close();
});

test('the order selector shows the tree\'s order, whichever line set it', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3']));
  const order = () => page.$eval('#order', (e) => e.value);
  assert.equal(await order(), '1');
  await b.type(page, 'order 7');  // not in the list: it joins it, in its place
  assert.equal(await order(), '7');
  // What the order means, for the order shown.
  assert.match(await b.text(page, '#order-note'),
               /^Order 7: every node but the root holds 7 to 14 keys, and an inner node up to 15 children/);
  assert.deepEqual(await page.$$eval('#order option', (e) => e.map((o) => Number(o.value)))
                     .then((values) => values.slice(0, 7)), [1, 2, 3, 4, 5, 6, 7]);
  await b.type(page, 'order 0');  // an error changes nothing
  assert.equal(await order(), '7');
  await page.select('#order', '3');
  await b.ready(page);
  assert.match(await b.text(page, '#transcript'), /order 3, empty tree\n$/);
  await b.type(page, 'clear');
  assert.equal(await order(), '3');
  b.assertQuiet(page);
  await page.close();
});

const session = ['# a session', 'insert 5 1 9 3 7 2 8', 'set 3 33', 'find 3 4',
                 'range 2 8', 'delete 1 4', 'print', 'dot', 'stats', 'verify', 'help',
                 'order 3', 'insert 0x10 17 18', 'clear', 'stats'];

test('the transcript is bptree-explore\'s for the same lines but the heap figure', async () => {
  const page = await b.open(browser, fragment(session));
  const cli = b.cli(session.join('\n') + '\n');
  assert.equal(cli.status, 0);
  const shown = await b.text(page, '#transcript');
  assert.equal(b.withoutHeap(shown), b.withoutHeap(cli.out));
  assert.notEqual(shown, cli.out);  // the heap figures do differ
  await b.screenshot(page, 'session');
  b.assertQuiet(page);
  await page.close();
});

test('the picture has a node per tree node and an edge per child', async () => {
  for (const [order, count] of [[1, 10], [2, 60], [3, 300]]) {
    const page = await b.open(browser, fragment([`order ${order}`]));
    await page.$eval('#random-count', (e, n) => { e.value = String(n); }, count);
    await page.click('#random');
    await b.ready(page);
    const stats = await b.text(page, '#stats');
    const [, leaves, inner] = stats.match(/leaves (\d+), inner nodes (\d+)/).map(Number);
    const nodes = await page.$$eval('#tree svg g.node', (e) => e.length);
    const edges = await page.$$eval('#tree svg g.edge', (e) => e.length);
    assert.equal(nodes, leaves + inner, stats);
    assert.equal(edges, nodes - 1, stats);
    assert.match(stats, new RegExp(`entries ${count},`));
    // A random fill runs key by key, a step for each, as its line would.
    assert.match(await b.text(page, '#position'), new RegExp(`^step ${count + 1} of ${count + 1}\\b`));
    assert.match(await b.text(page, '#caption'), new RegExp(`^step ${count + 1}: `));
    await b.screenshot(page, `random-${order}-${count}`);
    console.log(`draw: ${nodes} nodes, ${await page.evaluate(() => document.body.dataset.drawMs)} ms`);
    await page.close();
  }
});

// Each kind of step, the last part of its script's last step (its event),
// and how many nodes the picture marks as changed (the nodes that the part
// created or altered).
const kMarks = [
  { lines: ['order 1', 'insert 1 2 3'], event: 'grow', changed: 3 },
  { lines: ['order 1', 'insert 1 2 3 4'], event: 'leaf-split', changed: 3 },
  { lines: ['order 1', 'insert 1 2 3 4 5'], event: 'grow', changed: 3 },
  { lines: ['insert 1 2 3 4 5', 'delete 1'], event: 'borrow', changed: 3 },
  { lines: ['order 1', 'insert 1 2 3 4 5 6 7', 'delete 7 6'], event: 'merge', changed: 2 },
  { lines: ['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'delete 9 8'], event: 'shrink' },
  { lines: ['insert 1 2', 'set 2 7'], event: 'replace', changed: 1 },
  { lines: ['insert 1 2', 'clear'], event: 'clear', changed: 1 },
  { lines: ['insert 1 2', 'order 3'], event: 'order', changed: 1 },
];

test('each step marks what it changed and names what happened', async () => {
  for (const c of kMarks) {
    const page = await b.open(browser, fragment(c.lines));
    assert.equal(await page.$eval('#tree', (e) => e.dataset.event), c.event, c.lines.join('; '));
    assert.match(await b.text(page, '#caption'), /^step \d+: \S/, c.lines.join('; '));
    const changed = await page.$$eval('#tree svg g.node.changed', (e) => e.length);
    if (c.changed !== undefined) assert.equal(changed, c.changed, c.event);
    assert.ok(changed >= 1, c.event);
    // Told apart without colour: a marked node's border is thicker.
    const widths = await page.$$eval('#tree svg g.node polygon',
        (e) => e.map((p) => [p.closest('g').classList.contains('changed'), getComputedStyle(p).strokeWidth]));
    for (const [marked, width] of widths) assert.equal(parseFloat(width) >= 3, marked, c.event);
    await page.close();
  }
  // The path of a find: one node per level, root to leaf, and no other.
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'find 6']));
  const height = Number((await b.text(page, '#stats')).match(/height (\d+)/)[1]);
  const path = await page.$$eval('#tree svg g.node.path', (e) => e.map((g) => g.querySelector('title').textContent));
  assert.equal(path.length, height);
  // The root comes first in the digraph, named by its id.
  assert.equal(path[0], await page.$eval('#tree svg g.node title', (e) => e.textContent));
  assert.equal(await page.$$eval('#tree svg g.edge.path', (e) => e.length), height - 1);
  const leaf = await page.$$eval('#tree svg g.node.path', (e) => e[e.length - 1].textContent);
  assert.match(leaf, /6/);
  await b.screenshot(page, 'path');
  // The step before, an insertion's end, shows no path: it is the find's.
  await page.click('#previous-step');
  await b.ready(page);
  assert.equal(await page.$$eval('#tree svg g.node.path', (e) => e.length), 0);
  await page.close();
});

test('the link replays the session, and the downloaded script replays in bptree-explore', async () => {
  const page = await b.open(browser);
  for (const line of ['insert 4 8 15 16 23 42', 'bogus', 'delete 15', 'find 16']) await b.type(page, line);
  const transcript = await b.text(page, '#transcript');

  // The download, caught in a folder of its own.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'download-'));
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  await page.click('#download');
  const file = path.join(folder, 'session.explore');
  for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  const script = fs.readFileSync(file, 'utf8');
  assert.equal(script, await page.evaluate(() => window.playground.downloadText()));

  await page.click('#copy-link');
  const link = await page.evaluate(() => window.location.href);
  assert.equal(link, await page.evaluate(() => window.playground.link()));
  const again = await browser.newPage();
  await again.goto(link);
  await b.ready(again);
  assert.equal(await b.text(again, '#transcript'), transcript);
  assert.equal(await b.text(again, '#position'), await b.text(page, '#position'));
  await b.screenshot(again, 'link');

  const cli = b.cli(script);
  assert.equal(cli.status, 0, cli.out);
  // The failed line is a comment there: the same answers, no error.
  assert.equal(b.withoutHeap(cli.out), transcript.replace(/^<page>:.*\n/m, ''));
  fs.rmSync(folder, { recursive: true });
  await again.close();
  await page.close();
});

// Every error of the command table, as the first line of a session.
const kErrors = ['bogus', 'insert', 'set 1', 'set 1 2 3', 'delete', 'find', 'range 1',
                 'print x', 'dot x', 'stats x', 'verify x', 'help x', 'quit x', 'clear x',
                 'order', 'order 0', 'order 99999999', 'order x', 'insert 1 x',
                 'insert 18446744073709551616', 'insert 0x', 'insert -1', 'load', 'save a b'];

test('every error reads as bptree-explore\'s and changes nothing', async () => {
  const page = await b.open(browser, fragment(['insert 1 2 3']));
  const position = await b.text(page, '#position');
  let line = 1;
  for (const error of kErrors) {
    const before = await b.text(page, '#transcript');
    await b.type(page, error);
    ++line;
    const added = (await b.text(page, '#transcript')).slice(before.length);
    const cli = b.cli(error + '\n');
    assert.equal(cli.status, 1, error);
    assert.equal(added, cli.out.replace('<stdin>:1:', `<page>:${line}:`), error);
    assert.equal(await b.text(page, '#position'), position, error);
  }
  // Files are the page's buttons: load and save are refused as text.
  for (const [error, name] of [['load f', 'load'], ['save f', 'save']]) {
    const before = await b.text(page, '#transcript');
    await b.type(page, error);
    ++line;
    assert.equal((await b.text(page, '#transcript')).slice(before.length),
                 `<page>:${line}: '${name}' is not available here\n`);
  }
  await b.screenshot(page, 'errors');
  b.assertQuiet(page);
  await page.close();
});

test('a malformed fragment is reported and ignored, and markup stays text', async () => {
  const page = await b.open(browser, '#script=insert%201%E0%A4%A');
  assert.match(await b.text(page, '#transcript'), /^<page>: fragment ignored: URI malformed\n$/);
  assert.equal(await b.text(page, '#position'), 'step 0 of 0');
  const hostile = '<img src=x onerror="document.title=\'ran\'">';
  await b.type(page, hostile);
  assert.ok((await b.text(page, '#transcript')).includes(`unknown command '<img'`));
  const fromLink = await browser.newPage();
  await fromLink.goto(page.url().split('#')[0] + fragment([`insert 1 ${hostile}`, hostile]));
  await b.ready(fromLink);
  for (const shown of [page, fromLink]) {
    assert.equal(await shown.$$eval('img', (e) => e.length), 0);
    assert.notEqual(await shown.title(), 'ran');
    assert.ok((await b.text(shown, '#lines')).includes(hostile));
  }
  await b.screenshot(fromLink, 'hostile');
  await fromLink.close();
  await page.close();
});

test('10^5 insertions run as an opened script, key by key, shown through the focus view', async () => {
  const page = await b.open(browser);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'script-'));
  const file = path.join(folder, 'large.explore');
  const keys = Array.from({ length: 100000 }, (_, i) => ((i * 7919) % 100000) + 1);
  fs.writeFileSync(file, keys.map((k) => `insert ${k}`).join('\n') + '\nstats\n');
  const started = Date.now();
  const input = await page.$('#open');
  await input.uploadFile(file);
  await page.waitForFunction(() => /^step 100000 of 100000\b/.test(
                                     document.getElementById('position').textContent) &&
                                   document.body.dataset.ready === 'true', { timeout: 120_000 });
  console.log(`draw: 10^5 insertions opened and shown in ${Date.now() - started} ms`);
  assert.match(await b.text(page, '#message'), /^Opened large.explore: 100001 lines, 100000 steps\./);
  assert.match(await b.text(page, '#caption'), /^step 100000: \d+ is placed in leaf /);
  // Far past the most that Graphviz lays out whole: the path to the leaf
  // placed in, its siblings, and the rest folded.
  assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'focus');
  assert.ok(await page.$$eval('#tree svg g.node.folded', (e) => e.length) > 0);
  assert.ok(await page.$$eval('#tree svg g.node', (e) => e.length) < 100);
  assert.match(await b.text(page, '#stats'), /entries 100000,/);
  // The page still answers.
  await b.type(page, 'find 77');
  assert.ok((await b.text(page, '#transcript')).endsWith('77 = 77\n'));
  await b.screenshot(page, 'large');
  fs.rmSync(folder, { recursive: true });
  await page.close();
});

// Keys at order 1 for trees of about 10, 100, 1,000 and 2,000 nodes, the
// most that is drawn.
test('drawing a step takes (figures, not assertions)', async () => {
  for (const count of [10, 100, 1000, 1700]) {
    const page = await b.open(browser, fragment(['order 1']));
    await page.$eval('#random-count', (e, n) => { e.value = String(n); }, count);
    await page.click('#random');
    await b.ready(page);
    const nodes = await page.evaluate(() => document.body.dataset.nodes);
    // Draw the last step again, warm.
    await page.click('#previous');
    await b.ready(page);
    await page.click('#next');
    await b.ready(page);
    console.log(`draw: ${nodes} nodes, ${await page.$eval('#tree', (e) => e.dataset.view)} view: ${await page.evaluate(() => document.body.dataset.drawMs)} ms`);
    await page.close();
  }
});

// The page's elements, each closed where it must be: a start tag of an
// element that is not void ends before its parent does.
function strictParse(html) {
  const kVoid = new Set(['meta', 'input', 'br', 'link', 'img', 'hr']);
  const open = [];
  // Script and style bodies are text; comments and the doctype are skipped.
  const text = html.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, '<$1></$1>')
                   .replace(/<!--[\s\S]*?-->/g, '').replace(/<!DOCTYPE[^>]*>/i, '')
                   .replace(/<\?xml[^>]*\?>/g, '');
  const tag = /<(\/?)([a-zA-Z][\w:-]*)([^>]*?)(\/?)>/g;
  for (let match; (match = tag.exec(text)) !== null;) {
    const [, closing, name, , selfClosing] = match;
    const lower = name.toLowerCase();
    if (closing) {
      const top = open.pop();
      assert.equal(top, lower, `</${name}> closes <${top}> at ${match.index}`);
    } else if (!selfClosing && !kVoid.has(lower)) {
      open.push(lower);
    }
  }
  assert.deepEqual(open, [], 'elements left open');
  assert.equal(text.replace(tag, '').includes('<'), false, 'a stray <');
}

test('bptree-explore\'s replay page parses strictly, steps in Chromium and marks its steps', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'replay-'));
  const file = path.join(folder, 'page.html');
  const run = b.cli('insert 10 20 30 40\nfind 10\ninsert 50 <60>\ndelete 10', ['--html', file]);
  assert.equal(run.status, 1);  // the <60> stops the batch, after its steps
  const html = fs.readFileSync(file, 'utf8');
  strictParse(html);
  assert.equal((html.match(/<figure/g) || []).length, (html.match(/<\/figure>/g) || []).length);
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  // The replay page has no message line of its own: wait for it alone.
  const ready = () => page.waitForFunction(() => document.body.dataset.ready === 'true');
  await page.goto('file://' + file);
  await ready();
  // A figure per part: the start, four insertions and the find of two
  // parts each, and the step that says the batch stopped.
  assert.equal(await page.$$eval('figure.step', (e) => e.length), 12);
  assert.equal(await b.text(page, '#position'), 'step 0 of 6');
  await page.keyboard.press('End');
  await ready();
  assert.equal(await b.text(page, '#position'), 'step 6 of 6');
  const shown = 'figure.step:not([hidden])';
  assert.equal(await page.$eval(shown, (e) => e.dataset.event), 'error');
  assert.match(await b.text(page, `${shown} .caption`),
               /^step 6: the batch stopped at an error: <stdin>:3: '<60>' is not a number/);
  // Told apart without colour: the find's path is dashed, its hit in bold;
  // a changed node's border is thick and solid.
  const style = (selector) => page.$eval(selector, (p) => {
    const computed = getComputedStyle(p);
    return [parseFloat(computed.strokeWidth), computed.strokeDasharray];
  });
  await page.keyboard.press('ArrowLeft');
  await ready();
  assert.equal(await b.text(page, '#position'), 'step 5 of 6, part 2 of 2');
  assert.match(await b.text(page, `${shown} .caption`), /^step 5, part 2 of 2: find 10: leaf \[10 20 30 40\] holds 10/);
  assert.deepEqual(await style(`${shown} g.node.path.hit path`), [2, '6px, 3px']);
  assert.equal(await page.$eval(`${shown} g.node.hit text`, (t) => getComputedStyle(t).fontWeight), '700');
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.up('Shift');
  await ready();
  assert.equal(await b.text(page, '#position'), 'step 4 of 6, part 2 of 2');
  await page.click('#previous-step');
  await ready();
  assert.equal(await b.text(page, '#position'), 'step 3 of 6, part 2 of 2');
  await page.click('#next-step');
  await ready();
  const [width, dashes] = await style(`${shown} g.node.changed polygon`);
  assert.ok(width >= 3 && dashes === 'none', `${width} ${dashes}`);
  assert.equal(await page.$$eval(`${shown} g.node.path`, (e) => e.length), 0);
  // Its pictures zoom and fit in their view, as the playground's do.
  const boxes = () => page.$eval(shown, (figure) => [figure.querySelector('.view'), figure.querySelector('svg')]
    .map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
  const [, natural] = await boxes();
  await page.click('#zoom-in');
  const [, zoomed] = await boxes();
  assert.ok(Math.abs((zoomed[2] - zoomed[0]) / (natural[2] - natural[0]) - 1.25) < 0.01);
  await page.click('#fit');
  const [frame, fitted] = await boxes();
  assert.ok(fitted[0] >= frame[0] - 1 && fitted[2] <= frame[2] + 1 && fitted[1] >= frame[1] - 1 &&
            fitted[3] <= frame[3] + 1, `${fitted} in ${frame}`);
  await b.screenshot(page, 'replay-page');
  assert.deepEqual(problems, []);
  await page.close();
  fs.rmSync(folder, { recursive: true });
});

// The boxes of the keys drawn, in CSS pixels as the page shows them.
const keyBoxes = (page) => page.$$eval('#tree svg g.node text', (texts) =>
  texts.filter((t) => t.textContent.trim() !== '').map((t) => {
    const box = t.getBoundingClientRect();
    return { height: box.height, left: box.left, right: box.right, top: box.top, bottom: box.bottom };
  }));
const pictureBox = (page) => page.$eval('#tree svg', (svg) => {
  const box = svg.getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
});
const viewBox = (page) => page.$eval('#tree', (view) => {
  const box = view.getBoundingClientRect();
  return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
});

test('every tree is readable: keys 12 px high or more, a view that pans, zooms and fits', async () => {
  for (const count of [100, 1000]) {
    const page = await b.open(browser, fragment(['order 2']));
    await page.$eval('#random-count', (e, n) => { e.value = String(n); }, count);
    await page.click('#random');
    await b.ready(page);
    // A large tree opens in the focus view (its own test's); here it is
    // seen whole.
    if (count === 1000) {
      assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'focus');
      await page.click('#whole');
      await b.ready(page);
    }
    assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'whole');
    const keys = await keyBoxes(page);
    assert.ok(keys.length >= count, `${keys.length} keys drawn of ${count}`);
    const shortest = Math.min(...keys.map((k) => k.height));
    assert.ok(shortest >= 12, `keys ${shortest} px high at ${count} keys`);
    const frame = await viewBox(page);
    // The view follows the part: the node it changed is in view.
    const changed = await page.$eval('#tree svg g.node.changed', (g) => {
      const box = g.getBoundingClientRect();
      return { left: box.left, right: box.right, top: box.top, bottom: box.bottom };
    });
    assert.ok(changed.left >= frame.left - 1 && changed.right <= frame.right + 1 &&
              changed.top >= frame.top - 1 && changed.bottom <= frame.bottom + 1,
              `the changed node ${JSON.stringify(changed)} outside the view ${JSON.stringify(frame)}`);
    if (count === 1000) {
      const picture = await pictureBox(page);
      assert.ok(picture.right - picture.left > frame.right - frame.left,
                'a tree of 1,000 keys is wider than its view at the default zoom');
      await b.screenshot(page, 'keys-1000-default');
    }

    // A drag moves the picture by as much as the pointer.
    const before = await pictureBox(page);
    const x = (frame.left + frame.right) / 2, y = (frame.top + frame.bottom) / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 150, y - 40, { steps: 5 });
    await page.mouse.up();
    const dragged = await pictureBox(page);
    assert.ok(Math.abs(dragged.left - before.left + 150) < 2 && Math.abs(dragged.top - before.top + 40) < 2,
              `dragged from ${JSON.stringify(before)} to ${JSON.stringify(dragged)}`);
    // The arrow keys pan while the view has focus, and step nothing.
    const position = await b.text(page, '#position');
    await page.focus('#tree');
    await page.keyboard.press('ArrowRight');
    assert.ok((await pictureBox(page)).left < dragged.left - 10);
    assert.equal(await b.text(page, '#position'), position);

    // Fit shows the whole tree inside the view; the zoom buttons scale it.
    await page.click('#fit');
    const fitted = await pictureBox(page);
    assert.ok(fitted.left >= frame.left - 1 && fitted.right <= frame.right + 1 &&
              fitted.top >= frame.top - 1 && fitted.bottom <= frame.bottom + 1,
              `fit: ${JSON.stringify(fitted)} in ${JSON.stringify(frame)}`);
    if (count === 1000) await b.screenshot(page, 'keys-1000-fit');
    const width = fitted.right - fitted.left;
    await page.click('#zoom-in');
    const zoomed = await pictureBox(page);
    assert.ok(Math.abs((zoomed.right - zoomed.left) / width - 1.25) < 0.01);
    // Ctrl with the wheel zooms too; the wheel alone leaves the zoom be.
    await page.mouse.move(x, y);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: 200 });
    await page.keyboard.up('Control');
    const wheeled = await pictureBox(page);
    assert.ok(wheeled.right - wheeled.left < (zoomed.right - zoomed.left) * 0.9);
    await page.click('#zoom-reset');
    assert.equal(await page.$eval('#tree', (e) => e.dataset.zoom), '1.000');
    b.assertQuiet(page);
    await page.close();
  }
});

test('the address follows the session and the part shown, and a reload restores both', async () => {
  const page = await b.open(browser);
  await b.type(page, 'order 1');
  await b.type(page, 'insert 1 2 3 4 5');
  const address = () => page.evaluate(() => decodeURIComponent(window.location.hash));
  assert.match(await address(), /^#script=order 1\ninsert 1 2 3 4 5&step=6&part=\d+$/);
  await b.type(page, 'bogus');  // an error's line is kept too: the transcript shows it
  assert.match(await address(), /\nbogus&step=6&/);
  await page.click('#first');
  await b.ready(page);
  await page.click('#next');
  await b.ready(page);
  await page.click('#next');
  await b.ready(page);
  const position = await b.text(page, '#position');
  const caption = await b.text(page, '#caption');
  const [, step, part] = position.match(/^step (\d+) of \d+(?:, part (\d+) of \d+)?$/);
  assert.match(await address(), new RegExp(`&step=${step}&part=${part || 1}$`));
  const transcript = await b.text(page, '#transcript');
  await page.reload({ waitUntil: 'load' });
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), position);
  assert.equal(await b.text(page, '#caption'), caption);
  assert.equal(await b.text(page, '#transcript'), transcript);
  // A line typed at an earlier step runs on the newest tree, and the view
  // jumps there.
  await b.type(page, 'insert 6');
  assert.match(await b.text(page, '#position'), /^step 7 of 7/);
  assert.match(await b.text(page, '#stats'), /entries 6,/);
  assert.match(await address(), /\ninsert 6&step=7&/);
  // Back, after a demo, brings the session before it back.
  await page.click('[data-demo="merge"]');
  await b.ready(page);
  assert.match(await b.text(page, '#transcript'), /^order 1, empty tree\ninserted 1\n/);
  assert.match(await address(), /delete 7 6/);
  await page.goBack();
  await b.ready(page);
  assert.match(await address(), /\ninsert 6&step=7&/);
  assert.match(await b.text(page, '#stats'), /entries 6,/);
  b.assertQuiet(page);
  await page.close();
});

test('an opened script replays key by key, like a link, and stale messages clear', async () => {
  const page = await b.open(browser);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'open-'));
  const file = path.join(folder, 'small.explore');
  const lines = ['order 1', 'insert 1 2 3', 'delete 2', 'find 3'];
  fs.writeFileSync(file, lines.join('\n') + '\n');
  await (await page.$('#open')).uploadFile(file);
  await page.waitForFunction(() => /^Opened/.test(document.getElementById('message').textContent) &&
                                   document.body.dataset.ready === 'true');
  const link = await b.open(browser, fragment(lines));
  // The same steps as the link's, in the same order.
  const captions = async (shown) => {
    const all = [];
    await shown.bringToFront();  // a page behind another draws no frames
    await shown.click('#first');
    await b.ready(shown);
    for (;;) {
      all.push(await b.text(shown, '#position') + ' ' + await b.text(shown, '#caption'));
      if (await shown.$eval('#next', (e) => e.disabled)) return all;
      await shown.click('#next');
      await b.ready(shown);
    }
  };
  const opened = await captions(page);
  assert.deepEqual(opened, await captions(link));
  // A step for the order, one per key stored or removed (and per key found).
  const steps = new Set(opened.map((c) => c.match(/^step (\d+)/)[1]));
  assert.ok(steps.size >= 6, opened.join('\n'));
  assert.equal(await b.text(page, '#transcript'), await b.text(link, '#transcript'));
  await page.bringToFront();
  // The message of the open goes with the next line.
  await b.type(page, 'stats');
  assert.equal(await b.text(page, '#message'), '');
  fs.rmSync(folder, { recursive: true });
  await link.close();
  await page.close();
});

test('a draw that fails is reported, and the next part still draws', async () => {
  const page = await b.open(browser, fragment(['insert 1 2 3']));
  // The next picture's insertion throws, once.
  await page.evaluate(() => {
    const tree = document.getElementById('tree');
    const replace = tree.replaceChildren;
    tree.replaceChildren = function () {
      tree.replaceChildren = replace;
      throw new Error('planted fault');
    };
  });
  await page.click('#previous');
  await page.waitForFunction(() => document.body.dataset.ready !== 'false');
  assert.equal(await page.evaluate(() => document.body.dataset.ready), 'error');
  assert.match(await b.text(page, '#draw-error'), /could not be drawn: planted fault/);
  await page.click('#previous');
  await b.ready(page);
  assert.equal(await b.text(page, '#draw-error'), '');
  assert.equal(await page.$$eval('#tree svg', (e) => e.length), 1);
  await page.close();
});

test('at 375 px wide the tree comes before the transcript, and error lines wrap', async () => {
  const page = await b.open(browser, fragment(['insert 1 2 3 4 5 6 7 8',
                                               'insert 1 ' + 'x'.repeat(300)]));
  await page.setViewport({ width: 375, height: 800 });
  await b.ready(page);
  const top = (selector) => page.$eval(selector, (e) => e.getBoundingClientRect().top);
  assert.ok(await top('#tree') < await top('#transcript'));
  assert.ok(await top('#command') < await top('#tree'));
  // Nothing is wider than the screen: the long error line wraps.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 375);
  const transcript = await page.$eval('#transcript', (e) => [e.scrollWidth, e.clientWidth]);
  assert.ok(transcript[0] <= transcript[1], `transcript ${transcript}`);
  await b.screenshot(page, 'narrow-375');
  await page.close();
});

test('the caption is a live region, the picture and its marks have names, the slider speaks', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4 5', 'find 4']));
  assert.equal(await page.$eval('#caption', (e) => e.getAttribute('aria-live')), 'polite');
  const slider = await page.$eval('#slider', (e) => e.getAttribute('aria-valuetext'));
  assert.match(slider, /^step \d+ of \d+$/);
  assert.equal(slider, (await b.text(page, '#position')).split(',')[0]);
  const named = await page.$eval('#tree svg', (svg) => ({
    role: svg.getAttribute('role'),
    graph: svg.querySelector('g.graph > title').textContent,
    title: document.getElementById(svg.getAttribute('aria-labelledby')).textContent,
    desc: document.getElementById(svg.getAttribute('aria-describedby')).textContent,
  }));
  // A group whose parts a screen reader reads, not an image.
  assert.equal(named.role, 'group');
  assert.match(named.title, /^B\+ tree, step \d+, part \d+ of \d+: found$/);
  assert.equal(named.graph, named.title);  // never Graphviz's "bptree"
  assert.ok(named.desc.length > 0);
  // Each node's name carries its keys and its marks in words.
  const labels = await page.$$eval('#tree svg g.node', (e) => e.map((g) => [g.getAttribute('class'), g.getAttribute('aria-label')]));
  for (const [classes, label] of labels) {
    assert.match(label, /^node /);
    for (const [mark, words] of [['changed', 'changed'], ['path', 'on the path'], ['hit', 'hit']]) {
      assert.equal(classes.split(' ').includes(mark), label.includes(words), `${classes}: ${label}`);
    }
  }
  // As Chromium's accessibility tree has them: the picture named and
  // described, each node an image named with its keys and marks.
  const tree = await page.accessibility.snapshot({ root: await page.$('#tree svg'), interestingOnly: false });
  assert.equal(tree.name, named.title);
  assert.match(tree.description, /path: root \[3\], inner node \[4\], leaf \[4 5\]; hit: leaf \[4 5\]/);
  const images = [];
  const walk = (node) => {
    if (node.role === 'image') images.push(node.name);
    (node.children || []).forEach(walk);
  };
  walk(tree);
  // The found key is named as well as marked.
  assert.deepEqual(images.filter((name) => name.includes(':')),
                   ['node 3: on the path', 'node 4: on the path', 'node 4 5: on the path, hit, 4 found']);
  // The arrow keys step the timeline, except in the command box; Escape leaves it.
  await page.focus('#command');
  await page.keyboard.press('ArrowLeft');
  const position = await b.text(page, '#position');
  await page.keyboard.press('Escape');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'command');
  await page.keyboard.press('ArrowLeft');
  await b.ready(page);
  assert.notEqual(await b.text(page, '#position'), position);
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.up('Shift');
  await b.ready(page);
  b.assertQuiet(page);
  await page.close();
});

// The parts of a session's last step, walked from its first with next: each
// part's data-event, caption, and how many nodes it marks changed, path and
// hit, and how many edges path.
function lastStepParts(page) {
  return b.lastStep(page, (shown) => shown.evaluate(() => {
    const tree = document.getElementById('tree');
    const marked = (selector) => tree.querySelectorAll(selector).length;
    return {
      position: document.getElementById('position').textContent,
      event: tree.dataset.event,
      caption: document.getElementById('caption').textContent,
      answer: document.getElementById('answer').textContent,
      visited: document.getElementById('visited').textContent,
      marks: [marked('svg g.node.changed'), marked('svg g.node.path'), marked('svg g.node.hit'),
              marked('svg g.edge.path')],
    };
  }));
}

// Per session, its last step's parts: [event, caption pattern, [changed,
// path nodes, hit, path edges]]. Order 1 makes three levels of five keys.
const kParts = [
  { name: 'a three-level split', lines: ['order 1', 'insert 1 2 3 4 5'], parts: [
    ['descend', /^step 6: insert 5: in the root \[2 3\], 3 ≤ 5: child 2; reach leaf \[3 4\]$/, [0, 2, 0, 1]],
    ['place', /5 goes into leaf \[3 4 5\]: 3 keys, more than 2 × 1$/, [1, 0, 0, 0]],
    ['leaf-split', /leaf \[3 4 5\] holds 3 keys, more than 2 × 1: leaf split; \[3\] stays, \[4 5\] moves .* 4 is copied up into the root \[2 3 4\]$/, [3, 0, 0, 0]],
    // The two halves, and the root that the growth makes, holding 3.
    ['inner-split', /inner node \[2 3 4\] .* inner split into \[2\] and \[4\]; 3 moves up/, [3, 0, 0, 0]],
    ['grow', /a new root \[3\] over \[2\] and \[4\]; height 3$/, [3, 0, 0, 0]],
  ] },
  { name: 'a borrow from the right sibling', lines: ['insert 10 20 30 40 50', 'delete 10'], parts: [
    ['descend', /delete 10: in the root \[30\], 10 < 30: child 0; reach leaf \[10 20\]$/, [0, 2, 0, 1]],
    ['remove', /10 leaves leaf \[20\]: 1 key, fewer than 2$/, [1, 0, 0, 0]],
    ['borrow', /borrows 30 from its right sibling, now \[40 50\], and becomes \[20 30\]; in the root \[40\], separator 30 becomes 40$/, [3, 0, 0, 0]],
  ] },
  { name: 'a borrow from the left sibling', lines: ['insert 10 20 30 40 50 15', 'delete 40 50'], parts: [
    ['descend', /delete 50: .* reach leaf \[30 50\]$/, [0, 2, 0, 1]],
    ['remove', /50 leaves leaf \[30\]: 1 key, fewer than 2$/, [1, 0, 0, 0]],
    ['borrow', /borrows 20 from its left sibling, now \[10 15\], and becomes \[20 30\]; in the root \[20\], separator 30 becomes 20$/, [3, 0, 0, 0]],
  ] },
  { name: 'a merge at two levels and a shrink', lines: ['order 1', 'insert 1 2 3 4 5', 'delete 5 4'], parts: [
    ['descend', /delete 4: in the root \[3\], 3 ≤ 4: child 1$/, [0, 2, 0, 1]],
    ['descend', /delete 4: in inner node \[4\], .* reach leaf \[4\]$/, [0, 3, 0, 2]],
    ['remove', /4 leaves leaf \[\]: 0 keys, fewer than 1$/, [1, 0, 0, 0]],
    ['merge', /^step 8: leaf \[\] .* merge into \[3\]; separator 4 leaves the parent/, [2, 0, 0, 0]],
    ['merge', /^step 8: inner node \[\] .* merge into \[2 3\]; separator 3 comes down from the root/, [2, 0, 0, 0]],
    ['shrink', /the root is now \[2 3\], height 2$/, [1, 0, 0, 0]],
  ] },
  { name: 'a find that hits', lines: ['order 1', 'insert 1 2 3 4 5', 'find 4'], answer: ['find 4: 4', 3], parts: [
    ['descend', /find 4: in the root \[3\], 3 ≤ 4: child 1$/, [0, 2, 0, 1]],
    ['descend', /find 4: .* reach leaf \[4 5\]$/, [0, 3, 0, 2]],
    ['found', /find 4: leaf \[4 5\] holds 4, value 4$/, [0, 3, 1, 2]],
  ] },
  { name: 'a find that misses', lines: ['order 1', 'insert 1 2 3 4 5', 'find 6'], answer: ['find 6: not stored', 3], parts: [
    ['descend', /find 6: in the root \[3\], 3 ≤ 6: child 1$/, [0, 2, 0, 1]],
    ['descend', /find 6: .* reach leaf \[4 5\]$/, [0, 3, 0, 2]],
    ['not-found', /leaf \[4 5\] has no 6/, [0, 3, 0, 2]],
  ] },
  { name: 'a range over three leaves', lines: ['order 1', 'insert 1 2 3 4 5', 'range 2 4'], answer: ['range 2 4: 3 entries'], parts: [
    ['descend', /range 2 4: in the root \[3\], 2 < 3: child 0$/, [0, 2, 0, 1]],
    ['descend', /range 2 4: .* reach leaf \[2\]$/, [0, 3, 0, 2]],
    ['range', /reads leaf \[2\]: \[2\] in range$/, [0, 3, 1, 2]],
    // Every leaf read that held a key in range stays marked.
    ['range', /reads leaf \[3\]: \[3\] in range$/, [0, 3, 2, 2]],
    ['range', /reads leaf \[4 5\]: \[4\] in range; 5 > 4 ends the walk$/, [0, 3, 3, 2]],
  ] },
];

test('each key step is shown as the parts the index went through, each with its reason and marks', async () => {
  for (const c of kParts) {
    const page = await b.open(browser, fragment(c.lines));
    const parts = await lastStepParts(page);
    const shown = parts.map((p) => `${p.position} [${p.event}] ${p.caption} ${p.marks}`).join('\n');
    assert.equal(parts.length, c.parts.length, `${c.name}:\n${shown}`);
    c.parts.forEach(([event, caption, marks], i) => {
      const part = parts[i];
      assert.match(part.position, new RegExp(`, part ${i + 1} of ${c.parts.length}$`), c.name);
      assert.equal(part.event, event, `${c.name}, part ${i + 1}:\n${shown}`);
      assert.match(part.caption, caption, `${c.name}, part ${i + 1}`);
      assert.deepEqual(part.marks, marks, `${c.name}, part ${i + 1} [${event}]: changed, path, hit, path edges`);
      if (c.answer) {
        // The answer shows once the search reaches it: a find's at its leaf,
        // a range's at the end of its walk.
        const reached = event !== 'descend' && (event !== 'range' || i + 1 === c.parts.length);
        assert.equal(part.answer, reached ? c.answer[0] : '', c.name);
        assert.match(part.visited, /^nodes visited: \d+$/, c.name);
      } else {
        assert.equal(part.answer + part.visited, '', c.name);
      }
    });
    if (c.answer && c.answer[1]) assert.equal(parts[parts.length - 1].visited, `nodes visited: ${c.answer[1]}`);
    await page.close();
  }
});

test('marks differ in shape, and a path stays marked however its part is reached', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4 5', 'find 4', 'insert 6']));
  // Back from the newest step to the find's last part, by a whole step.
  await page.keyboard.down('Shift');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.up('Shift');
  await b.ready(page);
  assert.equal(await page.$eval('#tree', (e) => e.dataset.event), 'found');
  const style = (selector, property) => page.$eval(selector, (e, p) => getComputedStyle(e)[p], property);
  assert.equal(await page.$$eval('#tree svg g.node.path', (e) => e.length), 3);
  assert.notEqual(await style('#tree svg g.node.path polygon', 'strokeDasharray'), 'none');
  assert.notEqual(await style('#tree svg g.edge.path path', 'strokeDasharray'), 'none');
  assert.equal(await style('#tree svg g.node.hit text', 'fontWeight'), '700');
  // From the slider too, and from the fragment on reload.
  await page.$eval('#slider', (slider) => {
    slider.value = '7';
    slider.dispatchEvent(new Event('input'));
  });
  await b.ready(page);
  assert.equal(await page.$$eval('#tree svg g.node.path', (e) => e.length), 3);
  await page.reload({ waitUntil: 'load' });
  await b.ready(page);
  assert.equal(await page.$eval('#tree', (e) => e.dataset.event), 'found');
  assert.equal(await page.$$eval('#tree svg g.node.path', (e) => e.length), 3);
  // A changed node's border is thick and solid.
  await page.keyboard.press('End');
  await b.ready(page);
  const changed = await page.$eval('#tree svg g.node.changed polygon', (p) => getComputedStyle(p).strokeWidth);
  assert.ok(parseFloat(changed) >= 3, changed);
  await page.close();
});

test('each demo is one click away and shows what it is named for', async () => {
  // The kinds of part each demo must show somewhere in its steps.
  const kDemoEvents = {
    split: ['leaf-split'], growth: ['leaf-split', 'inner-split', 'grow'],
    borrow: ['borrow'], merge: ['merge'], shrink: ['merge', 'shrink'],
    search: ['found', 'not-found', 'range'],
  };
  const page = await b.open(browser);
  for (const [demo, events] of Object.entries(kDemoEvents)) {
    await page.click(`[data-demo="${demo}"]`);
    await b.ready(page);
    assert.match(await page.evaluate(() => window.location.hash), /^#script=/, demo);
    const seen = new Set();
    const borrows = [];
    await page.click('#first');
    await b.ready(page);
    while (!(await page.$eval('#next', (e) => e.disabled))) {
      await page.click('#next');
      await b.ready(page);
      const event = await page.$eval('#tree', (e) => e.dataset.event);
      seen.add(event);
      if (event === 'borrow') borrows.push(await b.text(page, '#caption'));
    }
    for (const event of events) assert.ok(seen.has(event), `${demo}: no ${event} in ${[...seen]}`);
    if (demo === 'borrow') {
      assert.ok(borrows.some((c) => /from its left sibling/.test(c)) &&
                borrows.some((c) => /from its right sibling/.test(c)), borrows.join('\n'));
    }
  }
  b.assertQuiet(page);
  await page.close();
});

test('a pinch on the tree zooms it by the fingers\' spread', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4 5 6 7 8 9']));
  await page.setViewport({ width: 1200, height: 900, hasTouch: true });
  await b.ready(page);
  const width = () => page.$eval('#tree svg', (svg) => svg.getBoundingClientRect().width);
  const before = await width();
  const [x, y] = await page.$eval('#tree', (view) => {
    const box = view.getBoundingClientRect();
    return [box.left + box.width / 2, box.top + box.height / 2];
  });
  const cdp = await page.target().createCDPSession();
  const touch = (type, spread) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: type === 'touchEnd' ? [] : [{ x: x - spread, y, id: 1 }, { x: x + spread, y, id: 2 }],
  });
  await touch('touchStart', 50);
  for (const spread of [60, 80, 100]) await touch('touchMove', spread);
  await touch('touchEnd');
  assert.ok(Math.abs(await width() / before - 2) < 0.05, `${before} -> ${await width()}`);
  await page.close();
});

test('a shortened leaf keeps its node name, so its key marks and its motion find it', async () => {
  const keys = Array.from({ length: 17 }, (_, i) => i + 1);
  const page = await b.open(browser, fragment(['order 10', 'insert ' + keys.join(' '), 'find 5']));
  assert.equal(await page.$eval('#tree', (e) => e.dataset.event), 'found');
  // The motion matches nodes by name: every node's is still n<ID>.
  const names = await page.$eval('#tree svg', (svg) => Object.keys(TreeMotion.capture(svg).nodes));
  assert.ok(names.length > 0 && names.every((n) => /^n\d+$/.test(n)), names.join(' | '));
  // The found key's mark reaches the shortened leaf's name.
  assert.match(await page.$eval('#tree svg g.node.shortened', (g) => g.getAttribute('aria-label')),
               /^leaf of 17 keys: 1 2 .* 17.*, 5 found$/);
  b.assertQuiet(page);
  await page.close();
});

test('a leaf too wide to read whole is shortened, its keys shown on focus', async () => {
  const page = await b.open(browser, fragment(['order 32', 'insert ' +
      Array.from({ length: 200 }, (_, i) => 200 - i).join(' ')]));
  const leaves = await page.$$eval('#tree svg g.node.shortened', (e) => e.map((g) => g.querySelector('text').textContent));
  // The box holds its text.
  const fits = await page.$$eval('#tree svg g.node.shortened', (e) => e.map((g) =>
    g.querySelector('text').getBoundingClientRect().width <= g.querySelector('polygon').getBoundingClientRect().width));
  assert.ok(fits.every(Boolean), String(fits));
  assert.ok(leaves.length >= 2, leaves.join('\n'));
  let total = 0;
  for (const leaf of leaves) {
    const [, first, last, count] = leaf.match(/^(\d+) … (\d+), (\d+) keys$/);
    assert.ok(Number(first) < Number(last), leaf);
    total += Number(count);
  }
  assert.match(await b.text(page, '#stats'), new RegExp(`entries ${total},`));
  // Focus shows the leaf's keys whole, and its name carries them.
  await page.$eval('#tree svg g.node.shortened', (g) => g.focus());
  const keys = await b.text(page, '#node-keys');
  const [, count, list] = keys.match(/^leaf of (\d+) keys: ([\d ]+)$/);
  assert.equal(list.split(' ').length, Number(count));
  assert.match(await page.$eval('#tree svg g.node.shortened', (g) => g.getAttribute('aria-label')),
               new RegExp(`^leaf of ${count} keys: ${list}`));
  b.assertQuiet(page);
  await page.close();
});
