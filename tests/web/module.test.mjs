// The WebAssembly module (build-web/kelvo.mjs) against the native program,
// byte for byte, over a corpus of songs under several option sets: for each
// song the module's song, log and report line against those of a native
// collection run with -L and --report; for the first songs of each set also
// its messages, status, hint and where line against a native single run.
// Besides each song as it is, damaged copies of some: one cut short, one
// with a byte changed, at places drawn from the song's name.
//
//   KELVO_WEB_SONGS=DIR node tests/web/module.test.mjs
//
// KELVO_NATIVE names the program (build-test/src/kelvo), KELVO_WEB_BUILD
// the module's folder (build-web); KELVO_WEB_SONG_COUNT (default: all) how
// many of the songs of at most 1 MiB are taken (the few larger ones are the
// tests' of memory and size): those named NAME.mid, and others spread over
// the folder's order.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const native = path.resolve(root, process.env.KELVO_NATIVE || 'build-test/src/kelvo');
const webBuild = path.resolve(root, process.env.KELVO_WEB_BUILD || 'build-web');
const songsDir = path.resolve(root, process.env.KELVO_WEB_SONGS || 'build-test/web-songs');
const songCount = Number(process.env.KELVO_WEB_SONG_COUNT || Infinity);
const damagedCount = 100;
const singleRuns = 40;

const { default: createKelvo } = await import(pathToFileURL(path.join(webBuild, 'kelvo.mjs')).href);
const kelvo = await createKelvo({ wasmBinary: fs.readFileSync(path.join(webBuild, 'kelvo.wasm')) });

const allAtHighest = Object.fromEntries(kelvo.options().map((row) => [row.key, row.highest]));
const allAtOne = Object.fromEntries(kelvo.options().filter((row) => row.key !== 'Sc').map((row) => [row.key, 1]));
const optionSets = [
    {},
    { Fe: 1, Ft: 1, Fr: 2, Rp: 1 },
    allAtHighest,
    allAtOne,
    { Sc: 1 },
    { repair: true },
];

// The command line's words for a set, from the module's own rows.
function wordsOf(settings) {
    const words = [];
    for (const row of kelvo.options()) {
        const level = Number(settings[row.key] || 0);
        if (level === 0) continue;
        const word = row.word.replace(/\[.*\]$/, '');
        words.push(row.highest > 1 ? word + level : word);
    }
    return words;
}

// A number from a name, the same on every run.
function hashOf(text) {
    let h = 2166136261;
    for (const c of Buffer.from(text)) h = Math.imul(h ^ c, 16777619) >>> 0;
    return h;
}

// The corpus: songs of at most 1 MiB, spread over the folder, each as
// in/NNNN.mid, then the damaged copies.
function makeInputs(work) {
    const names = fs.readdirSync(songsDir).filter((name) => {
        const stat = fs.statSync(path.join(songsDir, name));
        return stat.isFile() && stat.size <= 1 << 20;
    }).sort();
    assert.ok(names.length > 0, `no songs in ${songsDir}: tools/test.sh --web makes them`);
    // The songs named NAME.mid (the sample, the benchmark's) always; the
    // tests' songs, named by their contents, spread.
    const chosen = names.filter((name) => name.endsWith('.mid'));
    const rest = names.filter((name) => !name.endsWith('.mid'));
    const step = Math.max(1, rest.length / (songCount - chosen.length));
    for (let i = 0; Math.floor(i) < rest.length && chosen.length < songCount; i += step) {
        chosen.push(rest[Math.floor(i)]);
    }
    const inDir = path.join(work, 'in');
    fs.mkdirSync(inDir);
    const inputs = [];
    const add = (name, bytes) => {
        fs.writeFileSync(path.join(inDir, name), bytes);
        inputs.push(name);
    };
    chosen.forEach((name, i) => {
        const bytes = fs.readFileSync(path.join(songsDir, name));
        const id = String(i).padStart(4, '0');
        add(`${id}.mid`, bytes);
        if (i < damagedCount && bytes.length > 16) {
            const h = hashOf(name);
            add(`${id}-cut.mid`, bytes.subarray(0, 14 + (h % (bytes.length - 14))));
            const changed = Buffer.from(bytes);
            changed[14 + ((h >>> 8) % (bytes.length - 14))] ^= 0x80 | (h & 0x7f);
            add(`${id}-byte.mid`, changed);
        }
    });
    return inputs;
}

function readIfThere(file) {
    return fs.existsSync(file) ? fs.readFileSync(file) : null;
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvo-web-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const inputs = makeInputs(work);
console.log(`${inputs.length} songs (${songsDir}), ${optionSets.length} option sets`);

optionSets.forEach((settings, set) => {
    const words = wordsOf(settings);
    test(`the module cleans as the program does: ${words.join(' ') || 'no options'}`, () => {
        const outDir = `out-${set}`;
        const report = `report-${set}.jsonl`;
        const run = spawnSync(native, [...words, '-L', `--out-dir=${outDir}`, `--report=${report}`, 'in'],
                              { cwd: work, encoding: 'utf8' });
        assert.ok(run.status === 0 || run.status === 2, `the collection: status ${run.status}\n${run.stderr}`);
        const lines = new Map();
        for (const line of fs.readFileSync(path.join(work, report), 'utf8').split('\n')) {
            if (line !== '') lines.set(JSON.parse(line).input, line + '\n');
        }
        const differences = [];
        const differ = (name, what) => differences.push(`${name}: ${what}`);
        let cleaned = 0;
        inputs.forEach((name, i) => {
            const input = `in/${name}`;
            const bytes = new Uint8Array(fs.readFileSync(path.join(work, input)));
            const stem = name.replace(/\.mid$/, '');
            const r = kelvo.clean(bytes, settings, input, `${outDir}/${name}`);
            const line = lines.get(input);
            if (r.report !== line) differ(name, `report\n  module: ${r.report}  native: ${line}`);
            const fields = JSON.parse(line ?? '{}');
            const song = readIfThere(path.join(work, outDir, name));
            if ((r.status === 0) !== (fields.outcome === 'cleaned')) differ(name, `status ${r.status}, ${fields.outcome}`);
            if (r.status === 0) ++cleaned;
            if (song === null ? r.song.length !== 0 : !song.equals(r.song)) differ(name, 'the song');
            const log = readIfThere(path.join(work, outDir, `${stem}.LOG`));
            if (log === null || !log.equals(Buffer.from(r.log))) differ(name, 'the log');
            try {
                assert.deepEqual(r.changes, fields.changes);
                assert.equal(r.eventsIn, fields.events_in);
                assert.equal(r.eventsOut, fields.events_out);
                if ('repairs' in fields) assert.deepEqual(r.repairs, fields.repairs);
                if ('timing' in fields) assert.deepEqual(r.timing, fields.timing);
            } catch (error) {
                differ(name, `the counts: ${error.message}`);
            }
            if (r.status === 0) {
                // The page draws a cleaned song from the events the core reads.
                const e = kelvo.events(r.song);
                if (!e.ok || e.events.length !== 5 * r.eventsOut) differ(name, 'the events of the cleaned song');
            }
            if (i < singleRuns) {
                const out = `single-${set}/${name}`;
                fs.mkdirSync(path.join(work, `single-${set}`), { recursive: true });
                const one = spawnSync(native, [...words, '-L', input, out], { cwd: work });
                if (one.status !== r.status) differ(name, `single run: status ${one.status}, module ${r.status}`);
                if (!one.stdout.equals(Buffer.from(r.messages))) {
                    differ(name, `single run: messages\n  module: ${JSON.stringify(r.messages)}\n  native: ${JSON.stringify(one.stdout.toString())}`);
                }
                const single = readIfThere(path.join(work, out));
                if (single === null ? r.status === 0 : !single.equals(r.song)) differ(name, 'single run: the song');
                const told = (r.where ? `where: ${r.where}\n` : '') + (r.hint ? `hint: ${r.hint}\n` : '');
                if (!one.stderr.toString().includes(told)) differ(name, `single run: where and hint ${JSON.stringify(told)}`);
            }
        });
        console.log(`  ${words.join(' ') || 'no options'}: ${inputs.length} songs, ${cleaned} cleaned`);
        assert.equal(lines.size, inputs.length, 'a report line for every song');
        assert.deepEqual(differences.slice(0, 20), []);
    });
});

test('the module refuses settings the command line would not take', () => {
    const song = new Uint8Array([0x4d, 0x54, 0x68, 0x64]);
    assert.throws(() => kelvo.clean(song, { Et: 3 }), /Et takes a level from 0 to 2/);
    assert.throws(() => kelvo.clean(song, { Fe: 'yes' }), /Fe is neither a number nor a boolean/);
});

test('the events give a time signature its beats, for the bars of the page', () => {
    // Format 1, one track: a time signature of 3/4, a note, the end.
    const track = [0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0x90, 0x3c, 0x40, 0x60, 0x80, 0x3c, 0x40,
                   0x00, 0xff, 0x2f, 0x00];
    const song = new Uint8Array([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0, 96,
                                 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, track.length, ...track]);
    const found = kelvo.events(song);
    assert.equal(found.ok, true);
    assert.deepEqual(Array.from(found.events.slice(0, 5)), [1, 0, 0xff, 0x58, 3 * 256 + 2]);
    assert.deepEqual(Array.from(found.events.slice(5, 10)), [1, 0, 0x90, 0x3c, 0x40]);
});
