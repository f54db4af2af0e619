// The playground's figures: the frame interval while a part moves, at 100
// and 1,000 keys (the focus view, and the whole tree), and the time to show
// the last and the first part of a 20,000-key session. Run with the test's
// environment, as pictures.js is:
//
//   NODE_PATH=build/wasm/npm/node_modules PLAYGROUND_SITE=build/wasm/playground \
//     node tests/apps/playground/measure.js
'use strict';
const b = require('./browser.js');

const median = (values) => values.slice().sort((x, y) => x - y)[values.length >> 1];
const ms = (value) => value.toFixed(1) + ' ms';

(async () => {
  const { browser, close } = await b.launch();
  const start = b.fragment(['order 2']);
  for (const [count, whole] of [[100, false], [1000, false], [1000, true]]) {
    const page = await b.open(browser, start, { motion: true });
    await b.randomKeys(page, count);
    if (whole) {
      await page.click('#whole');
      await b.ready(page);
    }
    // Six parts, back and forth.
    const gaps = [];
    for (let i = 0; i < 6; ++i) gaps.push(...await b.frameGaps(page, i % 2 === 0 ? '#previous' : '#next'));
    const mean = gaps.reduce((sum, gap) => sum + gap, 0) / gaps.length;
    console.log(`frames: ${count} keys, ${await page.$eval('#tree', (e) => e.dataset.view)} view: ` +
                `${gaps.length} frames, mean ${ms(mean)}, median ${ms(median(gaps))}`);
    await page.close();
  }
  const page = await b.open(browser, start);
  await b.randomKeys(page, 20000);
  const shown = async (key) => {
    await page.keyboard.press(key);
    await b.ready(page);
    return page.evaluate(() => Number(document.body.dataset.drawMs));
  };
  const last = [], first = [];
  for (let i = 0; i < 5; ++i) {
    await shown('Home');
    first.push(await shown('ArrowRight'));  // step 1, part 1
    last.push(await shown('End'));
  }
  const spread = (values) => `median ${ms(median(values))} (${Math.min(...values).toFixed(0)}–` +
                             `${Math.max(...values).toFixed(0)})`;
  console.log(`show: 20,000 keys: the last part ${spread(last)}, the first ${spread(first)}`);
  await close();
})();
