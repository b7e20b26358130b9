// Copies a script or the style sheet of the page into the site without its comments and
// indentation, which are half of what a player would download. Every line stays where it was,
// so that an error's line number in the browser is the source's (in the page's joined module,
// bundle.mjs, the line under its module's opening line).
//
//   node shrink.mjs SOURCE DESTINATION
//
// A script is read by acorn (emscripten's own parser, so always at hand), which knows a comment
// from a string or a regular expression; it is read as a module, whose rules a classic script
// in strict mode keeps too. A style sheet's comments are the only /* */ in it.
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const acorn = createRequire(import.meta.url)('acorn');
export const parsing = { ecmaVersion: 'latest', sourceType: 'module' };

// The comments' spans [start, end) in a script. A template literal over several lines would
// lose its indentation: there is none, and the build says so if one comes.
function scriptComments(text, name) {
  const spans = [];
  const options = { ...parsing, onComment: (block, body, start, end) => spans.push([start, end]) };
  for (const token of acorn.tokenizer(text, options)) {
    if (token.type === acorn.tokTypes.template && token.value.includes('\n')) {
      throw new Error(`${name}: a template literal spans lines at offset ${token.start}`);
    }
  }
  return spans;
}

function styleComments(text) {
  return [...text.matchAll(/\/\*[\s\S]*?\*\//g)].map((m) => [m.index, m.index + m[0].length]);
}

// `text` without its comments and indentation; `name` says whether it is a script (.js).
export function shrunk(text, name) {
  let out = '';
  let at = 0;
  for (const [start, end] of name.endsWith('.js') ? scriptComments(text, name) : styleComments(text)) {
    out += text.slice(at, start) + text.slice(start, end).replace(/[^\n]/g, '');
    at = end;
  }
  out += text.slice(at);
  return out.split('\n').map((line) => line.trim()).join('\n');
}

// Run, not imported (by bundle.mjs).
if (realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [source, destination] = process.argv.slice(2);
  writeFileSync(destination, shrunk(readFileSync(source, 'utf8'), source));
}
