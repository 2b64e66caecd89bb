// Drives Debian's chromium through a report page as a reader would, with puppeteer-core
// (installed by scripts/install-test-tools.sh), and prints what it saw as one JSON object;
// the test that runs it decides what is right from the collection's own documents.
//
//   node check_page.mjs <folder holding node_modules/puppeteer-core> <page.html> '<plan>'
//
// The plan (JSON): {"widths": [320, ...], "traits": [[type index, value index], ...],
//   "queries": ["text for the filter box", ...], "open": "edition to open",
//   "viewerTrait": index of the trait to click in the viewer,
//   "screenshot": {"path": "...", "width": 1400, "height": 1000}}, every member optional.
import { createRequire } from 'node:module';
import path from 'node:path';
import process from 'node:process';

const [toolsDir, pageFile, planText] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(toolsDir), 'package.json'));
const puppeteer = require('puppeteer-core');
const plan = JSON.parse(planText || '{}');

const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-file-access-from-files'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: process.env.TESSELLOR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
const result = {};
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto('file://' + path.resolve(pageFile), { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });

  const gallery = () => page.$$eval('#gallery-grid figure', (figures) =>
    figures.map((figure) => figure.getAttribute('data-edition')));
  const status = () => page.$eval('#gallery-status', (node) => node.textContent);
  result.initial = { editions: await gallery(), status: await status() };
  result.ranking = await page.$$eval('#ranking-list > li', (rows) =>
    rows.map((row) => row.getAttribute('data-edition')));

  result.widths = [];
  for (const width of plan.widths || []) {
    await page.setViewport({ width, height: 900 });
    result.widths.push(await page.evaluate(() => ({
      width: window.innerWidth,
      clientWidth: document.documentElement.clientWidth,
      scrollWidth: document.documentElement.scrollWidth,
    })));
  }
  await page.setViewport({ width: 1400, height: 900 });

  // A click on a chart's value: the gallery then holds the artworks carrying it.
  result.traits = [];
  for (const [t, v] of plan.traits || []) {
    const selector = `#traits button.trait[data-t="${t}"][data-v="${v}"]`;
    const label = await page.$eval(selector, (button) => button.textContent);
    await page.click(selector);
    result.traits.push({ label, editions: await gallery(), status: await status() });
  }
  // Typing in the filter box: "Show all" first, then the text, then Enter.
  result.queries = [];
  for (const query of plan.queries || []) {
    if (await page.$eval('#filter-clear', (button) => !button.hidden)) {
      await page.click('#filter-clear');
    }
    await page.type('#filter', query);
    await page.keyboard.press('Enter');
    result.queries.push({ query, editions: await gallery(), status: await status() });
  }
  if (await page.$eval('#filter-clear', (button) => !button.hidden)) {
    await page.click('#filter-clear');
  }
  if (plan.open !== undefined) {
    await page.click(`#gallery-grid figure[data-edition="${plan.open}"] a.open`);
    await page.waitForFunction(() => {
      const images = [...document.querySelectorAll('#viewer-pictures img')];
      const videos = [...document.querySelectorAll('#viewer-pictures video')];
      return images.length > 0 && images.every((image) => image.complete && image.naturalWidth > 0)
        && videos.every((video) => video.readyState >= 1 || video.error);
    }, { timeout: 30000 });
    // The page asks for muted autoplay; a loaded machine's Chromium may defer it, so the
    // videos are started here too: what counts is that they play, not when they start.
    await page.evaluate(() => Promise.all([...document.querySelectorAll('#viewer-pictures video')]
      .map((video) => video.play().catch(() => {}))));
    await page.waitForFunction(() => [...document.querySelectorAll('#viewer-pictures video')]
      .every((video) => (video.readyState >= 2 && !video.paused) || video.error),
    { timeout: 30000 });
    result.viewer = await page.evaluate(() => {
      const viewer = document.getElementById('viewer');
      return {
        open: viewer.open,
        edition: viewer.getAttribute('data-edition'),
        title: document.getElementById('viewer-title').textContent,
        pictures: [...viewer.querySelectorAll('#viewer-pictures img')].map((image) => ({
          src: image.getAttribute('src'),
          width: image.naturalWidth,
          height: image.naturalHeight,
        })),
        // Its videos, loaded and playing (the clock moves on from 0).
        videos: [...viewer.querySelectorAll('#viewer-pictures video')].map((video) => ({
          src: video.getAttribute('src'),
          width: video.videoWidth,
          height: video.videoHeight,
          error: video.error ? video.error.code : null,
          playing: !video.paused,
        })),
        // Per trait button: its type and its value, as shown.
        traits: [...viewer.querySelectorAll('#viewer-traits button.trait')].map((button) =>
          [...button.querySelectorAll('bdi')].map((text) => text.textContent)),
      };
    });
    await page.setViewport({ width: 320, height: 640 });
    result.viewer.narrow = await page.evaluate(() => {
      const viewer = document.getElementById('viewer');
      return { clientWidth: viewer.clientWidth, scrollWidth: viewer.scrollWidth,
        windowWidth: window.innerWidth, right: viewer.getBoundingClientRect().right };
    });
    await page.setViewport({ width: 1400, height: 900 });
    if (plan.viewerTrait !== undefined) {
      const buttons = await page.$$('#viewer-traits button.trait');
      await buttons[plan.viewerTrait].click();
      result.viewerTrait = {
        editions: await gallery(),
        status: await status(),
        viewerOpen: await page.$eval('#viewer', (viewer) => viewer.open),
      };
    }
  }
  if (plan.screenshot) {
    const shot = plan.screenshot;
    await page.setViewport({ width: shot.width || 1400, height: shot.height || 1000 });
    await page.evaluate(() => window.scrollTo(0, 0));
    // Every image in sight loaded (lazy ones further down are not asked for).
    await page.waitForFunction(() => [...document.images].every((image) => {
      const box = image.getBoundingClientRect();
      return image.complete || box.top > window.innerHeight || box.bottom < 0;
    }), { timeout: 30000 });
    await page.screenshot({ path: shot.path, fullPage: !!shot.fullPage });
  }
  result.errors = errors;
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(result) + '\n');
