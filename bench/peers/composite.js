// What a user would script instead of tessellor: the same combinations composited with
// the sharp image library and written as PNG (zlib level 6, adaptive row filters).
// Prints one machine-readable line:
//   peer artworks=<n> in_flight=<k> seconds=<s> ms_per_artwork=<m>
//
//   node composite.js <combinations.json> <out_dir> <artworks in flight>
'use strict';
const fs = require('fs');
const path = require('path');
const sharp = require('sharp');

const [combinationsFile, outDir, inFlightText] = process.argv.slice(2);
const job = JSON.parse(fs.readFileSync(combinationsFile, 'utf8'));
const inFlight = Math.max(1, Number(inFlightText) || 1);
const hex = job.background.replace('#', '');
const background = {
  r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16),
  b: parseInt(hex.slice(4, 6), 16), alpha: 1,
};

// A layer as a composite input: the file itself, or its pixels with alpha scaled by the
// layer's opacity (percent) when that is below 100.
async function Input(layer) {
  if (layer.opacity >= 100) return { input: layer.path };
  const { data, info } = await sharp(layer.path).ensureAlpha()
      .linear([1, 1, 1, layer.opacity / 100], [0, 0, 0, 0])
      .raw().toBuffer({ resolveWithObject: true });
  return { input: data, raw: { width: info.width, height: info.height, channels: 4 } };
}

async function Make(index) {
  const layers = await Promise.all(job.artworks[index].map(Input));
  await sharp({ create: { width: job.width, height: job.height, channels: 4, background } })
      .composite(layers)
      .png({ compressionLevel: 6, adaptiveFiltering: true })
      .toFile(path.join(outDir, `peer-${index + 1}.png`));
}

async function Main() {
  fs.mkdirSync(outDir, { recursive: true });
  const start = process.hrtime.bigint();
  let next = 0;
  const worker = async () => {
    while (next < job.artworks.length) await Make(next++);
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const n = job.artworks.length;
  console.log(`peer artworks=${n} in_flight=${inFlight} seconds=${seconds.toFixed(3)} ` +
              `ms_per_artwork=${(seconds * 1000 / n).toFixed(1)}`);
}

Main().catch((error) => {
  console.error(`composite.js: ${error.message}`);
  process.exit(1);
});
