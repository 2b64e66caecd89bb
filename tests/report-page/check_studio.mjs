// Drives Debian's chromium through the studio's page as an artist would, with puppeteer-core
// (installed by scripts/install-test-tools.sh), and prints what it saw as one JSON object;
// the test that runs it decides what is right.
//
//   node check_studio.mjs <folder holding node_modules/puppeteer-core> <studio URL> [screenshot.png]
//
// Steps: drag the first layer below the second; set the first layer's first element (by file
// name) to weight 0, then 50, and rename its file to keep it; lock the first layer and draw the others five times; draw a grid
// of 16; save. With a screenshot path, the page is first shown with a grid drawn and
// photographed.
import { createRequire } from 'node:module';
import path from 'node:path';
import process from 'node:process';

const [toolsDir, url, screenshot] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(toolsDir), 'package.json'));
const puppeteer = require('puppeteer-core');

const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: process.env.TESSELLOR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
const result = { errors: [] };
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => result.errors.push(String(error)));
  await page.setViewport({ width: 1400, height: 1000 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  const settled = () => page.waitForFunction(() => document.body.dataset.pending === '0',
    { timeout: 30000 });
  await settled();
  const order = () => page.$$eval('#layers > li', (items) => items.map((li) => li.dataset.name));
  const capacity = () => page.$eval('#capacity', (node) => node.textContent);
  const firstRow = '#layers > li:first-child tr.element';
  const share = () => page.$eval(`${firstRow} .share`, (node) => node.textContent);
  result.initial = { order: await order(), capacity: await capacity() };
  if (screenshot) {
    // The page as it opens, with a grid drawn: the picture of the user guide.
    await page.click('#grid-button');
    await settled();
    await page.waitForFunction(() => [...document.querySelectorAll('#grid img')].every((img) => img.complete),
      { timeout: 30000 });
    await page.screenshot({ path: screenshot });
  }

  // Drag the first layer's handle below the middle of the second layer.
  const handle = await page.$('#layers > li:first-child .handle');
  const from = await handle.boundingBox();
  const second = await (await page.$('#layers > li:nth-child(2)')).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, second.y + second.height * 0.75, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction((before) => document.querySelector('#layers > li').dataset.name !== before
    && document.body.dataset.pending === '0', { timeout: 30000 }, result.initial.order[0]);
  await settled();
  result.dragged = { order: await order(), capacity: await capacity() };

  // Weights: the number field of the first element of the (new) first layer.
  const setWeight = async (value) => {
    const field = await page.$(`${firstRow} input.weight`);
    await field.click({ clickCount: 3 });
    await field.type(String(value));
    await page.keyboard.press('Tab');
    await settled();
    return { share: await share(), capacity: await capacity(),
      slider: await page.$eval(`${firstRow} input.slider`, (node) => node.value) };
  };
  result.weights = { before: { share: await share(), capacity: await capacity() } };
  result.weights.zero = await setWeight(0);
  result.weights.fifty = await setWeight(50);

  // Keep the weight: the renames are listed in a confirmation, then done.
  page.once('dialog', async (dialog) => {
    result.renameDialog = dialog.message();
    await dialog.accept();
  });
  await page.click('#rename');
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('renamed'),
    { timeout: 30000 });
  await settled();
  result.renamed = { status: await page.$eval('#status', (node) => node.textContent),
    buttonHidden: await page.$eval('#rename', (node) => node.hidden), share: await share() };

  // Lock the first layer, then draw the others five times.
  await page.click('#picks input.lock[data-layer="0"]');
  const picks = () => page.$$eval('#picks select', (selects) => selects.map((s) => s.value));
  result.locked = { before: await picks(), draws: [] };
  for (let i = 0; i < 5; ++i) {
    await page.click('#reroll');
    await settled();
    result.locked.draws.push({
      picks: await picks(),
      preview: await page.$eval('#preview', (img) => ({ width: img.naturalWidth, picks: img.dataset.picks })),
    });
  }

  await page.click('#grid-button');
  await settled();
  await page.waitForFunction(() => [...document.querySelectorAll('#grid img')].every((img) => img.complete),
    { timeout: 30000 });
  result.grid = await page.$$eval('#grid img', (images) => images.map((img) => ({
    width: img.naturalWidth, picks: img.dataset.picks })));

  await page.click('#save');
  await settled();
  result.saved = { status: await page.$eval('#status', (node) => node.textContent),
    capacity: await capacity() };
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(result) + '\n');
