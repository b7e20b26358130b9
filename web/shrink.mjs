// Copies a script or the style sheet of the page into the site as small as it can go. A script
// goes through terser (the build installs it from web/package-lock.json): compressed, its
// names shortened, its comments gone, which is two fifths of what a player would download;
// with --map a source map beside it (NAME.map, which no player fetches) leads the browser's
// tools back to the source's lines. A style sheet loses its comments and indentation, the page
// its indentation (it has no <pre> or <textarea>, where that would show), a web app manifest
// its spaces.
//
//   node shrink.mjs SOURCE DESTINATION [--map] [--own-names]
//
// A script is a module where its name ends in .mjs or the caller says so (bundle.mjs), else a
// classic script, whose top-level names stay, for other scripts may use them, unless
// --own-names says that none does.
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
export const acorn = require('acorn');
export const parsing = { ecmaVersion: 'latest', sourceType: 'module' };

// terser is the build's own (NODE_PATH names where it installed it).
function terser() {
  try {
    return require('terser');
  } catch {
    throw new Error('terser is not installed: build the site with CMake, which installs it from web/package-lock.json');
  }
}

// `text` shrunk, and its source map where `map` names the file it goes to. `sourceMap`, if
// given, is the map of `text` to its own sources (a joined module's, bundle.mjs).
export async function shrunkScript(text, { name, module = false, ownNames = module, map = null, sourceMap = null }) {
  const result = await terser().minify({ [name]: text }, {
    module, toplevel: ownNames, ecma: 2020,
    // Function expressions that use no `this` become arrows: none is called with new.
    compress: { passes: 3, unsafe_arrows: true },
    format: { comments: false },
    sourceMap: map ? { url: basename(map), includeSources: true, ...(sourceMap ? { content: sourceMap } : {}) } : false,
  });
  return { code: `${result.code}\n`, map: result.map ?? null };
}

// A style sheet without its comments and indentation.
export function shrunkStyle(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').split('\n').map((line) => line.trim())
    .filter(Boolean).join('\n') + '\n';
}

async function shrinkFile(source, destination, { withMap, ownNames }) {
  const text = readFileSync(source, 'utf8');
  if (source.endsWith('.html')) {
    if (/<(pre|textarea)\b/i.test(text)) throw new Error(`${source}: its indentation may show`);
    writeFileSync(destination, text.replace(/^[ \t]+/gm, ''));
    return;
  }
  if (source.endsWith('.webmanifest')) {
    writeFileSync(destination, `${JSON.stringify(JSON.parse(text))}\n`);
    return;
  }
  if (!source.endsWith('.js') && !source.endsWith('.mjs')) {
    writeFileSync(destination, shrunkStyle(text));
    return;
  }
  const map = withMap ? `${destination}.map` : null;
  const module = source.endsWith('.mjs');
  const result = await shrunkScript(text, { name: basename(source), module, ownNames: module || ownNames, map });
  writeFileSync(destination, result.code);
  if (map) writeFileSync(map, result.map);
}

// Run, not imported (by bundle.mjs).
if (realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [source, destination, ...flags] = process.argv.slice(2);
  await shrinkFile(source, destination, { withMap: flags.includes('--map'), ownNames: flags.includes('--own-names') });
}
