// Joins the page's modules into the one script the page loads, shrunk as shrink.mjs does, with
// a source map back to each module's lines. They are written apart for their readers and sent
// together for the players: a file of its own costs a module about 160 bytes more gzipped than
// its share of one file, and each level of imports one more round trip before the first frame.
// The joined script is a classic one, in a function's scope of its own and in strict mode, as a
// module is: it runs as soon as it has come, where a module would wait for the page to be
// parsed and its turn among the deferred scripts (10 ms of a first frame's 40). `import.meta.url`
// is the script's address.
//
//   node bundle.mjs ENTRY OUTPUT DEPFILE DIR...
//
// An import './name.js' is name.js in the first DIR that has it. Each module becomes a
// function's scope, run once in the order the browser would run it (the modules it imports
// first), and its exports the joined module's own names, which those that import them use as
// they are, so that they shrink like any other name. The modules keep to what joins plainly,
// and the build stops at anything else: named imports and exports of declarations in the same
// folder, no `export let` (a binding that changes would be handed over once), no default
// export but of a name (the glue's, kestrim.js, which emscripten writes and which is imported
// by that name), no import cycle, no name exported twice, and no module that uses, as a global
// of the browser's, a name that another module exports (it would get the export instead).
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, join } from 'node:path';
import { acorn, parsing, shrunkScript } from './shrink.mjs';

const globalsOf = createRequire(import.meta.url)('acorn-globals');
const walk = createRequire(import.meta.url)('acorn-walk');
// What `import.meta.url` becomes: the script's address, taken as it starts.
const scriptUrl = 'scriptUrl';

const [entry, output, depfile, ...dirs] = process.argv.slice(2);

function found(name) {
  const path = dirs.map((dir) => join(dir, name)).find((p) => existsSync(p));
  if (!path) throw new Error(`${name}: not in ${dirs.join(', ')}`);
  return path;
}

// An import's module, and the names it binds that are not the exports' own.
function imported(node, name) {
  const from = node.source.value;
  if (!/^\.\/[\w-]+\.js$/.test(from)) throw new Error(`${name}: import from ${from}, not ./NAME.js`);
  const renamed = node.specifiers.map((s) => {
    if (s.type !== 'ImportSpecifier') throw new Error(`${name}: only named imports, from ${from}`);
    return s.imported.name === s.local.name ? '' : `const ${s.local.name}=${s.imported.name};`;
  });
  return { target: from.slice(2), names: node.specifiers.map((s) => s.imported.name), text: renamed.join('') };
}

// The names a module exports.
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

// Where a module reads `import.meta.url`, an edit to the script's address; the build stops at
// any other use of `import.meta`.
function metaEdits(ast, name) {
  const edits = [];
  walk.ancestor(ast, {
    MetaProperty(node, _, ancestors) {
      const parent = ancestors.at(-2);
      if (parent?.type !== 'MemberExpression' || parent.object !== node || parent.computed ||
          parent.property.name !== 'url') {
        throw new Error(`${name}: import.meta is read only as import.meta.url`);
      }
      edits.push([parent.start, parent.end, scriptUrl]);
    },
  });
  return edits;
}

// One module read: its text without its import and export keywords, each line where it was;
// what it imports, from where; what it exports; the browser's globals it uses.
function read(name, text) {
  const ast = acorn.parse(text, parsing);
  const edits = metaEdits(ast, name);
  const imports = [];
  const exported = [];
  for (const node of ast.body) {
    if (node.type === 'ImportDeclaration') {
      const found = imported(node, name);
      imports.push(found);
      edits.push([node.start, node.end, found.text]);
    } else if (node.type === 'ExportNamedDeclaration') {
      exported.push(...exportsOf(node, name));
      edits.push([node.start, node.declaration.start, '']);
    } else if (node.type === 'ExportDefaultDeclaration' && node.declaration.type === 'Identifier') {
      // The form the module's glue takes (emscripten's): the export of that name.
      exported.push(node.declaration.name);
      edits.push([node.start, node.end, '']);
    } else if (node.type.startsWith('Export')) {
      throw new Error(`${name}: ${node.type} is not joined`);
    }
  }
  let body = '';
  let at = 0;
  for (const [start, end, replacement] of edits.sort((a, b) => a[0] - b[0])) {
    body += text.slice(at, start) + replacement + text.slice(start, end).replace(/[^\n]/g, '');
    at = end;
  }
  body += text.slice(at);
  return { name, body, imports, exported, globals: globalsOf(ast).map((g) => g.name) };
}

// The modules from `entry` down its imports, each after those it imports.
function modules() {
  const order = [];
  const visiting = new Set();
  const done = new Set();
  const visit = (name) => {
    if (done.has(name)) return;
    if (visiting.has(name)) throw new Error(`an import cycle through ${name}`);
    visiting.add(name);
    const path = found(name);
    const module = { ...read(name, readFileSync(path, 'utf8')), path };
    for (const { target } of module.imports) visit(target);
    visiting.delete(name);
    done.add(name);
    order.push(module);
  };
  visit(entry);
  return order;
}

// The exports of all the modules share the joined module's scope.
function checkNames(order) {
  const exporter = new Map();
  for (const m of order) {
    for (const e of m.exported) {
      if (exporter.has(e)) throw new Error(`${e} is exported by both ${exporter.get(e)} and ${m.name}`);
      exporter.set(e, m.name);
    }
  }
  exporter.set(scriptUrl, 'the joined script');
  for (const m of order) {
    const own = new Set(m.imports.flatMap((i) => i.names));
    for (const g of m.globals) {
      if (exporter.has(g) && !own.has(g)) {
        throw new Error(`${m.name} uses a global ${g}, which ${exporter.get(g)} exports: rename one`);
      }
    }
  }
}

// Base 64 VLQ, as source maps write numbers.
function vlq(value) {
  const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let rest = value < 0 ? (-value << 1) | 1 : value << 1;
  let out = '';
  do {
    let digit = rest & 31;
    rest >>>= 5;
    if (rest > 0) digit |= 32;
    out += digits[digit];
  } while (rest > 0);
  return out;
}

// The joined script, and its map: each of a module's lines from the same line of its source.
function joined(order) {
  let code = `'use strict';\n(() => {\nconst ${scriptUrl} = document.currentScript.src;\n`;
  const mappings = ['', '', ''];
  let last = [0, 0]; // source and line of the segment before, which the next counts from
  order.forEach((m, source) => {
    const opening = m.exported.length ? `const[${m.exported.join(',')}]=(()=>{` : '(()=>{';
    code += `${opening}\n`;
    mappings.push('');
    const lines = m.body.split('\n');
    lines.forEach((line, i) => {
      mappings.push(`A${vlq(source - last[0])}${vlq(i - last[1])}A`);
      last = [source, i];
    });
    code += `${m.body}\n${m.exported.length ? `return[${m.exported.join(',')}];` : ''}})();\n`;
    mappings.push('');
  });
  code += '})();\n';
  const map = {
    version: 3, sources: order.map((m) => m.name), sourcesContent: order.map((m) => readFileSync(m.path, 'utf8')),
    names: [], mappings: mappings.join(';'),
  };
  return { code, map };
}

const order = modules();
checkNames(order);
const { code, map } = joined(order);
acorn.parse(code, { ...parsing, sourceType: 'script' }); // what was joined still parses
const result = await shrunkScript(code, { name: basename(output), map: `${output}.map`, sourceMap: map });
// Every function the joined script holds runs as the page starts, and Chromium told so compiles
// them as the script downloads rather than one by one at their first calls (4 ms of the first
// frame): a line before the script, and so one more in its map.
const compileHint = '//# allFunctionsCalledOnLoad\n';
const shrunkMap = JSON.parse(result.map);
writeFileSync(output, compileHint + result.code);
writeFileSync(`${output}.map`, JSON.stringify({ ...shrunkMap, mappings: `;${shrunkMap.mappings}` }));
writeFileSync(depfile, `${output}: ${order.map((m) => m.path.replaceAll(' ', '\\ ')).join(' ')}\n`);
