#!/usr/bin/env node
// Builds the shipped front panel: copies the readable source page and replaces every font placeholder
// url("@fontsource/<package>/files/<file>.woff") with that WOFF file as a base64 data URL, so the page
// the editor serves references nothing outside itself.
//
// usage: node tools/build-page.mjs <source ui.html> <output html>
// Fonts come from node_modules/@fontsource/... at the repository root (installed by `npm ci`).

import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const PLACEHOLDER = /url\(\s*["']?@fontsource\/([a-z0-9-]+)\/files\/([a-z0-9-]+\.woff)["']?\s*\)/g;

function fail(message) {
  process.stderr.write(`build-page: ${message}\n`);
  process.exit(1);
}

const [source, output] = process.argv.slice(2);
if (!source || !output) fail('usage: node tools/build-page.mjs <source ui.html> <output html>');
if (!existsSync(source)) fail(`source page not found: ${source}`);

const page = readFileSync(source, 'utf8');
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
