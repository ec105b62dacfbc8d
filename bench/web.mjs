// Times the WebAssembly module (build-web/kelvo.mjs) against the native
// program on a 10 MB song, under node and, where playwright-core and
// Debian's chromium are at hand, in headless chromium: each figure the
// median of several runs, each row's ratio against the native run of the
// same options, with the target of 3 times.
//
//   node bench/web.mjs [BUILD_DIR [WEB_DIR]]   (default: build-bench, build-web)
//
// BUILD_DIR holds a Release build of kelvo and kelvo_gen_large_smf (see
// bench/run.sh); WEB_DIR the module (tools/web.sh --build-only).
// KELVO_BENCH_RUNS (default 7) sets the runs of each median; KELVO_CHROMIUM
// the browser (/usr/bin/chromium); playwright-core is taken from web/'s
// npm packages, or from where KELVO_PLAYWRIGHT names it.  The module's runs
// make the log, as the page's do: the native runs write one too (-L),
// and the row without the log is shown beside them.  Every run of the
// module must give the native run's song, byte for byte.  Exits 1 when a
// row misses its target.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build-bench'));
const webDir = path.resolve(process.argv[3] || path.join(root, 'build-web'));
const runs = Number(process.env.KELVO_BENCH_RUNS || 7);
const target = 3;
const kelvoPath = path.join(build, 'src/kelvo');
const generate = path.join(build, 'bench/kelvo_gen_large_smf');
for (const file of [kelvoPath, generate, path.join(webDir, 'kelvo.mjs')]) {
    if (!fs.existsSync(file)) {
        console.error(`web.mjs: no ${file}; build it first (bench/run.sh, tools/web.sh --build-only)`);
        process.exit(2);
    }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvo-web-bench-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const songFile = path.join(work, 'song-10MB.mid');
if (spawnSync(generate, [songFile, String(10 * 1024 * 1024)], { stdio: 'inherit' }).status !== 0) process.exit(2);
const song = new Uint8Array(fs.readFileSync(songFile));

const rows = [
    { name: 'no option', words: [], settings: {} },
    { name: '-Fe -Ft -Fr2 -Rp', words: ['-Fe', '-Ft', '-Fr2', '-Rp'], settings: { Fe: 1, Ft: 1, Fr: 2, Rp: 1 } },
    {
        name: 'every option',
        words: ['-Ec', '-Et', '-Fe', '-Ft', '-Fr', '-Gb', '-Ge', '-Rg', '-Rp'],
        settings: { Ec: 1, Et: 1, Fe: 1, Ft: 1, Fr: 1, Gb: 1, Ge: 1, Rg: 1, Rp: 1 },
    },
];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function nativeRun(words, withLog) {
    const out = path.join(work, 'out.mid');
    fs.rmSync(out, { force: true });
    const start = process.hrtime.bigint();
    const run = spawnSync(kelvoPath, [...words, ...(withLog ? ['-L'] : []), songFile, out]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (run.status !== 0) throw new Error(`kelvo ${words.join(' ')}: status ${run.status}`);
    return { ms, song: fs.readFileSync(out) };
}

const { default: createKelvo } = await import(pathToFileURL(path.join(webDir, 'kelvo.mjs')).href);
const kelvo = await createKelvo({ wasmBinary: fs.readFileSync(path.join(webDir, 'kelvo.wasm')) });

function moduleRun(settings, expected) {
    const start = process.hrtime.bigint();
    const r = kelvo.clean(song, settings);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.status !== 0 || !expected.equals(r.song)) throw new Error('the module: not the native song');
    return ms;
}

// The page's origin, with the song beside the module: the browser runs
// the module as the page's worker does, on the bytes it fetched.
async function browserTimes(native) {
    const require = createRequire(import.meta.url);
    let playwright;
    for (const where of [process.env.KELVO_PLAYWRIGHT, path.join(root, 'web/node_modules/playwright-core')]) {
        if (where && fs.existsSync(where)) {
            playwright = require(where);
            break;
        }
    }
    const chromium = process.env.KELVO_CHROMIUM || '/usr/bin/chromium';
    if (!playwright || !fs.existsSync(chromium)) {
        console.log('chromium: left out (playwright-core or the browser missing: npm ci in web/)');
        return null;
    }
    const types = { '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm' };
    const server = createServer((request, response) => {
        const name = new URL(request.url, 'http://x').pathname;
        const file = name === '/song.mid' ? songFile : name === '/' ? null : path.join(webDir, path.basename(name));
        if (file === null) {
            response.writeHead(200, { 'content-type': 'text/html' });
            response.end('<!doctype html><title>bench</title>');
        } else if (fs.existsSync(file)) {
            response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
            response.end(fs.readFileSync(file));
        } else {
            response.writeHead(404);
            response.end();
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const browser = await playwright.chromium.launch({ executablePath: chromium, headless: true });
    try {
        const page = await browser.newPage();
        await page.goto(`http://127.0.0.1:${server.address().port}/`);
        return await page.evaluate(async ({ rows, runs, lengths }) => {
            const { default: create } = await import('/kelvo.mjs');
            const k = await create();
            const bytes = new Uint8Array(await (await fetch('/song.mid')).arrayBuffer());
            const times = [];
            for (const [i, row] of rows.entries()) {
                const each = [];
                for (let run = 0; run < runs; ++run) {
                    const start = performance.now();
                    const r = k.clean(bytes, row.settings);
                    each.push(performance.now() - start);
                    // Its bytes are compared under node; here their length.
                    if (r.status !== 0 || r.song.length !== lengths[i]) throw new Error(`${row.name}: not the native song`);
                }
                times.push(each);
            }
            return times;
        }, { rows, runs, lengths: native.map((run) => run.song.length) });
    } finally {
        await browser.close();
        server.close();
    }
}

const native = rows.map((row) => {
    const withLog = [];
    const without = [];
    let expected;
    for (let i = 0; i < runs; ++i) {
        const run = nativeRun(row.words, true);
        withLog.push(run.ms);
        expected = run.song;
        without.push(nativeRun(row.words, false).ms);
    }
    return { withLog: median(withLog), without: median(without), song: expected };
});
const inNode = rows.map((row, i) => {
    const times = [];
    for (let k = 0; k < runs; ++k) times.push(moduleRun(row.settings, native[i].song));
    return median(times);
});
const inBrowser = await browserTimes(native);

console.log(`10 MB song (${song.length} bytes), median of ${runs} runs, in ms; target: within ${target} times native -L`);
console.log('row'.padEnd(20) + 'native'.padStart(9) + 'native -L'.padStart(11) + 'node'.padStart(9) +
            'ratio'.padStart(7) + 'chromium'.padStart(10) + 'ratio'.padStart(7));
let missed = false;
rows.forEach((row, i) => {
    const base = native[i].withLog;
    const browser = inBrowser ? median(inBrowser[i]) : null;
    const ratios = [inNode[i] / base, browser === null ? null : browser / base];
    const shown = (value, width) => (value === null ? '-' : value.toFixed(value < 10 ? 2 : 0)).padStart(width);
    const ratioShown = (value) => (value === null ? '-' : value.toFixed(2)).padStart(7);
    const miss = ratios.some((ratio) => ratio !== null && ratio > target);
    missed ||= miss;
    console.log(row.name.padEnd(20) + shown(native[i].without, 9) + shown(base, 11) + shown(inNode[i], 9) +
                ratioShown(ratios[0]) + shown(browser, 10) + ratioShown(ratios[1]) + (miss ? '  MISSED' : ''));
});
process.exit(missed ? 1 : 0);
