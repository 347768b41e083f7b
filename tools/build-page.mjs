#!/usr/bin/env node
// Builds the shipped front panel, one self-contained HTML document, from the readable source page:
// - each <link rel="stylesheet" href="part.css"> becomes a <style> element holding that file;
// - the run of <script src="part.js"></script> elements becomes one classic strict-mode <script>
//   holding the files joined in the order the page lists them;
// - every font placeholder url("@fontsource/<package>/files/<file>.woff") becomes that WOFF file as
//   a base64 data URL.
// Parts are named relative to the source page and stay inside its folder. The result references
// nothing outside itself, or the build fails.
//
// usage: node tools/build-page.mjs <source ui.html> <output html>
// Fonts come from node_modules/@fontsource/... at the repository root (installed by `npm ci`).

import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const PLACEHOLDER = /url\(\s*["']?@fontsource\/([a-z0-9-]+)\/files\/([a-z0-9-]+\.woff)["']?\s*\)/g;
const STYLESHEET = /<link rel="stylesheet" href="([^"]*)">/g;
const SCRIPT = /<script src="([^"]*)"><\/script>/g;
const SCRIPT_RUN = /<script src="[^"]*"><\/script>(?:\s*<script src="[^"]*"><\/script>)*/g;

function fail(message) {
  process.stderr.write(`build-page: ${message}\n`);
  process.exit(1);
}

const [source, output] = process.argv.slice(2);
if (!source || !output) fail('usage: node tools/build-page.mjs <source ui.html> <output html>');
if (!existsSync(source)) fail(`source page not found: ${source}`);

const folder = resolve(dirname(source));
// A part's text, which may not close the element it goes into.
function part(name, closing) {
  const path = resolve(folder, name);
  if (!path.startsWith(folder + sep) || !/\.(css|js)$/.test(name)) fail(`${source}: not a part beside the page: ${name}`);
  if (!existsSync(path)) fail(`${source}: part not found: ${name}`);
  const text = readFileSync(path, 'utf8');
  if (text.toLowerCase().includes(closing)) fail(`${name} contains "${closing}", which would end its element early`);
  return text.endsWith('\n') ? text : `${text}\n`;
}

let page = readFileSync(source, 'utf8');
page = page.replace(STYLESHEET, (_, name) => `<style>\n${part(name, '</style')}</style>`);
const runs = page.match(SCRIPT_RUN) || [];
if (runs.length > 1) fail(`${source}: the scripts must stand together, one after another`);
if (runs.length === 1) {
  const joined = [...runs[0].matchAll(SCRIPT)].map(([, name]) => `// ${name}\n${part(name, '</script')}`).join('\n');
  page = page.replace(runs[0], () => `<script>\n'use strict';\n\n${joined}</script>`);
}

const wanted = [...page.matchAll(PLACEHOLDER)];
if (wanted.length === 0) fail(`${source} has no font placeholders (url("@fontsource/<package>/files/<file>.woff"))`);

const fonts = new Map();
for (const [, pkg, file] of wanted) {
  const path = join(repoRoot, 'node_modules', '@fontsource', pkg, 'files', file);
  if (!existsSync(path)) {
    fail(`font file missing: ${relative(process.cwd(), path) || path} (run "npm ci" in ${repoRoot})`);
  }
  fonts.set(`${pkg}/${file}`, readFileSync(path).toString('base64'));
}

const built = page.replace(PLACEHOLDER, (_, pkg, file) => `url("data:font/woff;base64,${fonts.get(`${pkg}/${file}`)}")`);

// The shipped page may load nothing: no url() other than data URLs, no src or href attributes.
const outside = built.match(/url\(\s*(?!["']?data:)[^)]{0,80}|\s(?:src|href)\s*=\s*["'][^"']{0,80}/);
if (outside) fail(`${source} references something outside the page: ${outside[0].trim()}`);

mkdirSync(dirname(resolve(output)), { recursive: true });
const tmp = `${output}.tmp-${process.pid}`;
writeFileSync(tmp, built);
renameSync(tmp, output);
