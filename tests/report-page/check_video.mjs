// Loads each video file in a <video> element of Debian's chromium, with puppeteer-core
// (installed by scripts/install-test-tools.sh), plays it, and prints what it saw as one
// JSON array, one object per file: whether the browser says it can play the type, the
// readyState after loading, the duration, whether playing advanced the clock, and the
// mean and spread of the colours of the frame drawn onto a canvas.
//
//   node check_video.mjs <folder holding node_modules/puppeteer-core> <file>...
import { createRequire } from 'node:module';
import path from 'node:path';
import process from 'node:process';

const [toolsDir, ...files] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(toolsDir), 'package.json'));
const puppeteer = require('puppeteer-core');

const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-file-access-from-files',
  '--autoplay-policy=no-user-gesture-required'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: process.env.TESSELLOR_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args,
});
const results = [];
try {
  const page = await browser.newPage();
  await page.goto('file://' + path.dirname(path.resolve(files[0])) + '/', { waitUntil: 'load' });
  for (const file of files) {
    const url = 'file://' + path.resolve(file);
    const type = file.endsWith('.mp4') ? 'video/mp4; codecs="avc1.640028"'
      : 'video/webm; codecs="vp9"';
    results.push(await page.evaluate(async (src, mime) => {
      const out = { file: src.split('/').pop(), canPlay: document.createElement('video').canPlayType(mime) };
      const video = document.createElement('video');
      video.muted = true;
      video.loop = true;
      document.body.appendChild(video);
      const loaded = new Promise((resolve) => {
        video.addEventListener('loadeddata', () => resolve('loaded'), { once: true });
        video.addEventListener('error', () => resolve('error'), { once: true });
        setTimeout(() => resolve('timeout'), 10000);
      });
      video.src = src;
      out.load = await loaded;
      out.error = video.error ? video.error.message || String(video.error.code) : null;
      out.readyState = video.readyState;
      out.duration = video.duration;
      out.width = video.videoWidth;
      out.height = video.videoHeight;
      if (out.load !== 'loaded') return out;
      try {
        await video.play();
        await new Promise((resolve) => setTimeout(resolve, 400));
        out.playedTo = video.currentTime;
        video.pause();
      } catch (error) {
        out.playError = String(error);
      }
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const context = canvas.getContext('2d');
      context.drawImage(video, 0, 0);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0, sumSquares = 0, alpha = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        const level = (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3;
        sum += level;
        sumSquares += level * level;
        alpha += pixels[i + 3];
      }
      const n = pixels.length / 4;
      out.mean = sum / n;
      out.spread = Math.sqrt(Math.max(0, sumSquares / n - (sum / n) ** 2));
      out.meanAlpha = alpha / n;
      video.remove();
      return out;
    }, url, type));
  }
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(results) + '\n');
