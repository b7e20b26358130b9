// Joins the page's modules into the one module the page loads, each shrunk as shrink.mjs does.
// They are written apart for their readers and sent together for the players: a file of its
// own costs a module about 160 bytes more gzipped than its share of one file, and each level
// of imports one more round trip before the first frame.
//
//   node bundle.mjs ENTRY OUTPUT DEPFILE DIR...
//
// An import './name.js' is name.js in the first DIR that has it. Each module becomes a
// function's scope, run once in the order the browser would run it (the modules it imports
// first) and giving its exports to those that import it; DEPFILE lists the modules read, for
// the build. The modules keep to what joins plainly, and the build stops at anything else:
// named imports and exports of declarations in the same folder, no `export let` (a binding
// that changes would be handed over once), no default export, no import cycle.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { acorn, parsing, shrunk } from './shrink.mjs';

const [entry, output, depfile, ...dirs] = process.argv.slice(2);

function found(name) {
  const path = dirs.map((dir) => join(dir, name)).find((p) => existsSync(p));
  if (!path) throw new Error(`${name}: not in ${dirs.join(', ')}`);
  return path;
}

// The name a module's exports go by in the joined module.
const binding = (name) => `$${name.replace(/\.js$/, '').replace(/\W/g, '_')}`;

function imported(node, name) {
  const from = node.source.value;
  if (!/^\.\/[\w-]+\.js$/.test(from)) throw new Error(`${name}: import from ${from}, not ./NAME.js`);
  const names = node.specifiers.map((s) => {
    if (s.type !== 'ImportSpecifier') throw new Error(`${name}: only named imports, from ${from}`);
    return s.imported.name === s.local.name ? s.local.name : `${s.imported.name}:${s.local.name}`;
  });
  const target = from.slice(2);
  return { target, text: names.length ? `const{${names.join(',')}}=${binding(target)};` : '' };
}

// The names a module exports, and its text without the `export` keywords.
function exportsOf(node, name) {
  const declaration = node.declaration;
  if (node.source || !declaration) throw new Error(`${name}: export only declarations`);
  if (declaration.type === 'VariableDeclaration') {
    if (declaration.kind !== 'const') throw new Error(`${name}: export ${declaration.kind}, not const`);
    if (declaration.declarations.some((d) => d.id.type !== 'Identifier')) {
      throw new Error(`${name}: export names, not patterns`);
    }
    return declaration.declarations.map((d) => d.id.name);
  }
  return [declaration.id.name];
}

// One module as a function's scope, its imports read from those already run.
function joined(name, text, visit) {
  const edits = [];
  const exported = [];
  for (const node of acorn.parse(text, parsing).body) {
    if (node.type === 'ImportDeclaration') {
      const { target, text: replacement } = imported(node, name);
      visit(target);
      edits.push([node.start, node.end, replacement]);
    } else if (node.type === 'ExportNamedDeclaration') {
      exported.push(...exportsOf(node, name));
      edits.push([node.start, node.declaration.start, '']);
    } else if (node.type.startsWith('Export')) {
      throw new Error(`${name}: ${node.type} is not joined`);
    }
  }
  // Each line stays where it was in its module, under the module's opening line.
  let body = '';
  let at = 0;
  for (const [start, end, replacement] of edits) {
    body += text.slice(at, start) + replacement + text.slice(start, end).replace(/[^\n]/g, '');
    at = end;
  }
  body += text.slice(at);
  return `const ${binding(name)}=(()=>{\n${body}\nreturn{${exported.join(',')}};\n})();`;
}

const paths = [];
const parts = [];
const visiting = new Set();
const done = new Set();

function visit(name) {
  if (done.has(name)) return;
  if (visiting.has(name)) throw new Error(`an import cycle through ${name}`);
  visiting.add(name);
  const path = found(name);
  paths.push(path);
  const part = joined(name, shrunk(readFileSync(path, 'utf8'), path), visit);
  visiting.delete(name);
  done.add(name);
  parts.push(part);
}

visit(entry);
const bundle = parts.join('\n') + '\n';
acorn.parse(bundle, parsing); // what was joined still parses
writeFileSync(output, bundle);
writeFileSync(depfile, `${output}: ${paths.map((p) => p.replaceAll(' ', '\\ ')).join(' ')}\n`);
