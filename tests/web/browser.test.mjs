// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core (which downloads no browser).
//
//   node tests/web/browser.test.mjs [WEB_DIR [KELVO]]
//
// WEB_DIR (or KELVO_WEB_DIR; default build-web): the built page, index.html
//   and the rest of web/page beside kelvo.mjs and kelvo.wasm.
// KELVO (or KELVO_NATIVE; default build/src/kelvo): a native build of kelvo,
//   whose results the page's must equal.
// KELVO_CHROMIUM: the browser (default /usr/bin/chromium).
// KELVO_WEB_SHOTS: where the piano roll's screenshot goes (default
//   WEB_DIR/browser-test/).
// web/node_modules must hold the lockfile's packages (npm ci in web/).
//
// The test serves WEB_DIR on a free loopback port, loads the page, gives it
// a folder of three songs (one refused, one that needs -Sc, one mended by
// --repair) and drops a fourth, cleans them, checks the table, the piano
// roll's marks against the log and the zip against the native program's
// output; it cleans a thousand songs in one visit, times the piano roll on a
// song of 100,000 events, and checks that no request left the page after it
// had loaded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as songs from './songs.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const webDir = resolve(process.argv[2] || process.env.KELVO_WEB_DIR || join(root, 'build-web'));
const native = resolve(process.argv[3] || process.env.KELVO_NATIVE || join(root, 'build', 'src', 'kelvo'));
const browserPath = process.env.KELVO_CHROMIUM || '/usr/bin/chromium';
const shots = resolve(process.env.KELVO_WEB_SHOTS || join(webDir, 'browser-test'));
const webRequire = createRequire(join(root, 'web', 'package.json'));
const { chromium } = webRequire('playwright-core');
const { unzipSync, strFromU8 } = webRequire('fflate');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// The songs the page is given: a folder through the folder picker (its
// text file is no song and stays out), and one song dropped on the page.
const given = {
  'songs/refused.mid': songs.notASong(),
  'songs/format0.mid': songs.formatZeroSong(),
  'songs/damaged.mid': songs.damagedSong(),
  'plain.mid': songs.plainSong(),
};
const inFolder = Object.keys(given).filter((path) => path.startsWith('songs/'));
// The options chosen, and the same as kelvo's words.
const firstChoice = { Ec: 1, Ft: 1, Fr: 2, Gb: 1, Rg: 1, Rp: 1, repair: 1 };
const firstWords = ['-Ec', '-Ft', '-Fr2', '-Gb', '-Rg', '-Rp', '--repair'];
const secondWords = ['-Ec', '-Ft', '-Fr2', '-Gb', '-Rg', '-Rp', '-Sc', '--repair'];

let server;
let base;
let browser;
let page;
let work;
const served = []; // every path the server was asked for, in order
const asked = []; // every request the browser made, in order

// kelvo's own result for one song: its song, log, report line and messages.
function nativeRun(path, words, bytes = given[path]) {
  const dir = mkdtempSync(join(work, 'native-'));
  const name = path.slice(path.lastIndexOf('/') + 1);
  mkdirSync(join(dir, dirname(path)), { recursive: true });
  mkdirSync(join(dir, 'out'));
  writeFileSync(join(dir, path), bytes);
  const run = spawnSync(native, ['-L', ...words, '--report=report.jsonl', path, join('out', name)], { cwd: dir, encoding: 'utf8' });
  const out = join(dir, 'out', name);
  const log = join(dir, 'out', name.replace(/\.mid$/, '.LOG'));
  // Under --report a single song is told as a collection's: the message in
  // the report, the hint on standard error.
  const report = JSON.parse(readFileSync(join(dir, 'report.jsonl'), 'utf8'));
  const hint = `${run.stdout}\n${run.stderr}`.split('\n').find((line) => line.startsWith('hint:'));
  return {
    status: run.status,
    song: existsSync(out) ? readFileSync(out) : null,
    log: existsSync(log) ? readFileSync(log, 'utf8') : '',
    report,
    error: report.message,
    hint: hint ? hint.replace(/^hint: /, '') : '',
  };
}

// The repairs by kind: the report's, or where it has none the log's lines.
function repairsOf(expected) {
  if (expected.report.repairs) return expected.report.repairs;
  const counts = {};
  for (const [, kind] of expected.log.matchAll(/repaired (\w+): /g)) counts[kind] = (counts[kind] || 0) + 1;
  return counts;
}

// The lines of a log that tell of a change in a track, and every repair.
function changeLines(log) {
  const found = [];
  let inTrack = false;
  for (const line of log.split('\n')) {
    if (/^<<<<<.*>>>>>$/.test(line)) inTrack = false;
    else if (/^\*{5} Track \d+ \*{5}$/.test(line)) inTrack = true;
    else if (/repaired \w+: /.test(line)) found.push(line);
    else if (inTrack && (/^[ \d]{10}: (?!error:)/.test(line) || line === 'track truncated')) found.push(line);
  }
  return found;
}

async function tableRow(name) {
  return page.evaluate((wanted) => {
    const row = document.querySelector(`#songs tbody tr[data-name="${wanted}"]`);
    const text = (selector) => row.querySelector(selector)?.textContent ?? '';
    return {
      outcome: text('.outcome strong'),
      message: text('.message'),
      hint: text('.hint'),
      bytesIn: text('.bytes-in'),
      bytesOut: text('.bytes-out'),
      changes: text('.changes'),
    };
  }, name);
}

const thousands = (n) => new Intl.NumberFormat('en').format(n);

async function setChoice(choice) {
  for (const [key, level] of Object.entries(choice)) {
    const control = page.locator(`#option-${key}`);
    if ((await control.getAttribute('type')) === 'checkbox') await control.setChecked(level > 0);
    else await control.selectOption(String(level));
  }
}

async function cleanAll() {
  await page.click('#clean');
  await page.waitForFunction(() => document.querySelectorAll('#songs tbody tr.waiting').length === 0 && document.getElementById('clean').disabled === false);
}

before(async () => {
  assert.ok(existsSync(join(webDir, 'index.html')), `no page in ${webDir} (tools/web.sh --build-only builds it)`);
  assert.ok(existsSync(native), `no native kelvo at ${native}`);
  work = mkdtempSync(join(tmpdir(), 'kelvo-browser-'));
  mkdirSync(join(work, 'songs'));
  for (const path of inFolder) writeFileSync(join(work, path), given[path]);
  writeFileSync(join(work, 'songs', 'notes.txt'), 'no song\n');
  server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    served.push(path);
    const file = join(webDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(webDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox', '--js-flags=--expose-gc', '--enable-precise-memory-info'] });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  context.on('request', (request) => asked.push(request.url()));
  page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
});

after(async () => {
  await browser?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the choice is kept for the next visit', async () => {
  await page.goto(base);
  await page.waitForSelector('#loading', { state: 'hidden' });
  await setChoice({ Ft: 0, Fr: 0, Gb: 0, Rg: 0, Rp: 0, repair: 0, Sc: 0 });
  await setChoice(firstChoice);
  await page.reload();
  await page.waitForSelector('#loading', { state: 'hidden' });
  assert.equal(await page.isChecked('#option-Ft'), true);
  assert.equal(await page.inputValue('#option-Fr'), '2');
  assert.equal(await page.isChecked('#option-repair'), true);
  assert.equal(await page.isChecked('#option-Sc'), false);
  assert.equal(await page.textContent('#words'), `kelvo ${firstWords.join(' ')}`);
});

let loadedAt = 0;

// A drop of one song, as the browser hands it to the page.
async function drop(path) {
  await page.evaluate(({ name, bytes }) => {
    const carried = new DataTransfer();
    carried.items.add(new File([new Uint8Array(bytes)], name));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: carried, bubbles: true, cancelable: true }));
  }, { name: path, bytes: [...given[path]] });
}

test('without -Sc: a song that is none and the format-0 song are refused with kelvo\'s message and hint; the damaged song is mended', async () => {
  loadedAt = asked.length;
  served.length = 0;
  await page.setInputFiles('#pick-folder', join(work, 'songs'));
  await drop('plain.mid');
  await page.waitForFunction((count) => document.querySelectorAll('#songs tbody tr').length === count, Object.keys(given).length);
  const listed = await page.$$eval('#songs tbody tr', (rows) => rows.map((row) => row.dataset.name));
  assert.deepEqual(listed.sort(), Object.keys(given).sort(), 'the folder\'s songs and the dropped one, and no other file');
  await cleanAll();
  for (const path of ['songs/refused.mid', 'songs/format0.mid']) {
    const expected = nativeRun(path, firstWords);
    assert.equal(expected.status, 2, `${path}: kelvo refuses it`);
    const row = await tableRow(path);
    assert.equal(row.outcome, 'refused', path);
    assert.equal(row.message, expected.error, path);
    assert.equal(row.hint, `hint: ${expected.hint}`, path);
    assert.equal(row.bytesIn, thousands(given[path].length), path);
    assert.equal(row.bytesOut, '', path);
  }
  assert.match((await tableRow('songs/format0.mid')).hint, /try -Sc/);
  const damaged = nativeRun('songs/damaged.mid', firstWords);
  assert.equal(damaged.status, 0, 'kelvo --repair mends the damaged song');
  assert.equal((await tableRow('songs/damaged.mid')).outcome, 'repaired');
  assert.equal((await tableRow('plain.mid')).outcome, 'cleaned');
});

const results = {};

test('with -Sc: the table shows each outcome, the bytes and the changes per option as kelvo counts them', async () => {
  await setChoice({ Sc: 1 });
  assert.equal(await page.textContent('#words'), `kelvo ${secondWords.join(' ')}`);
  await cleanAll();
  const outcomes = { 'songs/refused.mid': 'refused', 'songs/format0.mid': 'cleaned', 'songs/damaged.mid': 'repaired', 'plain.mid': 'cleaned' };
  for (const [path, outcome] of Object.entries(outcomes)) {
    const expected = nativeRun(path, secondWords);
    results[path] = expected;
    const row = await tableRow(path);
    assert.equal(row.outcome, outcome, path);
    assert.equal(row.bytesIn, thousands(expected.report.bytes_in), path);
    assert.equal(row.bytesOut, expected.song ? thousands(expected.song.length) : '', path);
    const counted = Object.entries({ ...expected.report.changes, ...repairsOf(expected) })
      .filter(([, n]) => n > 0)
      .map(([key, n]) => `${key} ${thousands(n)}`);
    assert.deepEqual(row.changes.split(', ').filter(Boolean).sort(), counted.sort(), path);
  }
});

// Points at every mark and reads what the page shows for it.
async function hoverMarks() {
  await page.click('#fit');
  await page.waitForTimeout(100);
  const spots = await page.evaluate(() => window.kelvoPage.roll.markSpots());
  const box = await page.locator('#roll').boundingBox();
  const shown = [];
  for (const spot of spots) {
    await page.mouse.move(box.x + spot.x, box.y + spot.y);
    await page.waitForSelector('#tooltip:not([hidden])');
    const lines = await page.$$eval('#tooltip .mark-line', (nodes) => nodes.map((node) => node.textContent));
    assert.ok(lines.includes(spot.line.trimStart()), `the mark of "${spot.line}" shows its line on hover (shown: ${lines.join(' | ')})`);
    const lit = await page.$$eval('#log .lit', (nodes) => nodes.map((node) => node.textContent.replace(/\n$/, '')));
    assert.ok(lit.includes(spot.line), `the log's line "${spot.line}" is lit while its mark is pointed at`);
    shown.push(spot.line);
  }
  await page.mouse.move(box.x + 2, box.y + 2);
  return shown;
}

test('the piano roll marks each line of the log that tells of a change, and shows the log', async () => {
  for (const path of ['plain.mid', 'songs/format0.mid', 'songs/damaged.mid']) {
    await page.click(`#songs tbody tr[data-name="${path}"] button:has-text("Open")`);
    await page.waitForFunction((wanted) => document.getElementById('opened-name').textContent === wanted, path);
    await page.waitForTimeout(150);
    const log = await page.textContent('#log');
    assert.equal(log, results[path].log, `${path}: the page's log is kelvo's`);
    const expected = changeLines(results[path].log);
    assert.ok(expected.length > 0, `${path}: the log tells of changes`);
    const shown = await hoverMarks();
    assert.deepEqual(shown.sort(), [...expected].sort(), `${path}: one mark for each change line`);
    if (path === 'plain.mid') {
      mkdirSync(shots, { recursive: true });
      await page.locator('#roll-box').screenshot({ path: join(shots, 'piano-roll.png') });
    }
  }
  const told = (path, pattern) => assert.ok(changeLines(results[path].log).some((line) => pattern.test(line)), `${path}: ${pattern}`);
  told('songs/damaged.mid', /repaired/);
  told('plain.mid', /cut 2nd measure/);
  told('plain.mid', /insert GS Reset/);
  told('songs/format0.mid', /split:/);
});

test('the zip holds every cleaned song as kelvo writes it, and the logs and the report when asked', async () => {
  await page.check('#with-logs');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#zip')]);
  const zipped = unzipSync(new Uint8Array(readFileSync(await download.path())));
  const expectedNames = [];
  for (const [path, expected] of Object.entries(results)) {
    const logName = path.replace(/\.mid$/, '.LOG');
    expectedNames.push(logName);
    assert.equal(strFromU8(zipped[logName]), expected.log, `${logName} is kelvo's log`);
    if (expected.song) {
      expectedNames.push(path);
      assert.ok(zipped[path], `${path} is in the zip`);
      assert.ok(Buffer.from(zipped[path]).equals(expected.song), `${path} is kelvo's output, byte for byte`);
    }
  }
  expectedNames.push('kelvo-report.jsonl');
  assert.deepEqual(Object.keys(zipped).sort(), expectedNames.sort());
  const report = strFromU8(zipped['kelvo-report.jsonl']).trim().split('\n').map((line) => JSON.parse(line));
  assert.equal(report.length, Object.keys(given).length);
  for (const line of report) {
    const expected = results[line.input];
    assert.ok(expected, `the report names ${line.input}`);
    const { input: _a, output: _b, ...same } = expected.report;
    const { input: _c, output: _d, ...got } = line;
    assert.deepEqual(got, same, `${line.input}: the report's line is kelvo's`);
  }
});

test('a thousand songs are cleaned in one visit, and a second round holds no more memory than the first', async () => {
  const many = join(work, 'many');
  mkdirSync(many);
  const count = 1000;
  for (let i = 0; i < count; i += 1) writeFileSync(join(many, `song${String(i).padStart(4, '0')}.mid`), songs.numberedSong(i));
  await page.evaluate(() => {
    window.sameVisit = true;
  });
  await page.click('#forget');
  assert.equal(await page.locator('#songs tbody tr').count(), 0);
  await page.setInputFiles('#pick-folder', many);
  await page.waitForFunction((n) => document.querySelectorAll('#songs tbody tr').length === n, count);
  const heap = async () => {
    await page.evaluate(() => window.gc());
    return page.evaluate(() => performance.memory.usedJSHeapSize);
  };
  const rounds = [];
  for (let round = 0; round < 2; round += 1) {
    await page.click('#clean');
    // The bar counts the songs while they are cleaned.
    await page.waitForFunction(() => {
      const bar = document.getElementById('progress');
      return !bar.hidden && bar.value > 0 && bar.value < bar.max && bar.max === 1000;
    });
    await page.waitForFunction(() => document.getElementById('clean').disabled === false);
    assert.equal(await page.locator('#songs tbody tr.cleaned').count(), count);
    assert.equal(await page.textContent('#count'), `${count} of ${count} songs done`);
    rounds.push(await heap());
  }
  assert.equal(await page.evaluate(() => window.sameVisit), true, 'the page was not loaded again');
  assert.ok(rounds[1] < rounds[0] * 1.25 + 1e6, `heap after the first round ${rounds[0]}, after the second ${rounds[1]}`);
  // One song downloaded alone is kelvo's too.
  const last = `song${String(count - 1).padStart(4, '0')}.mid`;
  const expected = nativeRun(`many/${last}`, secondWords, songs.numberedSong(count - 1));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#songs tbody tr[data-name="many/${last}"] button:has-text("Download")`)]);
  assert.equal(download.suggestedFilename(), last);
  assert.ok(readFileSync(await download.path()).equals(expected.song), `${last} downloaded is kelvo's output`);
});

test('a song of 100,000 events draws whole in one frame, and scrolls in a fraction of one', async () => {
  writeFileSync(join(work, 'large.mid'), songs.largeSong());
  await page.click('#forget');
  await page.setInputFiles('#pick-files', join(work, 'large.mid'));
  await cleanAll();
  await page.click('#songs tbody tr[data-name="large.mid"] button:has-text("Open")');
  await page.waitForFunction(() => document.getElementById('opened-name').textContent === 'large.mid');
  const times = await page.evaluate(() => {
    const roll = window.kelvoPage.roll;
    const drawn = () => {
      cancelAnimationFrame(roll.frame);
      const start = performance.now();
      roll.draw();
      return performance.now() - start;
    };
    roll.fit();
    const whole = Math.max(drawn(), drawn(), drawn());
    roll.zoom(1 / 64);
    const steps = [];
    for (let step = 0; step < 41; step += 1) {
      roll.scroll(50);
      steps.push(drawn());
    }
    return { whole, scroll: steps.sort((a, b) => a - b)[20] };
  });
  // A generous bound for a slow machine; and a roll that went through every
  // note each frame would scroll no faster than it draws the whole song.
  assert.ok(times.whole < 100, `the whole song drawn in ${times.whole} ms`);
  assert.ok(times.scroll < times.whole / 3, `a scroll step drawn in ${times.scroll} ms (the whole song: ${times.whole} ms)`);
});

test('no request left the page after it had loaded', () => {
  const after = asked.slice(loadedAt).filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
  assert.deepEqual(after, [], 'requests the browser made');
  assert.deepEqual(served, [], 'requests the server got');
});
