// The studio's page. The layers are shown in the configured order (dragged by their handle,
// or moved with the arrow buttons), each element with its picture, weight (number and
// slider) and shares; the capacity and the check's findings above; the preview beside, with
// a choice and a lock per layer, a redraw of the unlocked ones and a grid of 16 draws.
#include "studio/page.hpp"

namespace tessellor::studio {
namespace {

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Tessellor studio</title>
<style>
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;color:#1d2330;background:#f6f5f2;overflow-wrap:anywhere}
header{display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center;padding:10px 16px;background:#fff;box-shadow:0 1px 2px #0002;position:sticky;top:0;z-index:2}
header h1{font-size:18px;margin:0}
#capacity{font-variant-numeric:tabular-nums}
#status{white-space:pre-wrap;font-size:13px}
#status.error{color:#b71c1c}
button{font:inherit;padding:4px 10px;border:1px solid #9aa3b5;border-radius:6px;background:#fff;cursor:pointer}
button.primary{background:#2a5db0;color:#fff;border-color:#2a5db0}
main{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:16px;padding:16px;max-width:1600px;margin:0 auto}
@media (max-width:900px){main{grid-template-columns:minmax(0,1fr)}}
section{background:#fff;border-radius:8px;padding:12px;box-shadow:0 1px 2px #0002;min-width:0}
h2{font-size:16px;margin:0 0 8px}
#warning{margin:0 16px;color:#8a4b00}
#layers{list-style:none;margin:0;padding:0}
.layer{border:1px solid #e3e1dc;border-radius:6px;margin:0 0 8px;padding:6px 8px;background:#fff}
.layer.dragging{opacity:.6;border-color:#2a5db0}
.layer-head{display:flex;gap:8px;align-items:center}
.handle{cursor:grab;user-select:none;touch-action:none;padding:2px 6px;border-radius:4px;background:#eef2fa}
.layer-name{font-weight:600;flex:1 1 auto}
.elements{width:100%;border-collapse:collapse;margin-top:4px;font-size:13px;table-layout:fixed}
.elements th{font-weight:400;font-size:12px;color:#4a5060;text-align:left;padding:0 4px}
.elements col.pic{width:44px}.elements col.name{width:28%}.elements col.weight{width:84px}.elements col.fig{width:76px}
.elements td{padding:2px 4px;border-top:1px solid #f0eee9;vertical-align:middle}
.elements img{width:32px;height:32px;object-fit:contain;background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/8px 8px}
.elements input[type=number]{width:72px}
.elements .name{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.elements input[type=range]{width:100%;min-width:60px}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
#preview-box{display:flex;justify-content:center;background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px 16px;min-height:120px}
#preview,#animation{max-width:100%;height:auto;display:block}
#picks{display:grid;grid-template-columns:auto minmax(0,1fr) auto;gap:4px 8px;align-items:center;margin:8px 0}
#picks select{max-width:100%}
#grid{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:6px;margin-top:8px}
#grid img{width:100%;height:auto;cursor:pointer;background:#eee}
#findings{list-style:none;margin:0;padding:0}
#findings li{padding:3px 0;border-bottom:1px solid #f0eee9}
.sev-error{color:#b71c1c}.sev-warning{color:#8a4b00}
.subject{font-family:ui-monospace,monospace;font-size:12px;color:#4a5060}
</style>
</head>
<body>
<header>
<h1>Tessellor studio</h1>
<span id="capacity"></span>
<button id="save" class="primary" type="button">Save</button>
<button id="rename" type="button" hidden>Rename files to keep the weights</button>
<span id="status" role="status"></span>
</header>
<p id="warning" hidden></p>
<main>
<section id="layers-panel"><h2>Layers, bottom first</h2><ol id="layers"></ol></section>
<section id="preview-panel"><h2>Preview</h2>
<div id="preview-box"><img id="preview" alt="preview of the chosen artwork"></div>
<div id="animation-box" hidden><h2 style="margin-top:12px">Animation</h2><img id="animation" alt="animation of the chosen artwork"></div>
<div id="picks"></div>
<button id="reroll" type="button">Draw the unlocked layers</button>
<button id="grid-button" type="button">Grid of 16</button>
<p id="preview-error" class="sev-error" hidden></p>
<div id="grid"></div>
<h2 style="margin-top:16px">Findings</h2><ul id="findings"></ul>
<details><summary>Facts</summary><ul id="facts"></ul></details>
</section>
</main>
<script>
'use strict';
const token = new URLSearchParams(location.search).get('token') || '';
let state = null;        // the server's state
let picks = {};          // layer name -> element file shown in the preview
let locks = {};          // layer name -> true when its element stays on a redraw
let shape = '';          // the layers and files the layer list was built for
let pending = 0;
const $ = (id) => document.getElementById(id);

function url(path, params) {
  const u = new URL(path, location.origin);
  u.searchParams.set('token', token);
  for (const [k, v] of Object.entries(params || {})) u.searchParams.set(k, v);
  return u.toString();
}
function busy(delta) { pending += delta; document.body.dataset.pending = String(pending); }
async function request(path, params, body) {
  busy(1);
  try {
    const init = body === undefined ? {} : {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
    const response = await fetch(url(path, params), init);
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/json') ? await response.json() : await response.blob();
    if (!response.ok) throw new Error(value.error || response.statusText);
    return value;
  } finally { busy(-1); }
}
function say(text, error) { const s = $('status'); s.textContent = text; s.className = error ? 'error' : ''; }
function percent(x) { return x > 0 && x < 0.00005 ? '<0.01%' : (x * 100).toFixed(2) + '%'; }
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  for (const child of children) node.append(child);
  return node;
}

async function refresh() {
  state = await request('/api/state');
  render();
}

function render() {
  const c = state.capacity;
  let text = c.identities === undefined ? 'no artwork can be drawn' : c.identities + ' different artworks';
  if (c.under_rules !== undefined && c.under_rules !== c.identities) text += ', ' + c.under_rules + ' under the rules';
  if (c.rules_error) text += ' (' + c.rules_error + ')';
  $('capacity').textContent = text + (state.unsaved ? ' \u2022 unsaved changes' : '');
  $('rename').hidden = !state.weights_changed;
  const warning = $('warning');
  warning.hidden = !state.order_warning;
  warning.textContent = state.order_warning || '';
  const newShape = JSON.stringify(state.layers.map((l) => [l.name, l.elements.map((e) => e.file).sort()]));
  if (newShape !== shape) { shape = newShape; buildLayers(); buildPicks(); }
  updateLayers();
  renderFindings();
}

function buildLayers() {
  const list = $('layers');
  list.replaceChildren();
  state.layers.forEach((layer, i) => {
    const handle = el('span', {className: 'handle', title: 'drag to reorder', textContent: '\u2630'});
    const up = el('button', {type: 'button', className: 'up', textContent: '\u2191', title: 'move up'});
    const down = el('button', {type: 'button', className: 'down', textContent: '\u2193', title: 'move down'});
    up.addEventListener('click', () => move(i, i - 1));
    down.addEventListener('click', () => move(i, i + 1));
    const name = el('span', {className: 'layer-name', textContent: layer.name + (layer.hidden ? ' (not in the identity)' : '')});
    const table = el('table', {className: 'elements'},
      el('colgroup', {}, el('col', {className: 'pic'}), el('col', {className: 'name'}), el('col', {className: 'weight'}),
        el('col', {}), el('col', {className: 'fig'}), el('col', {className: 'fig'})),
      el('thead', {}, el('tr', {}, el('th'), el('th', {textContent: 'element'}), el('th', {textContent: 'weight'}),
        el('th'), el('th', {className: 'n', textContent: 'share'}),
        el('th', {className: 'n', textContent: state.rules > 0 ? 'under rules' : ''}))));
    const sorted = layer.elements.map((e, index) => ({...e, index})).sort((a, b) => a.file < b.file ? -1 : a.file > b.file ? 1 : 0);
    for (const element of sorted) {
      const number = el('input', {type: 'number', min: 0, step: 1, value: element.weight, className: 'weight'});
      const slider = el('input', {type: 'range', min: 0, max: Math.max(100, element.weight * 2), value: element.weight, className: 'slider'});
      number.setAttribute('aria-label', 'weight of ' + element.name);
      slider.setAttribute('aria-label', 'weight of ' + element.name);
      const send = (value) => setWeight(i, element.file, value);
      number.addEventListener('change', () => { slider.value = number.value; send(number.value); });
      slider.addEventListener('input', () => { number.value = slider.value; send(slider.value); });
      const picture = el('img', {loading: 'lazy', alt: '', src: url('/layers/' + element.file.split('/').map(encodeURIComponent).join('/'))});
      const row = el('tr', {className: 'element'},
        el('td', {}, picture), el('td', {className: 'name', textContent: element.name}),
        el('td', {}, number), el('td', {}, slider),
        el('td', {className: 'n share', title: 'share of the layer as configured'}),
        el('td', {className: 'n rules', title: 'share under the rules'}));
      row.dataset.file = element.file;
      table.append(row);
    }
    const item = el('li', {className: 'layer'}, el('div', {className: 'layer-head'}, handle, name, up, down), table);
    item.dataset.index = String(i);
    item.dataset.name = layer.name;
    handle.addEventListener('pointerdown', (event) => startDrag(event, item));
    list.append(item);
  });
}

function updateLayers() {
  for (const item of $('layers').children) {
    const layer = state.layers[Number(item.dataset.index)];
    for (const row of item.querySelectorAll('tr.element')) {
      const element = layer.elements.find((e) => e.file === row.dataset.file);
      row.querySelector('.share').textContent = percent(element.share);
      row.querySelector('.rules').textContent = state.rules > 0 ? percent(element.under_rules) : '';
      const number = row.querySelector('.weight');
      if (document.activeElement !== number && Number(number.value) !== element.weight) number.value = element.weight;
    }
  }
}

// Dragging a layer by its handle: the list reorders under the pointer, and the order is
// sent when the pointer is let go.
function startDrag(event, item) {
  event.preventDefault();
  const list = $('layers');
  item.classList.add('dragging');
  const moveTo = (e) => {
    for (const other of list.children) {
      if (other === item) continue;
      const box = other.getBoundingClientRect();
      if (e.clientY > box.top && e.clientY < box.bottom) {
        const after = e.clientY > box.top + box.height / 2;
        list.insertBefore(item, after ? other.nextSibling : other);
        break;
      }
    }
  };
  const end = () => {
    document.removeEventListener('pointermove', moveTo);
    document.removeEventListener('pointerup', end);
    item.classList.remove('dragging');
    sendOrder([...list.children].map((li) => Number(li.dataset.index)));
  };
  document.addEventListener('pointermove', moveTo);
  document.addEventListener('pointerup', end);
}

function move(from, to) {
  if (to < 0 || to >= state.layers.length) return;
  const order = state.layers.map((_, i) => i);
  order.splice(to, 0, order.splice(from, 1)[0]);
  sendOrder(order);
}

async function sendOrder(order) {
  if (order.every((v, i) => v === i)) return;
  try {
    await request('/api/order', {}, {order});
    shape = '';
    await refresh();
    await showPreview();
    say('layer order changed (not saved yet)');
  } catch (error) { say(error.message, true); shape = ''; render(); }
}

// Weights are sent once the slider rests; until then the page counts as busy.
let weightTimer = null;
function setWeight(layer, file, value) {
  if (weightTimer === null) busy(1); else clearTimeout(weightTimer);
  weightTimer = setTimeout(async () => {
    weightTimer = null;
    try {
      await request('/api/weight', {}, {layer, file, weight: Number(value)});
      await refresh();
    } catch (error) { say(error.message, true); } finally { busy(-1); }
  }, 120);
}

function buildPicks() {
  const box = $('picks');
  box.replaceChildren();
  state.layers.forEach((layer, i) => {
    const select = el('select', {className: 'pick'});
    select.setAttribute('aria-label', layer.name);
    layer.elements.forEach((element) => select.append(el('option', {value: element.file, textContent: element.name})));
    if (!(layer.name in picks) || !layer.elements.some((e) => e.file === picks[layer.name])) {
      picks[layer.name] = layer.elements.length ? layer.elements[layer.elements.length - 1].file : '';
    }
    select.value = picks[layer.name];
    select.addEventListener('change', () => { picks[layer.name] = select.value; showPreview(); });
    const lock = el('input', {type: 'checkbox', className: 'lock', checked: !!locks[layer.name]});
    lock.addEventListener('change', () => { locks[layer.name] = lock.checked; });
    const label = el('label', {}, lock, ' lock');
    select.dataset.layer = String(i);
    lock.dataset.layer = String(i);
    box.append(el('span', {textContent: layer.name}), select, label);
  });
}

function pickIndices(files) {
  return state.layers.map((layer) => layer.elements.findIndex((e) => e.file === files[layer.name]));
}

async function pictureOf(indices) {
  return URL.createObjectURL(await request('/api/preview', {picks: indices.join(',')}));
}

async function showPreview() {
  const error = $('preview-error');
  try {
    const image = $('preview');
    const old = image.src;
    image.src = await pictureOf(pickIndices(picks));
    image.dataset.picks = pickIndices(picks).join(',');
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    $('animation-box').hidden = !state.animated;
    if (state.animated) {
      const animation = $('animation');
      const before = animation.src;
      animation.src = URL.createObjectURL(await request('/api/animation', {picks: pickIndices(picks).join(',')}));
      if (before.startsWith('blob:')) URL.revokeObjectURL(before);
    }
    error.hidden = true;
  } catch (e) { error.hidden = false; error.textContent = e.message; }
}

function lockedPairs() {
  const pairs = [];
  state.layers.forEach((layer, i) => {
    if (!locks[layer.name]) return;
    pairs.push(i, layer.elements.findIndex((e) => e.file === picks[layer.name]));
  });
  return pairs.join(',');
}
const seed = () => String(Math.floor(Math.random() * 2 ** 52));

function usePicks(indices) {
  state.layers.forEach((layer, i) => { picks[layer.name] = layer.elements[indices[i]].file; });
  for (const select of document.querySelectorAll('#picks select')) select.value = picks[state.layers[Number(select.dataset.layer)].name];
}

async function reroll() {
  try {
    const drawn = await request('/api/draw', {count: 1, seed: seed(), locks: lockedPairs()});
    usePicks(drawn.draws[0]);
    await showPreview();
  } catch (e) { $('preview-error').hidden = false; $('preview-error').textContent = e.message; }
}

async function grid() {
  const box = $('grid');
  try {
    const drawn = await request('/api/draw', {count: 16, seed: seed(), locks: lockedPairs()});
    for (const img of box.querySelectorAll('img')) URL.revokeObjectURL(img.src);
    box.replaceChildren();
    for (const indices of drawn.draws) {
      const img = el('img', {alt: 'drawn artwork'});
      img.dataset.picks = indices.join(',');
      img.addEventListener('click', () => { usePicks(indices); showPreview(); });
      box.append(img);
      img.src = await pictureOf(indices);
    }
  } catch (e) { $('preview-error').hidden = false; $('preview-error').textContent = e.message; }
}

function renderFindings() {
  const list = $('findings');
  const facts = $('facts');
  list.replaceChildren();
  facts.replaceChildren();
  const f = state.findings || {};
  const add = (target, severity, finding) => target.append(el('li', {className: 'sev-' + severity},
    el('span', {className: 'subject', textContent: finding.subject}), ' ', finding.message));
  for (const finding of f.errors || []) add(list, 'error', finding);
  for (const finding of f.warnings || []) add(list, 'warning', finding);
  if (!list.children.length) list.append(el('li', {textContent: 'no errors or warnings: a run would succeed'}));
  for (const finding of f.facts || []) add(facts, 'fact', finding);
}

async function save() {
  try {
    const done = await request('/api/save', {}, {});
    say(done.message);
    await refresh();
  } catch (error) { say(error.message, true); }
}

// Weights live in the file names: the renames are listed and confirmed first.
async function rename() {
  try {
    const planned = await request('/api/renames');
    if (!planned.renames.length) { say('no file needs another name'); return; }
    const list = planned.renames.map((r) => r.from + ' \u2192 ' + r.to).join('\n');
    if (!confirm('Rename these files in the layers folder?\n\n' + list)) return;
    const done = await request('/api/rename', {}, {});
    say('renamed ' + done.renamed.length + (done.renamed.length === 1 ? ' file' : ' files'));
    shape = '';
    await refresh();
  } catch (error) { say(error.message, true); }
}

$('save').addEventListener('click', save);
$('rename').addEventListener('click', rename);
$('reroll').addEventListener('click', reroll);
$('grid-button').addEventListener('click', grid);
(async () => {
  try {
    await refresh();
    await reroll();
  } catch (error) { say(error.message, true); }
  document.body.dataset.ready = '1';
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// Returns the same constant text on each call, as a view of a literal that lives as long as the
// program. Nothing is filled in per session: the script reads the token from the page's own
// address and adds it to each request, so the page has to be opened with a `token` parameter.
// Requests name layers by their index in the current order, while picks and locks are kept by
// layer name and so survive a reorder. A change to the order of layers or elements on the server
// must therefore reach the page through refresh() before indices are sent again.
std::string_view StudioPage() { return kPage; }

}  // namespace tessellor::studio
