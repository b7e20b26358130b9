// Copies a script or the style sheet of the page into the site without its comments, its
// indentation and, in a script, the spaces it needs not, which are half of what a player would
// download. Every line stays where it was, so that an error's line number in the browser is the
// source's (in the page's joined module, bundle.mjs, the line under its module's opening line).
//
//   node shrink.mjs SOURCE DESTINATION
//
// A script is read by acorn (emscripten's own parser, so always at hand), which knows a comment
// from a string or a regular expression, as a module, whose rules a classic script in strict
// mode keeps too; the build stops where the script shrunk would not read as the same tokens. A
// style sheet's comments are the only /* */ in it.
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const acorn = createRequire(import.meta.url)('acorn');
export const parsing = { ecmaVersion: 'latest', sourceType: 'module' };

// Whether two tokens side by side would read as one: two words, a number and a dot, or two
// signs that make another (+ +, - -, / /).
function joins(left, right) {
  const [a, b] = [left.at(-1), right[0]];
  return (word.test(a) && word.test(b)) || (/\d/.test(a) && b === '.') ||
    (a === b && '+-/'.includes(a));
}
const word = /[\p{ID_Continue}$\\\u200c\u200d]/u;

// What a script reads as: its tokens, each of its kind and as written.
const tokens = (text) => [...acorn.tokenizer(text, parsing)]
  .map((t) => `${t.type.label} ${text.slice(t.start, t.end)}`).join('\n');

// A script from its tokens, each on the line it was on, with a space only between two that
// would join; its comments and other spaces go. A template literal over several lines would
// keep its line breaks but lose its indentation: there is none, and the build says so if one
// comes.
function shrunkScript(text, name) {
  let out = '';
  let end = 0;
  const lines = (gap) => gap.split('\n').length - 1;
  for (const token of acorn.tokenizer(text, parsing)) {
    const raw = text.slice(token.start, token.end);
    if (token.type === acorn.tokTypes.template && raw.includes('\n')) {
      throw new Error(`${name}: a template literal spans lines at offset ${token.start}`);
    }
    const breaks = lines(text.slice(end, token.start));
    if (breaks > 0) out += '\n'.repeat(breaks);
    else if (out && token.type !== acorn.tokTypes.dollarBraceL && joins(out, raw)) out += ' ';
    out += raw;
    end = token.end;
  }
  out += '\n'.repeat(lines(text.slice(end)));
  if (tokens(out) !== tokens(text)) {
    throw new Error(`${name}: shrunk, it would read otherwise`);
  }
  return out;
}

// A style sheet without its comments and indentation.
function shrunkStyle(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ''))
    .split('\n').map((line) => line.trim()).join('\n');
}

// `text` shrunk; `name` says whether it is a script (.js) or a style sheet.
export function shrunk(text, name) {
  return name.endsWith('.js') ? shrunkScript(text, name) : shrunkStyle(text);
}

// Run, not imported (by bundle.mjs).
if (realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [source, destination] = process.argv.slice(2);
  writeFileSync(destination, shrunk(readFileSync(source, 'utf8'), source));
}
