// Draws the site's icon (site/icon.svg) as the PNG pictures a web app's manifest names, at
// each size asked for, for the systems that take no SVG for a home screen. The icon is
// rectangles on a square grid and is drawn exactly, a whole number of pixels to a unit; the
// build stops at anything else in it, rather than draw it wrong.
//
//   node icons.mjs SVG OUTPUT_PREFIX SIZE...       writes OUTPUT_PREFIX-SIZE.png for each
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

// The icon's grid and its rectangles, painted in order, each with its colour as #rrggbb.
function shapes(svg) {
  const view = /<svg\b[^>]*\bviewBox="0 0 (\d+) (\d+)"/.exec(svg);
  if (!view || view[1] !== view[2]) throw new Error('icon.svg: a square viewBox from 0 0 is drawn, nothing else');
  const grid = Number(view[1]);
  const body = svg.slice(svg.indexOf('>', view.index) + 1, svg.lastIndexOf('</svg>'));
  const rects = [];
  for (const element of body.match(/<[^>]*>/g) ?? []) {
    const rect = /^<rect((?:\s+[\w-]+="[^"]*")*)\s*\/>$/.exec(element);
    if (!rect) throw new Error(`icon.svg: only rectangles are drawn, not ${element}`);
    const attributes = Object.fromEntries([...rect[1].matchAll(/([\w-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
    const { x = '0', y = '0', width, height, fill, ...rest } = attributes;
    if (Object.keys(rest).length || !/^#[0-9a-f]{6}$/i.test(fill ?? '') ||
        ![x, y, width, height].every((n) => /^\d+$/.test(n ?? ''))) {
      throw new Error(`icon.svg: a rectangle is whole units and a #rrggbb fill: ${element}`);
    }
    rects.push({ x: +x, y: +y, width: +width, height: +height, fill: fill.toLowerCase() });
  }
  return { grid, rects };
}

// Each unit of the grid, as the index of its colour in the palette.
function paint({ grid, rects }) {
  const palette = [];
  const units = new Uint8Array(grid * grid);
  for (const r of rects) {
    if (!palette.includes(r.fill)) palette.push(r.fill);
    for (let y = r.y; y < Math.min(grid, r.y + r.height); y++) {
      units.fill(palette.indexOf(r.fill), y * grid + r.x, y * grid + Math.min(grid, r.x + r.width));
    }
  }
  return { grid, palette, units };
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// The painted grid as a PNG of `size` pixels square, a palette image.
function png({ grid, palette, units }, size) {
  if (size % grid !== 0) throw new Error(`icon.svg: ${size} px is no whole number of its ${grid} units`);
  const scale = size / grid;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 3, 0, 0, 0], 8); // 8 bits, palette colour, the usual compression and filter, no interlace
  const colours = Buffer.from(palette.flatMap((c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16))));
  const rows = Buffer.alloc(size * (size + 1));
  for (let y = 0; y < size; y++) {
    const row = rows.subarray(y * (size + 1) + 1, (y + 1) * (size + 1)); // after its filter byte, 0
    for (let x = 0; x < size; x++) row[x] = units[Math.floor(y / scale) * grid + Math.floor(x / scale)];
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('PLTE', colours), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

const [svg, prefix, ...sizes] = process.argv.slice(2);
const painted = paint(shapes(readFileSync(svg, 'utf8')));
for (const size of sizes.map(Number)) writeFileSync(`${prefix}-${size}.png`, png(painted, size));
