// Writes the combinations of a finished tessellor run (its metadata documents) as one JSON
// file: the canvas, the layers' opacities and, per artwork in edition order, the layer
// file paths to lay over each other. The peer script composites exactly these.
//
//   node combinations.js <workspace> <count> <out.json>
'use strict';
const fs = require('fs');
const path = require('path');

const [workspace, countText, out] = process.argv.slice(2);
const config = JSON.parse(fs.readFileSync(path.join(workspace, 'config.json'), 'utf8'));
const layersDir = path.resolve(workspace, config.layers_directory);
const opacity = new Map(config.layers.map((l) => [l.name, l.opacity]));

// Element name -> file path, per layer folder (names carry "<delimiter><weight>").
const files = new Map();
for (const layer of config.layers) {
  const byName = new Map();
  for (const file of fs.readdirSync(path.join(layersDir, layer.name))) {
    const stem = file.replace(/\.[^.]*$/, '');
    byName.set(stem.split(config.delimitter)[0], path.join(layersDir, layer.name, file));
  }
  files.set(layer.name, byName);
}

const artworks = [];
for (let edition = 1; edition <= Number(countText); ++edition) {
  const doc = JSON.parse(fs.readFileSync(
      path.join(workspace, 'out', 'json', `${config.artwork.prefix}-${edition}.json`), 'utf8'));
  artworks.push(doc.Attributes.map((a) => ({
    path: files.get(a.trait_type).get(a.value),
    opacity: opacity.get(a.trait_type),
  })));
}
fs.writeFileSync(out, JSON.stringify({
  width: config.artwork.width,
  height: config.artwork.height,
  background: config.artwork.background,
  artworks,
}, null, 1));
