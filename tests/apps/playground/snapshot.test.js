// The playground's snapshot buttons in headless Chromium, against
// bptree-explore: a downloaded snapshot restores there to the same entries,
// an opened one becomes the newest step (and its link brings it back), and a
// damaged one is refused with the loader's message and changes nothing.
'use strict';
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const b = require('./browser.js');

let browser;
let close;
let folder;
before(async () => {
  ({ browser, close } = await b.launch());
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'snapshot-'));
});
after(async () => {
  await close();
  fs.rmSync(folder, { recursive: true, force: true });
});

const fragment = b.fragment;
const kAll = 'range 0 18446744073709551615';

// bptree-explore run in folder, so that its messages name files as the
// page's do: by their own name alone.
function cliIn(script) {
  const run = spawnSync('sh', ['-c', '"$0" 2>&1', process.env.BPTREE_EXPLORE],
                        { input: script, encoding: 'utf8', cwd: folder });
  return { out: run.stdout, status: run.status };
}

// Opens file with the "open snapshot" button and waits for the page to say so.
async function openSnapshot(page, file) {
  await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  const input = await page.$('#open-snapshot');
  await input.uploadFile(file);
  await page.waitForFunction(() => /^Opened /.test(document.getElementById('message').textContent));
  await b.ready(page);
}

test('a downloaded snapshot restores in bptree-explore to the same entries', async () => {
  const lines = ['order 3', 'insert 5 1 9 14 2 8 30 21 17 3 11 40 6', 'set 9 99', 'delete 14 2'];
  const page = await b.open(browser, fragment(lines));
  const transcript = await b.text(page, '#transcript');
  const position = await b.text(page, '#position');
  const downloads = fs.mkdtempSync(path.join(folder, 'download-'));
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#download-snapshot');
  const file = path.join(downloads, 'tree.snapshot');
  for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.match(await b.text(page, '#message'), /^Downloaded tree\.snapshot/);
  // Writing a file is no line and no step: the session is as it was.
  assert.equal(await b.text(page, '#transcript'), transcript);
  assert.equal(await b.text(page, '#position'), position);
  assert.deepEqual(await page.evaluate(() => window.playground.lines()), lines);

  await b.type(page, kAll);
  const entries = (await b.text(page, '#transcript')).slice(transcript.length);
  const cli = b.cli(`restore ${file}\n${kAll}\n`);
  assert.equal(cli.status, 0, cli.out);
  assert.equal(cli.out, 'restored 11 entries, order 3\n' + entries);
  b.assertQuiet(page);
  await page.close();
});

test('an opened snapshot is the newest step, shown as its tree, and its link brings it back', async () => {
  const file = path.join(folder, 'four levels.snapshot');
  const keys = Array.from({ length: 60 }, (_, i) => (i * 37) % 61 + 1);
  // Made natively under the page's name for it (a word holds no space).
  const made = cliIn(`order 1\ninsert ${keys.join(' ')}\nsnapshot four_levels.snapshot\n`);
  assert.equal(made.status, 0, made.out);
  fs.copyFileSync(path.join(folder, 'four_levels.snapshot'), file);
  const cli = cliIn(`restore four_levels.snapshot\nstats\n${kAll}\n`);
  assert.equal(cli.status, 0, cli.out);

  const page = await b.open(browser, fragment(['insert 1000 2000']));
  await openSnapshot(page, file);
  assert.equal(await b.text(page, '#message'),
               'Opened four levels.snapshot as four_levels.snapshot: its tree is step 3.');
  assert.deepEqual(await page.evaluate(() => window.playground.lines()),
                   ['insert 1000 2000', 'restore four_levels.snapshot']);
  assert.equal(await b.text(page, '#position'), 'step 3 of 3');
  assert.equal(await page.$eval('#tree', (e) => e.dataset.event), 'fill');
  assert.equal(await page.$eval('#order', (e) => e.value), '1');
  await b.type(page, 'stats');
  await b.type(page, kAll);
  const transcript = await b.text(page, '#transcript');
  assert.equal(b.withoutHeap(transcript), 'inserted 1000\ninserted 2000\n' + b.withoutHeap(cli.out));
  // The picture is the restored tree's: a node per node that stats counts.
  const [, leaves, inner] = cli.out.match(/leaves (\d+), inner nodes (\d+)/).map(Number);
  assert.equal(await page.$$eval('#tree svg g.node', (g) => g.length), leaves + inner);
  await b.screenshot(page, 'snapshot-opened');

  // The address holds the snapshot's bytes beside the line that reads them,
  // so a new page replays the restore to the same tree and answers.
  const link = await page.evaluate(() => window.playground.link());
  assert.match(link, /&snapshot=four_levels\.snapshot%3A/);
  const again = await browser.newPage();
  await again.goto(link);
  await b.ready(again);
  assert.equal(await b.text(again, '#transcript'), transcript);
  assert.equal(await b.text(again, '#position'), await b.text(page, '#position'));
  assert.equal(await b.text(again, '#stats'), await b.text(page, '#stats'));
  await again.close();
  await page.bringToFront();  // a page behind another draws no frames

  // The same file opened again gets a name of its own: the first one's
  // line must keep reading the first one's bytes. So does a file whose name
  // a line has named already: that `restore`, which failed, must fail again
  // whenever the lines run again.
  await openSnapshot(page, file);
  await b.type(page, 'restore later.snapshot');
  assert.match(await b.text(page, '#transcript'), /<page>:6: later\.snapshot: cannot open/);
  fs.copyFileSync(file, path.join(folder, 'later.snapshot'));
  await openSnapshot(page, path.join(folder, 'later.snapshot'));
  assert.deepEqual((await page.evaluate(() => window.playground.lines())).slice(-3),
                   ['restore 2-four_levels.snapshot', 'restore later.snapshot',
                    'restore 2-later.snapshot']);
  await page.click('#first');
  await page.click('#last');
  await b.ready(page);
  assert.equal(await b.text(page, '#position'), 'step 6 of 6');
  b.assertQuiet(page);
  await page.close();
});

test('a damaged snapshot is refused with the loader\'s message and keeps the tree', async () => {
  const good = path.join(folder, 'good.snapshot');
  const made = cliIn(`insert 10 20 30 40 50 60\nsnapshot ${path.basename(good)}\n`);
  assert.equal(made.status, 0, made.out);
  const bytes = fs.readFileSync(good);
  // A flipped byte in the first block's entries, and a file cut short.
  const flipped = Buffer.from(bytes);
  flipped[bytes.length - 40] ^= 0x10;
  const cases = [['flipped.snapshot', flipped], ['short.snapshot', bytes.subarray(0, bytes.length - 3)]];

  const page = await b.open(browser, fragment(['order 2', 'insert 1 2 3 4 5 6 7']));
  const stats = await b.text(page, '#stats');
  const position = await b.text(page, '#position');
  let line = 2;
  for (const [name, damaged] of cases) {
    fs.writeFileSync(path.join(folder, name), damaged);
    const cli = cliIn(`restore ${name}\n`);
    assert.equal(cli.status, 1, cli.out);
    assert.match(cli.out, new RegExp(`^<stdin>:1: ${name}: byte \\d+: `));
    const before = await b.text(page, '#transcript');
    await openSnapshot(page, path.join(folder, name));
    ++line;
    assert.equal(await b.text(page, '#message'), `Opened ${name}: refused, the tree is as it was.`);
    assert.equal((await b.text(page, '#transcript')).slice(before.length),
                 cli.out.replace('<stdin>:1:', `<page>:${line}:`), name);
    assert.equal(await b.text(page, '#position'), position, name);
    assert.equal(await b.text(page, '#stats'), stats, name);
  }
  b.assertQuiet(page);
  await page.close();
});

test('a link\'s restore of a path is refused before any file is opened', async () => {
  // /dev/tty in the browser's file system reads by asking the user in a
  // dialog, which assertQuiet counts as a problem.
  const page = await b.open(browser, fragment(['insert 1', 'restore /dev/tty', 'restore tmp/x']));
  const transcript = await b.text(page, '#transcript');
  assert.match(transcript, /<page>:2: 'restore' reads a file by its bare name here, not '\/dev\/tty'/);
  assert.match(transcript, /<page>:3: 'restore' reads a file by its bare name here, not 'tmp\/x'/);
  b.assertQuiet(page);
  await page.close();
});
