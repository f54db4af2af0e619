// Remakes docs/pictures/playground-*.png from the built site, with the
// browser tests' driver: each picture is a session's address, what is done
// on the page, and the window's size. Run with the test's environment:
//
//   NODE_PATH=build/wasm/npm/node_modules PLAYGROUND_SITE=build/wasm/playground \
//     node tests/apps/playground/pictures.js docs/pictures [NAME...]
//
// (NAMEs pick some of the pictures; all by default.)
'use strict';
const path = require('node:path');
const b = require('./browser.js');

const fragment = b.fragment;

// Freezes the page's motion at fraction of its time, and waits for a frame
// that shows it.
const holdAt = (page, fraction) => page.evaluate((f) => {
  window.held = window.held || document.getAnimations();
  for (const a of window.held) {
    a.pause();
    a.currentTime = a.effect.getTiming().duration * f;
  }
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}, fraction);

// The part before the last step's last.
const beforeLast = async (page) => {
  await page.keyboard.press('End');
  await b.ready(page);
  await page.click('#previous');
  await b.ready(page);
};


const kPictures = [
  { name: 'playground', at: fragment(['# A find, node by node: each part compares the key with a node\'s keys.',
                                      'order 1', 'insert 10 20 30 40 50 60 70 80 90', 'find 60']) },
  { name: 'playground-range',
    at: fragment(['order 1', 'insert 1 2 3 4 5 6 7 8', 'range 2 5']), act: beforeLast },
  { name: 'playground-motion', motion: true,
    at: fragment(['order 1', 'insert 1 2 3 4 5']) + '&step=6&part=2',
    act: async (page) => {
      await page.click('#next');
      await page.waitForFunction(() => document.body.dataset.moving === 'true');
      await holdAt(page, 0);
      await holdAt(page, 0.55);
    } },
  { name: 'playground-leaf-split', at: fragment(['order 1', 'insert 1 2 3 4 5']) + '&step=6&part=3' },
  { name: 'playground-inner-split', at: fragment(['order 1', 'insert 1 2 3 4 5']) + '&step=6&part=4' },
  { name: 'playground-merge', at: fragment(['order 1', 'insert 1 2 3 4 5', 'delete 5 4']),
    act: beforeLast },
  { name: 'playground-predict', at: '',
    act: async (page) => {
      await page.click('#exercises a:nth-of-type(2)');  // splits
      await page.waitForFunction(() => !document.getElementById('quiz').hidden);
      await page.screenshot({ path: path.join(out, 'playground-predict-asking.png') });
      const wrong = await page.$$eval('#choices button', (e) => e[0].dataset.value);
      await page.click(`#choices button[data-value="${wrong}"]`);
      await page.waitForFunction(() => document.body.dataset.ready === 'true' &&
                                       document.getElementById('verdict').textContent !== '');
      // The player goes on after the part: held for the picture.
      await page.click('#play');
    } },
  { name: 'playground-1000-keys', at: fragment(['order 2']), act: (page) => b.randomKeys(page, 1000) },
  { name: 'playground-focus', at: fragment(['order 2']), act: (page) => b.randomKeys(page, 10000) },
  { name: 'playground-shortened',
    at: fragment(['order 32', 'insert ' + Array.from({ length: 200 }, (_, i) => 200 - i).join(' ')]) },
  { name: 'playground-375px', width: 375, height: 812,
    at: fragment(['order 1', 'insert 1 2 3 4 5 6 7 8 9', 'find 6']) },
];

const out = process.argv[2] || '.';
const only = process.argv.slice(3);

(async () => {
  const { browser, close } = await b.launch();
  for (const picture of kPictures) {
    if (only.length > 0 && !only.includes(picture.name)) continue;
    const page = await b.open(browser, picture.at, { motion: picture.motion });
    if (picture.width) {
      await page.setViewport({ width: picture.width, height: picture.height, isMobile: true });
      await b.ready(page);
    }
    if (picture.act) await picture.act(page);
    await page.screenshot({ path: path.join(out, picture.name + '.png') });
    console.log(picture.name);
    await page.close();
  }
  await close();
})();
