// Copies the page's script or style sheet into the site without its comments and indentation,
// which are half of what a player would download. Every line stays where it was, so that an
// error's line number in the browser is the source's.
//
//   node shrink.mjs SOURCE DESTINATION
//
// A script is read by acorn (emscripten's own parser, so always at hand), which knows a comment
// from a string or a regular expression; a style sheet's comments are the only /* */ in it.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [source, destination] = process.argv.slice(2);
const text = readFileSync(source, 'utf8');

// The comments' spans [start, end) in a script. A template literal over several lines would
// lose its indentation: there is none, and the build says so if one comes.
function scriptComments() {
  const acorn = createRequire(import.meta.url)('acorn');
  const spans = [];
  const options = {
    ecmaVersion: 'latest', sourceType: 'script',
    onComment: (block, body, start, end) => spans.push([start, end]),
  };
  for (const token of acorn.tokenizer(text, options)) {
    if (token.type === acorn.tokTypes.template && token.value.includes('\n')) {
      throw new Error(`${source}: a template literal spans lines at offset ${token.start}`);
    }
  }
  return spans;
}

function styleComments() {
  return [...text.matchAll(/\/\*[\s\S]*?\*\//g)].map((m) => [m.index, m.index + m[0].length]);
}

let out = '';
let at = 0;
for (const [start, end] of source.endsWith('.js') ? scriptComments() : styleComments()) {
  out += text.slice(at, start) + text.slice(start, end).replace(/[^\n]/g, '');
  at = end;
}
out += text.slice(at);
writeFileSync(destination, out.split('\n').map((line) => line.trim()).join('\n'));
