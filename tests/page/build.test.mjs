// The page build: the shipped page is the source page with its parts joined in and its fonts
// inlined, and loads nothing from outside itself.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildPage, launchBrowser, repoRoot, withPanel } from './harness.mjs';

const FACES = [
  ['Michroma', 400, 'michroma', 'michroma-latin-400-normal.woff'],
  ['VT323', 400, 'vt323', 'vt323-latin-400-normal.woff'],
  ['Barlow Semi Condensed', 500, 'barlow-semi-condensed', 'barlow-semi-condensed-latin-500-normal.woff'],
  ['Barlow Semi Condensed', 600, 'barlow-semi-condensed', 'barlow-semi-condensed-latin-600-normal.woff'],
  ['Barlow Semi Condensed', 700, 'barlow-semi-condensed', 'barlow-semi-condensed-latin-700-normal.woff'],
];
const fontFile = (pkg, file) => join(repoRoot, 'node_modules', '@fontsource', pkg, 'files', file);

describe('built page', () => {
  const html = readFileSync(buildPage(), 'utf8');

  it('embeds each face as the WOFF file of its @fontsource package, blocking until loaded', () => {
    const faces = [...html.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    assert.equal(faces.length, FACES.length);
    for (const [family, weight, pkg, file] of FACES) {
      const face = faces.find((f) => f.includes(`'${family}'`) && f.includes(`font-weight:${weight};`));
      assert.ok(face, `${family} ${weight} is declared`);
      assert.match(face, /font-display:block/);
      const data = face.match(/url\("data:font\/woff;base64,([A-Za-z0-9+/=]+)"\)/);
      assert.ok(data, `${family} ${weight} is a base64 WOFF data URL`);
      assert.ok(Buffer.from(data[1], 'base64').equals(readFileSync(fontFile(pkg, file))), `${family} ${weight} bytes`);
    }
  });

  it('is one style element, markup and one classic strict-mode script, referencing nothing outside', () => {
    assert.equal(html.match(/<style[\s>]/g).length, 1);
    const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0][1].trim(), '', 'no src, type or module attribute');
    assert.match(scripts[0][2], /^\s*'use strict';/);
    const outside = html.match(/\b(?:src|href)\s*=|@import|url\(\s*(?!["']?data:)|https?:\/\/|@fontsource\//);
    assert.equal(outside && html.slice(outside.index, outside.index + 60), null, 'the page references nothing outside');
  });

  it('renders with the embedded fonts in Chromium', async () => {
    const ctx = await launchBrowser();
    try {
      await withPanel(ctx, {}, async (p) => {
        const loaded = await p.page.evaluate(async (faces) => Promise.all(faces.map(async ([family, weight]) => {
          const got = await document.fonts.load(`${weight} 16px "${family}"`);
          return got.length === 1 && got[0].status === 'loaded';
        })), FACES);
        assert.deepEqual(loaded, FACES.map(() => true));
      });
    } finally {
      await ctx.close();
    }
  });
});

describe('joining the parts', () => {
  const source = readFileSync(join(repoRoot, 'resources', 'ui.html'), 'utf8');
  const parts = [...source.matchAll(/<(?:link rel="stylesheet" href|script src)="([^"]*)"/g)].map((m) => m[1]);
  const scripts = parts.filter((name) => name.endsWith('.js'));

  it('uses every file of resources/page, each once, so that the build rebuilds on any of them', () => {
    assert.deepEqual([...parts].sort(), readdirSync(join(repoRoot, 'resources', 'page')).map((f) => `page/${f}`).sort());
  });

  it('puts the scripts into the page\'s one script in the order the page lists them', () => {
    const built = readFileSync(buildPage(), 'utf8');
    let at = 0;
    for (const name of scripts) {
      const text = readFileSync(join(repoRoot, 'resources', name), 'utf8');
      const found = built.indexOf(text, at);
      assert.ok(found >= at, `${name} comes next, whole`);
      at = found + text.length;
    }
  });

  it('keeps each script\'s names in its own scope: at the top level only namespaces', () => {
    for (const name of scripts) {
      const text = readFileSync(join(repoRoot, 'resources', name), 'utf8');
      const declared = text.split('\n').filter((line) => /^(?:function|let|var|class|const)\b/.test(line));
      for (const line of declared) assert.match(line, /^const \w+ = (?:\(\(\) => \{|\{)$/, `${name}: ${line}`);
    }
  });

  describe('a page whose parts are wrong', () => {
    let dir;
    before(() => {
      dir = mkdtempSync(join(tmpdir(), 'alveriq-parts-'));
      mkdirSync(join(dir, 'page'));
      writeFileSync(join(dir, 'page', 'a.js'), 'const a = 1;\n');
      writeFileSync(join(dir, 'page', 'closes.js'), "const s = '</script>';\n");
      writeFileSync(join(dir, 'outside.js'), 'const o = 1;\n');
    });
    after(() => rmSync(dir, { recursive: true, force: true }));

    // [what is wrong, the page's head and body, the one line the build says]
    const CASES = [
      ['a missing part', '<script src="page/b.js"></script>', /part not found: page\/b\.js/],
      ['a part outside the page\'s folder', '<script src="../outside.js"></script>', /not a part beside the page: \.\.\/outside\.js/],
      ['a part that would close its element', '<script src="page/closes.js"></script>', /closes\.js contains "<\/script"/],
      ['scripts apart', '<script src="page/a.js"></script><p></p><script src="page/a.js"></script>', /scripts must stand together/],
    ];
    for (const [what, body, said] of CASES) {
      it(`fails on ${what} with one line and writes no page`, () => {
        writeFileSync(join(dir, 'ui.html'), `<!doctype html><html><body>${body}</body></html>`);
        const out = join(dir, 'out', 'ui.html');
        const r = spawnSync(process.execPath, [join(repoRoot, 'tools', 'build-page.mjs'), join(dir, 'ui.html'), out], { encoding: 'utf8' });
        assert.notEqual(r.status, 0);
        assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
        assert.match(r.stderr, said);
        assert.equal(existsSync(out), false);
      });
    }
  });
});

describe('font inliner', () => {
  let root;
  before(() => {
    // A copy of the tool in a checkout whose node_modules lacks the VT323 package.
    root = mkdtempSync(join(tmpdir(), 'alveriq-inliner-'));
    mkdirSync(join(root, 'tools'));
    copyFileSync(join(repoRoot, 'tools', 'build-page.mjs'), join(root, 'tools', 'build-page.mjs'));
    for (const [, , pkg, file] of FACES.filter((f) => f[2] !== 'vt323')) {
      mkdirSync(join(root, 'node_modules', '@fontsource', pkg, 'files'), { recursive: true });
      copyFileSync(fontFile(pkg, file), join(root, 'node_modules', '@fontsource', pkg, 'files', file));
    }
  });
  after(() => rmSync(root, { recursive: true, force: true }));

  const run = (...args) => spawnSync(process.execPath, [join(root, 'tools', 'build-page.mjs'), ...args], { cwd: root, encoding: 'utf8' });

  it('fails with one line naming the missing font file and writes no page', () => {
    const out = join(root, 'out', 'ui.html');
    const r = run(join(repoRoot, 'resources', 'ui.html'), out);
    assert.notEqual(r.status, 0);
    const lines = r.stderr.trim().split('\n');
    assert.equal(lines.length, 1, r.stderr);
    assert.match(lines[0], /^build-page: font file missing: .*vt323-latin-400-normal\.woff/);
    assert.equal(existsSync(out), false);
  });

  it('fails on a page without font placeholders and on a missing argument', () => {
    const r = run(join(repoRoot, 'package.json'), join(root, 'x.html'));
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /^build-page: .*no font placeholders/);
    const u = run();
    assert.notEqual(u.status, 0);
    assert.match(u.stderr, /^build-page: usage:/);
  });
});
