// Small charts drawn as plain SVG: grouped bars per period and a line of
// points over time. Each chart is an image with a title and a description,
// every bar and point names its value (aria-label and a hover title), and the
// numbers also come as a table for readers who prefer them.
import { money } from './format.js';
import { h } from './ui.js';

const SVG = 'http://www.w3.org/2000/svg';
const WIDTH = 640;
const HEIGHT = 240;
const PAD = { top: 16, right: 12, bottom: 28, left: 72 };

let chartSeq = 0;

function s(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'text') el.textContent = v;
    else el.setAttribute(k, String(v));
  }
  for (const c of children.flat()) if (c) el.append(c);
  return el;
}

/** The value range to draw, always including zero, widened a little when flat. */
function scale(values) {
  let lo = Math.min(0, ...values);
  let hi = Math.max(0, ...values);
  if (lo === hi) hi = lo + 100;
  const plotH = HEIGHT - PAD.top - PAD.bottom;
  const y = (v) => PAD.top + ((hi - v) / (hi - lo)) * plotH;
  return { lo, hi, y };
}

function frame(id, title, desc, { lo, hi, y }, labels, step) {
  const axis = [lo, (lo + hi) / 2, hi].map((v) => s('g', { class: 'chart-tick' },
    s('line', { x1: PAD.left, x2: WIDTH - PAD.right, y1: y(v), y2: y(v), stroke: '#d0d4d9', 'stroke-width': 1 }),
    s('text', { x: PAD.left - 6, y: y(v) + 4, 'text-anchor': 'end', 'font-size': 11, fill: '#555', text: money(Math.round(v)) })));
  const ticks = labels.map((l, i) => s('text', {
    x: PAD.left + step * (i + 0.5), y: HEIGHT - 8, 'text-anchor': 'middle', 'font-size': 11, fill: '#555', text: l,
  }));
  return s('svg', {
    viewBox: `0 0 ${WIDTH} ${HEIGHT}`, role: 'img', 'aria-labelledby': `${id}-title ${id}-desc`, class: 'chart', width: '100%',
  }, s('title', { id: `${id}-title`, text: title }), s('desc', { id: `${id}-desc`, text: desc }), axis, ticks,
  s('line', { x1: PAD.left, x2: WIDTH - PAD.right, y1: y(0), y2: y(0), stroke: '#333', 'stroke-width': 1 }));
}

function numbersTable(title, labels, series) {
  return h('details', { class: 'chart-numbers' }, h('summary', { text: `${title}: the numbers` }),
    h('table', { class: 'data' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', text: 'Month' }), series.map((se) => h('th', { scope: 'col', class: 'num', text: se.name })))),
      h('tbody', {}, labels.map((l, i) => h('tr', {}, h('th', { scope: 'row', text: l }),
        series.map((se) => h('td', { class: 'num', text: money(se.values[i]) })))))));
}

/**
 * Grouped bars: for each label one bar per series (`{ name, values (cents),
 * color }`). Bars carry data-series, data-index and data-cents.
 */
export function barChart({ title, desc, labels, series }) {
  const id = `chart${++chartSeq}`;
  const sc = scale(series.flatMap((se) => se.values));
  const step = (WIDTH - PAD.left - PAD.right) / Math.max(1, labels.length);
  const barW = (step * 0.8) / Math.max(1, series.length);
  const svg = frame(id, title, desc, sc, labels, step);
  series.forEach((se, k) => se.values.forEach((v, i) => {
    const top = Math.min(sc.y(v), sc.y(0));
    const label = `${se.name}, ${labels[i]}: ${money(v)}`;
    svg.append(s('rect', {
      class: 'chart-bar', x: PAD.left + step * i + step * 0.1 + barW * k, y: top, width: barW,
      height: Math.max(v === 0 ? 0 : 1, Math.abs(sc.y(v) - sc.y(0))), fill: se.color,
      'data-series': se.name, 'data-index': i, 'data-cents': v, 'aria-label': label, role: 'presentation',
    }, s('title', { text: label })));
  }));
  const legend = h('ul', { class: 'chart-legend' }, series.map((se) => h('li', {},
    h('span', { class: 'chart-swatch', style: `background:${se.color}`, 'aria-hidden': 'true' }), se.name)));
  return h('figure', { class: 'chart-figure' }, svg, legend, numbersTable(title, labels, series));
}

/** A line through one point per label (`values` in cents); points carry data-index and data-cents. */
export function lineChart({ title, desc, labels, name, values, color = '#2b6cb0' }) {
  const id = `chart${++chartSeq}`;
  const sc = scale(values);
  const step = (WIDTH - PAD.left - PAD.right) / Math.max(1, labels.length);
  const svg = frame(id, title, desc, sc, labels, step);
  const pts = values.map((v, i) => [PAD.left + step * (i + 0.5), sc.y(v)]);
  svg.append(s('polyline', { points: pts.map(([x, y]) => `${x},${y}`).join(' '), fill: 'none', stroke: color, 'stroke-width': 2 }));
  values.forEach((v, i) => {
    const label = `${name}, ${labels[i]}: ${money(v)}`;
    svg.append(s('circle', {
      class: 'chart-point', cx: pts[i][0], cy: pts[i][1], r: 4, fill: color, 'data-index': i, 'data-cents': v, 'aria-label': label,
    }, s('title', { text: label })));
  });
  return h('figure', { class: 'chart-figure' }, svg, numbersTable(title, labels, [{ name, values }]));
}
