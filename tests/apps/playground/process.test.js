// The playground shows the process: parts that move into place (a frame
// caught mid-move), the player and its keys, commands and demos that start
// at their first part, the pseudocode line of each kind of part, the predict
// mode, errors beside the command box, the phone's one screen, and axe-core
// over the page.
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
const position = (page) => b.text(page, '#position');
const event = (page) => page.$eval('#tree', (e) => e.dataset.event);

// Where each key of the picture stands in the view, by node name and key.
const keysAt = (page) => page.$$eval('#tree svg g.node', (groups) => {
  const at = {};
  const view = document.getElementById('tree').getBoundingClientRect();
  for (const g of groups) {
    const name = g.querySelector('title').textContent;
    for (const t of g.querySelectorAll('text')) {
      if (t.textContent.trim() === '') continue;
      const r = t.getBoundingClientRect();
      at[name + ' ' + t.textContent.trim()] = { x: r.left + r.width / 2 - view.left,
                                                y: r.top + r.height / 2 - view.top };
    }
  }
  return at;
});

// Stops the page's animations at fraction of their time, for a frame that
// holds still; returns how many there are. They are kept from the first
// call on: one held at its end is no longer the document's.
const holdAt = (page, fraction) => page.evaluate((f) => {
  if (!window.held || window.held.every((a) => a.playState === 'finished')) {
    window.held = document.getAnimations();
  }
  const all = window.held;
  for (const a of all) {
    a.pause();
    a.currentTime = a.effect.getTiming().duration * f;
  }
  return all.length;
}, fraction);

test('a part moves into place: keys slide, the key copied up rises, a frame mid-move stands between', async () => {
  // Part 2 of inserting 5 at order 1: 5 placed, [3 4 5] about to split.
  const lines = ['order 1', 'insert 1 2 3 4 5'];
  const page = await b.open(browser, fragment(lines) + '&step=6&part=2', { motion: true });
  assert.equal(await event(page), 'place');
  const then = await keysAt(page);
  await page.click('#next');
  await page.waitForFunction(() => document.body.dataset.moving === 'true');
  assert.ok(await holdAt(page, 0) > 0);
  const start = await keysAt(page);
  await holdAt(page, 0.5);
  const middle = await keysAt(page);
  await b.screenshot(page, 'motion-leaf-split-mid');
  await holdAt(page, 1);
  const end = await keysAt(page);
  assert.equal(await event(page), 'leaf-split');
  // Each key starts where it stood: 4 and 5 in the leaf that splits, and
  // the 4 copied into the root starts at the leaf's 4.
  const was = then[Object.keys(then).find((k) => k.endsWith(' 4'))];
  // Two 4s now: the leaf's, and the root's above it.
  const [root, leaf] = Object.keys(end).filter((k) => k.endsWith(' 4')).sort((x, y) => end[x].y - end[y].y);
  assert.ok(end[root].y < end[leaf].y - 20, JSON.stringify(end));
  for (const [key, from] of [[root, was], [leaf, was]]) {
    assert.ok(Math.hypot(start[key].x - from.x, start[key].y - from.y) < 2,
              `${key} starts at ${JSON.stringify(start[key])}, stood at ${JSON.stringify(from)}`);
  }
  // Mid-move the rising key is halfway up, between the leaf and the root.
  assert.ok(middle[root].y < was.y - 10 && middle[root].y > end[root].y + 10,
            `the rising 4 at ${middle[root].y}, from ${was.y} to ${end[root].y}`);
  await page.evaluate(() => window.held.forEach((a) => a.finish()));
  await b.ready(page);
  // The view of a reader who asks for reduced motion moves nothing.
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.click('#next');
  await b.ready(page);
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  assert.equal(await event(page), 'inner-split');
  b.assertQuiet(page);
  await page.close();
});

test('a merge brings the separator down and the sibling\'s keys over (figures: frame times)', async () => {
  const lines = ['order 1', 'insert 1 2 3 4 5 6 7', 'delete 7 6'];
  const page = await b.open(browser, fragment(lines), { motion: true });
  await page.keyboard.press('End');
  await b.ready(page);
  // Back to the part before the first merge of the last step, then on.
  while (await event(page) !== 'merge') {
    await page.click('#previous');
    await b.ready(page);
  }
  await page.click('#previous');
  await b.ready(page);
  const then = await keysAt(page);
  await page.click('#next');
  await page.waitForFunction(() => document.body.dataset.moving === 'true');
  await holdAt(page, 0.5);
  const middle = await keysAt(page);
  await b.screenshot(page, 'motion-merge-mid');
  await holdAt(page, 1);
  const end = await keysAt(page);
  // Some key is caught between where it stood and where it goes.
  const moving = Object.keys(middle).filter((key) => {
    const was = Object.keys(then).find((k) => k.split(' ')[1] === key.split(' ')[1]);
    return was && Math.hypot(then[was].x - end[key].x, then[was].y - end[key].y) > 10 &&
        Math.hypot(middle[key].x - end[key].x, middle[key].y - end[key].y) > 3;
  });
  assert.ok(moving.length > 0, JSON.stringify({ then, middle, end }));
  await page.close();

  // Frame times while a part moves, at 100 and 1,000 keys: the frames'
  // intervals over one part's motion, in the whole picture and the focus
  // view (figures, not assertions).
  for (const count of [100, 1000]) {
    const large = await b.open(browser, fragment(['order 2']), { motion: true });
    await b.randomKeys(large, count);
    await large.click('#previous');
    await b.ready(large);
    const gaps = (await b.frameGaps(large, '#next')).sort((x, y) => x - y);
    const mean = gaps.reduce((s, g) => s + g, 0) / gaps.length;
    console.log(`frames: ${count} keys, ${await large.$eval('#tree', (e) => e.dataset.view)} view, ` +
                `${gaps.length} frames, mean ${mean.toFixed(1)} ms, median ${gaps[gaps.length >> 1].toFixed(1)} ms, ` +
                `worst ${gaps[gaps.length - 1].toFixed(1)} ms`);
    await large.close();
  }
});

test('the player: P plays and pauses, [ and ] set the speed, each step is announced once', async () => {
  const lines = ['order 1', 'insert 1 2 3 4 5', 'find 4'];
  const page = await b.open(browser, fragment(lines) + '&step=1&part=1');
  await page.evaluate(() => {
    window.announced = [];
    new MutationObserver(() => window.announced.push(document.getElementById('announce').textContent))
      .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
  });
  await page.focus('#first');
  assert.equal(await page.$eval('#speed', (e) => e.value), '8');
  await page.keyboard.press('[');
  assert.equal(await page.$eval('#speed', (e) => e.value), '4');
  await page.keyboard.press(']');
  assert.equal(await page.$eval('#speed', (e) => e.value), '8');
  await page.keyboard.press('p');
  assert.equal(await page.$eval('#play', (e) => e.getAttribute('aria-pressed')), 'true');
  assert.equal(await page.$eval('#caption', (e) => e.getAttribute('aria-live')), 'off');
  await page.waitForFunction(() => /^step 3 /.test(document.getElementById('position').textContent));
  await page.keyboard.press('p');
  assert.equal(await page.$eval('#play', (e) => e.getAttribute('aria-pressed')), 'false');
  assert.equal(await page.$eval('#caption', (e) => e.getAttribute('aria-live'), 'polite'), 'polite');
  const paused = await position(page);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await position(page), paused);
  // On to the end by the keyboard on the button.
  await page.focus('#play');
  await page.keyboard.press('Enter');
  await b.ready(page);
  assert.equal(await page.$eval('#next', (e) => e.disabled), true);
  assert.match(await position(page), /^step 7 of 7/);
  const announced = await page.evaluate(() => window.announced);
  const steps = announced.map((text) => Number(text.match(/^step (\d+):/)[1]));
  // One announcement a step, in order, from step 1 to 7 (the pause and the
  // second play announce the step they start at once more).
  assert.deepEqual([...new Set(steps)], [1, 2, 3, 4, 5, 6, 7], announced.join('\n'));
  assert.ok(steps.length <= 8, announced.join('\n'));
  // A step's parts are not announced: the find's parts have one caption each.
  assert.ok(announced.filter((text) => /^step 7:/.test(text)).length === 1, announced.join('\n'));
  // A key of the timeline stops the player.
  await page.keyboard.press('Home');
  await b.ready(page);
  await page.keyboard.press('p');
  await page.waitForFunction(() => document.body.dataset.playing === 'true');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.body.dataset.playing === 'false');
  b.assertQuiet(page);
  await page.close();
});

test('a typed command plays from its first part; a demo opens at its step with its narration beside the tree', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4']));
  page.draws.length = 0;
  await b.type(page, 'insert 5');
  const drawn = page.draws.map((line) => line.match(/^draw: step (\d+) part (\d+)/).slice(1).join('.'));
  assert.deepEqual(drawn, ['6.0', '6.1', '6.2', '6.3', '6.4']);
  assert.equal(await position(page), 'step 6 of 6, part 5 of 5');

  const kDemos = { split: 'leaf-split', growth: 'inner-split', borrow: 'borrow', merge: 'merge',
                   shrink: 'shrink', search: 'found' };
  for (const [demo, kind] of Object.entries(kDemos)) {
    page.draws.length = 0;
    await page.evaluate(() => { document.body.dataset.ready = 'false'; });
    await page.click(`[data-demo="${demo}"]`);
    await b.ready(page);
    const first = page.draws[0].match(/^draw: step (\d+) part (\d+)/);
    assert.equal(first[2], '0', `${demo}: ${page.draws[0]}`);
    // It played its step, and only that step: the part shown is its last,
    // and a part of that step is the kind the demo is named for.
    const [, step] = (await position(page)).match(/^step (\d+) of \d+/);
    assert.equal(step, first[1], demo);
    assert.ok(page.draws.every((line) => line.startsWith(`draw: step ${step} `)), page.draws.join('\n'));
    const kinds = [];
    for (let part = Number(page.draws.length) - 1; part >= 0; --part) {
      kinds.push(await page.evaluate(() => document.getElementById('tree').dataset.event));
      if (part > 0) {
        await page.click('#previous');
        await b.ready(page);
      }
    }
    assert.ok(kinds.includes(kind), `${demo}: ${kinds}`);
    // The script's comments are its narration, beside the tree.
    const narration = await b.text(page, '#narration-text');
    assert.ok(narration.length > 20 && !narration.includes('#'), narration);
    const [tree, beside] = await Promise.all(['#tree', '#narration'].map((s) =>
      page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
    assert.ok(beside.left >= tree.right && beside.top < tree.bottom, `${JSON.stringify(beside)} ${JSON.stringify(tree)}`);
  }
  await b.screenshot(page, 'demo-search');
  b.assertQuiet(page);
  await page.close();
});

// A session per kind of part, and the line that the pseudocode marks for
// it: [lines, event, program, the marked line's text].
const kLines = [
  [['insert 1'], 'start', 'tree', /^start: an empty tree/, 'first'],
  [['insert 1', 'order 3'], 'order', 'tree', /^order k:/],
  [['insert 1', 'clear'], 'clear', 'tree', /^clear:/],
  [['order 1', 'insert 1 2 3 4 5'], 'descend', 'insertion', /^leaf ← search\(key\)$/, 0],
  [['insert 1'], 'place', 'insertion', /^put key into leaf/],
  [['insert 1', 'set 1 5'], 'replace', 'insertion', /^if leaf holds key: replace/],
  [['order 1', 'insert 1 2 3 4'], 'leaf-split', 'insertion', /^if leaf holds more than 2k keys/],
  [['order 1', 'insert 1 2 3 4 5'], 'inner-split', 'insertion', /^while a parent holds more than 2k/, -2],
  [['order 1', 'insert 1 2 3 4 5'], 'grow', 'insertion', /^if the root split/],
  [['insert 1 2 3', 'delete 2'], 'descend', 'deletion', /^leaf ← search\(key\)$/, 0],
  [['insert 1 2 3', 'delete 2'], 'remove', 'deletion', /^remove key from leaf$/],
  [['insert 10 20 30 40 50', 'delete 10'], 'borrow', 'deletion', /borrow one; mend the separator$/],
  [['order 1', 'insert 1 2 3 4 5 6 7', 'delete 7 6'], 'merge', 'deletion', /else merge with the sibling/, -2],
  [['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'delete 9 8'], 'shrink', 'deletion', /^if the root is inner with one child/],
  [['insert 1 2 3', 'find 2'], 'descend', 'search', /^while node is inner/, 0],
  [['insert 1 2 3', 'find 2'], 'found', 'search', /^if the leaf holds key: return/],
  [['insert 1 2 3', 'find 9'], 'not-found', 'search', /^else: key is not stored$/],
  [['insert 1 2 3', 'range 1 2'], 'range', 'search', /^range: read each leaf/],
];

test('the pseudocode marks the line that each kind of part runs, in its program', async () => {
  const page = await b.open(browser);
  for (const [lines, kind, program, line, where = -1] of kLines) {
    await page.evaluate((f) => {
      document.body.dataset.ready = 'false';
      window.location.hash = f;
    }, fragment(lines) +
                        (where === 'first' ? '&step=0&part=1' : ''));
    await b.ready(page);
    if (where !== 'first') {
      // The last step's part of that kind: its first (0), else its last or
      // second to last.
      await page.keyboard.press('End');
      await b.ready(page);
      const count = Number(((await position(page)).match(/part \d+ of (\d+)$/) || [0, 1])[1]);
      const target = where >= 0 ? where : count + where;
      for (let p = count - 1; p > target; --p) {
        await page.click('#previous');
        await b.ready(page);
      }
    }
    assert.equal(await event(page), kind, `${lines.join('; ')}: ${await position(page)}`);
    const marked = await page.$$eval('#programs li.current', (items) => items.map((li) => ({
      program: li.parentNode.dataset.program, text: li.textContent,
      current: li.getAttribute('aria-current'), shown: li.offsetParent !== null })));
    assert.equal(marked.length, 1, `${kind}: ${JSON.stringify(marked)}`);
    assert.equal(marked[0].program, program, kind);
    assert.match(marked[0].text, line, kind);
    assert.equal(marked[0].current, 'step');
    assert.ok(marked[0].shown, kind);
    // Only the part's program is shown.
    assert.deepEqual(await page.$$eval('#programs ol', (lists) =>
      lists.filter((l) => !l.hidden).map((l) => l.dataset.program)), [program]);
  }
  // A restored snapshot's tree is bulk-loaded: its part is a fill.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fill-'));
  const file = path.join(folder, 'tree.snapshot');
  assert.equal(b.cli(`insert 1 2 3\nsnapshot ${file}\n`).status, 0);
  await page.evaluate(() => {
    document.body.dataset.ready = 'false';
    window.location.hash = '';
  });
  await b.ready(page);
  await (await page.$('#open-snapshot')).uploadFile(file);
  await page.waitForFunction(() => /^Opened /.test(document.getElementById('message').textContent));
  await b.ready(page);
  assert.equal(await event(page), 'fill');
  assert.match(await b.text(page, '#programs li.current'), /^restore: the tree bulk-loaded/);
  fs.rmSync(folder, { recursive: true });
  await b.screenshot(page, 'pseudocode');
  b.assertQuiet(page);
  await page.close();
});

test('an error shows beside the command box as an alert, and the next line that runs clears it', async () => {
  const page = await b.open(browser, fragment(['insert 1 2 3']));
  for (const line of ['insert -3', 'bogus', 'order 0', 'insert 18446744073709551616']) {
    await b.type(page, line);
    const shown = await page.$eval('#command-error', (e) => ({
      text: e.textContent, role: e.getAttribute('role'), visible: e.offsetParent !== null,
      near: e.getBoundingClientRect().top - document.getElementById('command').getBoundingClientRect().bottom,
    }));
    const cli = b.cli(line + '\n');
    assert.equal(shown.text, cli.out.trim().replace('<stdin>:1:', /^<page>:\d+:/.exec(shown.text)[0]), line);
    assert.equal(shown.role, 'alert');
    assert.ok(shown.visible && shown.near >= 0 && shown.near < 20, JSON.stringify(shown));
  }
  assert.equal(await page.$eval('#command', (e) => e.getAttribute('aria-describedby')), 'command-error');
  await b.screenshot(page, 'command-error');
  await b.type(page, 'insert 4');
  assert.equal(await b.text(page, '#command-error'), '');
  assert.equal(await page.$eval('#command-error', (e) => e.offsetParent), null);
  await page.close();
});

test('on a 375 px phone the tree, the caption and the step buttons fit one screen', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'find 6']));
  await page.setViewport({ width: 375, height: 812, isMobile: true, hasTouch: true });
  await b.ready(page);
  const boxes = await page.evaluate(() => Object.fromEntries(
    ['#tree', '#caption', '#next', '#previous', '#play', '#command'].map((s) =>
      [s, document.querySelector(s).getBoundingClientRect().toJSON()])));
  for (const [selector, box] of Object.entries(boxes)) {
    assert.ok(box.top >= 0 && box.bottom <= 812 && box.right <= 375 && box.width > 0,
              `${selector}: ${JSON.stringify(box)}`);
  }
  assert.ok(boxes['#tree'].height >= 250, JSON.stringify(boxes['#tree']));
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 375);
  await b.screenshot(page, 'phone-375');
  await page.close();
});

test('axe-core finds no violation, and the keys\' text contrasts with every node fill', async () => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  const sessions = [
    fragment(['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'find 6']),
    fragment(['# narration', 'order 1', 'insert 1 2 3 4 5', 'bogus']) + '&step=6&part=3',
  ];
  for (const shown of sessions) {
    const page = await b.open(browser, shown);
    await b.type(page, 'insert -1');  // the alert beside the command box
    await page.click('#predict');
    await page.evaluate(axe);
    const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations', 'incomplete'] }));
    assert.deepEqual(result.violations.map((v) => [v.id, v.nodes.map((n) => n.target.join(' '))]), []);
    // What axe leaves for review: only the contrast of SVG text, whose
    // background it cannot see; the fills are checked below instead.
    const review = result.incomplete.filter((r) => r.id !== 'color-contrast');
    assert.deepEqual(review.map((r) => r.id), []);
    // WCAG's contrast of each key's colour against its node's fill, and of
    // each marked key against its mark.
    const pairs = await page.$$eval('#tree svg g.node', (groups) => groups.flatMap((g) => {
      const fill = getComputedStyle(g.querySelector('polygon, path')).fill;
      return [...g.querySelectorAll('text')].map((t) => {
        const mark = t.previousElementSibling && t.previousElementSibling.tagName === 'rect' ?
          getComputedStyle(t.previousElementSibling).fill : null;
        return [getComputedStyle(t).fill, mark && mark !== 'none' ? mark : fill, t.textContent];
      });
    }));
    const luminance = (colour) => {
      const [r, g, bl] = colour.match(/\d+/g).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    for (const [text, fill, key] of pairs) {
      const [l1, l2] = [luminance(text), luminance(fill)].sort((x, y) => y - x);
      assert.ok((l1 + 0.05) / (l2 + 0.05) >= 4.5, `${key}: ${text} on ${fill}`);
    }
    await page.close();
  }
});

// The drawn nodes of the focus view: real nodes by id, and the folded boxes
// with the count of keys each one says it holds.
const focusShown = (page) => page.$$eval('#tree svg g.node', (groups) => groups.map((g) => {
  const name = g.querySelector('title').textContent;
  const texts = [...g.querySelectorAll('text')].map((t) => t.textContent.trim()).filter(Boolean);
  return { name, folded: g.classList.contains('folded'), texts,
           keys: g.classList.contains('folded') ? Number(texts.join(' ').match(/(\d+) keys$/)[1]) : 0 };
}));

test('a large tree is seen through the focus view: the path, its siblings, the rest folded, a click opens one', async () => {
  for (const count of [1000, 10000]) {
    const page = await b.open(browser, fragment(['order 2']));
    await b.randomKeys(page, count);
    assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'focus');
    const scene = await page.evaluate(() => JSON.parse(window.playground.scene()));
    const shown = await focusShown(page);
    const nodes = shown.filter((n) => !n.folded);
    const folded = shown.filter((n) => n.folded);
    assert.ok(folded.length > 0 && nodes.length < 60, `${nodes.length} nodes, ${folded.length} folded`);
    // Every key is drawn once: in a drawn leaf, or counted in a fold.
    const inLeaves = nodes.filter((n) => scene.nodes[n.name.slice(1)].leaf)
      .reduce((sum, n) => sum + n.texts.length, 0);
    assert.equal(inLeaves + folded.reduce((sum, n) => sum + n.keys, 0), count);
    // The path from the root to each changed node is drawn, with every
    // child of a node on it.
    const drawn = new Set(nodes.map((n) => Number(n.name.slice(1))));
    const parent = {};
    for (const [id, node] of Object.entries(scene.nodes)) for (const c of node.children) parent[c] = Number(id);
    for (const id of scene.marks.changed) {
      for (let at = id; at !== undefined; at = parent[at]) {
        assert.ok(drawn.has(at), `node ${at} on the path to ${id}`);
        for (const child of scene.nodes[at].children) {
          assert.ok(drawn.has(child) || shown.some((n) => n.name === `f${child}`), `child ${child} of ${at}`);
        }
      }
    }
    // The changed node is in view, and the view is full enough to read.
    const [changed, frame] = await Promise.all(['#tree svg g.node.changed', '#tree'].map((s) =>
      page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
    assert.ok(changed.left >= frame.left - 1 && changed.right <= frame.right + 1 &&
              changed.top >= frame.top - 1 && changed.bottom <= frame.bottom + 1,
              `${JSON.stringify(changed)} in ${JSON.stringify(frame)}`);
    // The overview: the tree in miniature, a strip a level, the nodes drawn
    // marked, each as wide as its share of the keys; and in words, where the
    // view stands among the leaves.
    const height = Number((await b.text(page, '#stats')).match(/height (\d+)/)[1]);
    const map = await page.$$eval('#overview-map rect', (rects) => rects.map((r) => ({
      y: Number(r.getAttribute('y')), shown: r.classList.contains('shown'), width: Number(r.getAttribute('width')) })));
    assert.equal(new Set(map.map((r) => r.y)).size, height);
    assert.equal(map.filter((r) => r.shown).length, nodes.length);
    assert.equal(Math.max(...map.map((r) => r.width)), 1000);  // the root, all the keys
    const overview = await b.text(page, '#overview-text');
    const [, first, last, leaves, , , keys] = overview.match(
      /leaves (\d+) to (\d+) of (\d+), keys (\d+) to (\d+) of (\d+)\.$/).map(Number);
    assert.equal(keys, count);
    assert.ok(first >= 1 && first <= last && last <= leaves, overview);
    await b.screenshot(page, `focus-${count}`);
    // A click opens a fold: its node is drawn, its children under it.
    const fold = folded[0].name;
    await page.evaluate(() => { document.body.dataset.ready = 'false'; });
    await page.$$eval('#tree svg g.node.folded', (gs, name) => gs.find((g) =>
      g.querySelector('title').textContent === name).dispatchEvent(new MouseEvent('click', { bubbles: true })), fold);
    await b.ready(page);
    const opened = await focusShown(page);
    assert.ok(opened.some((n) => n.name === 'n' + fold.slice(1)), `${fold} opened`);
    for (const child of scene.nodes[fold.slice(1)].children) {
      assert.ok(opened.some((n) => n.name === `n${child}` || n.name === `f${child}`), `child ${child}`);
    }
    // By keyboard too: Enter on a fold that has focus.
    const next = opened.find((n) => n.folded);
    if (next) {
      await page.$$eval('#tree svg g.node.folded', (gs, name) => gs.find((g) =>
        g.querySelector('title').textContent === name).focus(), next.name);
      await page.evaluate(() => { document.body.dataset.ready = 'false'; });
      await page.keyboard.press('Enter');
      await b.ready(page);
      assert.ok((await focusShown(page)).some((n) => n.name === 'n' + next.name.slice(1)));
    }
    b.assertQuiet(page);
    await page.close();
  }
});

test('a 20,000-key session shows its last and its first part (figures, not assertions)', async () => {
  const page = await b.open(browser, fragment(['order 2']));
  await b.randomKeys(page, 20000);
  const ms = () => page.evaluate(() => Number(document.body.dataset.drawMs));
  const figures = [];
  for (const [name, key] of [['last', 'End'], ['first', 'Home'], ['last', 'End'], ['first', 'Home']]) {
    await page.keyboard.press(key);
    await b.ready(page);
    figures.push(`${name} ${(await ms()).toFixed(1)} ms`);
  }
  // Step 1's first part, then the last step's first part.
  await page.keyboard.press('ArrowRight');
  await b.ready(page);
  figures.push(`step 1 part 1 ${(await ms()).toFixed(1)} ms`);
  console.log(`draw: 20,000 keys: ${figures.join(', ')}`);
  await page.close();
});

test('zooming keeps the centre or the point under the pointer, and a short tree\'s root in view', async () => {
  const page = await b.open(browser, fragment(['insert 10 20 30 40 50 60 70']));
  const rootIn = () => page.evaluate(() => {
    const root = document.querySelector('#tree svg g.node').getBoundingClientRect();
    const view = document.getElementById('tree').getBoundingClientRect();
    return root.top >= view.top && root.bottom <= view.bottom && root.left >= view.left && root.right <= view.right;
  });
  for (let i = 0; i < 3; ++i) {
    await page.click('#zoom-in');
    assert.ok(await rootIn(), `after ${i + 1} zooms in the root is out of view`);
  }
  // Ctrl with the wheel keeps the point under the pointer where it is.
  const at = () => page.$$eval('#tree svg g.node', (groups) => {
    const r = groups[groups.length - 1].getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  const [x, y] = await at();
  await page.mouse.move(x, y);
  await page.keyboard.down('Control');
  await page.mouse.wheel({ deltaY: -150 });
  await page.keyboard.up('Control');
  const [x2, y2] = await at();
  assert.ok(Math.hypot(x2 - x, y2 - y) < 2, `${[x, y]} -> ${[x2, y2]}`);
  await page.close();
});

test('keys of 2^63 and above are drawn unsigned, whole and in the focus view', async () => {
  const big = ['9223372036854775808', '18446744073709551615'];
  const lines = ['order 1', 'insert ' + Array.from({ length: 200 }, (_, i) => i + 1).join(' '),
                 'insert ' + big.join(' ')];
  const page = await b.open(browser, fragment(lines));
  const drawn = () => page.$$eval('#tree svg g.node text', (e) => e.map((t) => t.textContent.trim()));
  assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'focus');
  for (const key of big) assert.ok((await drawn()).includes(key), key);
  await page.click('#whole');
  await b.ready(page);
  assert.equal(await page.$eval('#tree', (e) => e.dataset.view), 'whole');
  const whole = await drawn();
  for (const key of big) assert.ok(whole.includes(key), key);
  assert.ok(!whole.some((t) => t.startsWith('-')), 'a key drawn signed');
  await page.close();
});

// The parts of the session's last step, each as its event, its scene's key
// marks drawn (mark: keys), its hit leaves, its answer, its caption, and
// how many nodes have no edge into them.
const stepMarks = (page) => b.lastStep(page, (shown) => shown.evaluate(() => {
  const marks = {};
  for (const rect of document.querySelectorAll('#tree svg rect.key-mark')) {
    const kind = [...rect.classList].find((c) => c !== 'key-mark');
    (marks[kind] = marks[kind] || []).push(rect.dataset.key);
  }
  const tree = document.getElementById('tree');
  const targets = new Set([...tree.querySelectorAll('svg g.edge title')]
    .map((t) => t.textContent.split('->')[1].split(':')[0]));
  return {
    event: tree.dataset.event, marks, caption: document.getElementById('caption').textContent,
    answer: document.getElementById('answer').textContent,
    hit: [...tree.querySelectorAll('svg g.node.hit title')].map((t) => t.textContent),
    orphans: [...tree.querySelectorAll('svg g.node title')].map((t) => t.textContent)
      .filter((name) => !targets.has(name)).length,
  };
}));

test('every change is marked: the key that rises, a changed separator, the key found, each leaf a range read', async () => {
  const open = async (lines) => b.open(browser, fragment(lines));
  // A root split: the key that moves up is drawn in the root that the
  // growth makes, and no part shows two trees.
  let page = await open(['order 1', 'insert 1 2 3 4 5']);
  let parts = await stepMarks(page);
  const inner = parts.find((p) => p.event === 'inner-split');
  assert.deepEqual(inner.marks['moved-up'], ['3'], JSON.stringify(inner));
  for (const p of parts) assert.equal(p.orphans, 1, `${p.event}: one root`);
  await page.close();
  // A borrow changes its parent's separator, and so does deleting a key
  // that a separator copies: marked, and named in the caption.
  for (const [lines, kind, from, to] of [[['insert 10 20 30 40 50', 'delete 10'], 'borrow', 30, 40],
                                         [['insert 10 20 30 40 50 60 70 80 90', 'delete 70'], 'remove', 70, 80]]) {
    page = await open(lines);
    parts = await stepMarks(page);
    const changed = parts.find((p) => p.event === kind);
    assert.deepEqual(changed.marks.separator, [String(to)], JSON.stringify(parts));
    assert.match(changed.caption, new RegExp(`separator ${from} becomes ${to}`));
    for (const p of parts.filter((q) => q !== changed)) assert.equal(p.marks.separator, undefined, p.event);
    await page.close();
  }
  // A find marks the key it found, once it reaches it, and no answer before.
  page = await open(['order 1', 'insert 10 20 30 40 50 60 70', 'find 60']);
  parts = await stepMarks(page);
  const found = parts.filter((p) => p.event === 'found');
  assert.equal(found.length, 1);
  assert.deepEqual(found[0].marks, { found: ['60'] });
  for (const p of parts.filter((q) => q.event === 'descend')) {
    assert.deepEqual(p.marks, {}, 'a mark before the search reaches it');
    assert.equal(p.answer, '', 'the answer before the search reaches it');
  }
  assert.match(found[0].answer, /^find 60: 60$/);
  await page.close();
  // A range keeps each leaf it read, and marks only the keys in range.
  page = await open(['order 1', 'insert 10 20 30 40 50 60 70 80', 'range 25 65']);
  parts = await stepMarks(page);
  const reads = parts.filter((p) => p.event === 'range');
  assert.ok(reads.length >= 3, JSON.stringify(parts));
  let kept = [];
  for (const p of reads) {
    for (const leaf of kept) assert.ok(p.hit.includes(leaf), `${leaf} lost its mark`);
    kept = p.hit;
    for (const key of p.marks['in-range'] || []) assert.ok(Number(key) >= 25 && Number(key) <= 65, key);
  }
  assert.deepEqual([...reads[reads.length - 1].marks['in-range']].sort(), ['30', '40', '50', '60']);
  await b.screenshot(page, 'marks-range');
  await page.close();
});

test('a search is a part per node visited, each with its comparison', async () => {
  const page = await b.open(browser, fragment(['order 1', 'insert 10 20 30 40 50 60 70 80 90', 'find 70']));
  const parts = await stepMarks(page);
  const height = Number((await b.text(page, '#stats')).match(/height (\d+)/)[1]);
  // A part per inner node, each with its comparison ("50 ≤ 70: child 1"),
  // the last reaching the leaf; then the leaf's part.
  const descents = parts.filter((p) => p.event === 'descend');
  assert.equal(descents.length, height - 1, parts.map((p) => p.caption).join('\n'));
  for (const p of descents) assert.match(p.caption, /(70 < \d+|\d+ ≤ 70): child \d/, p.caption);
  assert.match(descents[descents.length - 1].caption, /reach leaf \[[\d ]*70[\d ]*\]$/);
  assert.deepEqual(parts.slice(descents.length).map((p) => p.event), ['found']);
  await page.close();
});

test('predict, then see: each exercise stops before a part, asks, then shows it and says right or wrong', async () => {
  const page = await b.open(browser);
  const links = await page.$$eval('#exercises a', (e) => e.map((a) => [a.textContent, a.getAttribute('href')]));
  assert.equal(links.length, 3);
  let asked = 0, right = 0;
  const kinds = new Set();
  const asks = new Set();  // the questions' shapes
  for (const [name, href] of links) {
    assert.match(href, /&open=([a-z-]+|\d+)&predict=1$/, name);
    await page.evaluate(() => { document.body.dataset.ready = 'false'; });
    await page.click(`#exercises a[href="${href}"]`);
    for (let questions = 0; ; ++questions) {
      await page.waitForFunction(() => !document.getElementById('quiz').hidden ||
        (document.body.dataset.playing !== 'true' && document.body.dataset.ready === 'true'));
      if (await page.$eval('#quiz', (e) => e.hidden)) {
        assert.ok(questions > 0, `${name}: no question`);
        break;
      }
      // The part asked about is not drawn yet: the picture is the part
      // before it, and the player waits.
      assert.equal(await page.$eval('#tree', (e) => e.dataset.asking), 'true');
      assert.equal(await page.evaluate(() => document.body.dataset.playing), 'false');
      // The index's own answer, from the part's scene.
      const scene = await page.evaluate(() => JSON.parse(window.playground.scene()));
      kinds.add(scene.event);
      const question = await b.text(page, '#question');
      const answer = scene.event === 'descend' ? String(scene.comparison.child) :
        /Which node overflows/.test(question) ? String(scene.subject) :
        /split/.test(scene.event) ? scene.moved_up.key : `${scene.event} ${scene.side}`;
      asks.add(question.replace(/^Predict part \d+ of step \d+: /, '').replace(/\[.*?\]|\d+/g, 'N'));
      const choices = await page.$$eval('#choices button', (e) => e.map((c) => c.dataset.value));
      assert.ok(choices.includes(answer), `${answer} in ${choices}`);
      // Right, then wrong, in turn.
      const pick = asked % 2 === 0 ? answer : choices.find((c) => c !== answer);
      await page.click(`#choices button[data-value="${pick}"]`);
      ++asked;
      if (pick === answer) ++right;
      await page.waitForFunction((e) => document.getElementById('tree').dataset.event === e &&
        document.body.dataset.ready === 'true', {}, scene.event);
      const verdict = await page.$eval('#verdict', (e) => [e.className, e.textContent]);
      assert.equal(verdict[0], pick === answer ? 'right' : 'wrong', verdict[1]);
      assert.match(verdict[1], pick === answer ? /^Right: \S/ : /^Not quite: the answer is .+: \S/);
      assert.equal(await b.text(page, '#score'), `This session: ${right} right of ${asked} asked.`);
      if (asked === 2) await b.screenshot(page, 'predict-wrong');
    }
  }
  for (const kind of ['descend', 'leaf-split', 'inner-split', 'borrow', 'merge']) {
    assert.ok(kinds.has(kind), [...kinds].join());
  }
  // Each of the four questions was asked.
  for (const shape of [/which child does the search for N take/, /which key goes up/,
                       /^Which node overflows now/, /borrow or merge, and with which sibling/]) {
    assert.ok([...asks].some((a) => shape.test(a)), `${shape} in ${[...asks].join('\n')}`);
  }
  // The mode rides in the address, and a part reached by a jump asks nothing.
  assert.match(await page.evaluate(() => window.location.hash), /&predict=1$/);
  await page.keyboard.press('Home');
  await b.ready(page);
  await page.keyboard.press('End');
  await b.ready(page);
  assert.equal(await page.$eval('#quiz', (e) => e.hidden), true);
  b.assertQuiet(page);
  await page.close();
});

test('a file that cannot be read is reported, and the session is as it was', async () => {
  const page = await b.open(browser, fragment(['insert 1 2 3']));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'unreadable-'));
  const file = path.join(folder, 'some.explore');
  fs.writeFileSync(file, 'insert 4\n');
  // Reading fails as it does for a file removed after it was chosen.
  await page.evaluate(() => {
    const refuse = () => Promise.reject(new DOMException('the file could not be read', 'NotReadableError'));
    File.prototype.text = refuse;
    File.prototype.arrayBuffer = refuse;
  });
  const transcript = await b.text(page, '#transcript');
  for (const input of ['#open', '#open-snapshot']) {
    await (await page.$(input)).uploadFile(file);
    await page.waitForFunction(() => /^Could not read/.test(document.getElementById('message').textContent));
    assert.equal(await b.text(page, '#message'), 'Could not read some.explore: the file could not be read');
    assert.equal(await page.$eval(input, (e) => e.value), '');
    await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  }
  assert.equal(await b.text(page, '#transcript'), transcript);
  b.assertQuiet(page);
  fs.rmSync(folder, { recursive: true });
  await page.close();
});
