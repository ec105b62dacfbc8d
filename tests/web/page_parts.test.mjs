// The page's own rules that need no browser, as the built page holds them:
// the names of the logs in a zip, and the kinds of the piano roll's marks.
//
//   node tests/web/page_parts.test.mjs [WEB_DIR]   (or KELVO_WEB_DIR; default build-web)
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const webDir = resolve(process.argv[2] || process.env.KELVO_WEB_DIR || join(root, 'build-web'));
const { logNames } = await import(pathToFileURL(join(webDir, 'download.js')).href);
const { marksFromLog } = await import(pathToFileURL(join(webDir, 'marks.js')).href);

test('logs that would share a name take the songs\' whole names, as kelvo names them', () => {
  const names = logNames(['a.mid', 'a.midi', 'b.mid', 'c.mid', 'c.mid.mid', 'c.kar']);
  assert.deepEqual(Object.fromEntries(names), {
    'a.mid': 'a.mid.LOG',
    'a.midi': 'a.midi.LOG',
    'b.mid': 'b.LOG',
    // c.mid's whole name meets c.mid.mid's log: it too takes its whole name.
    'c.mid': 'c.mid.LOG',
    'c.mid.mid': 'c.mid.mid.LOG',
    'c.kar': 'c.kar.LOG',
  });
});

test('the room made before the first note is marked as a move', () => {
  const log = [
    '***** Track 01 *****',
    '         0: room after GS Reset: 48 ticks (50 ms) added',
    '         0: paced to 49',
    '       480: song starts 48 ticks (50 ms) later',
    '       960: end of track moved from 1000 to 960',
    '',
  ].join('\n');
  const marks = marksFromLog(log, () => 0, (bar) => (bar - 1) * 1920);
  assert.deepEqual(marks.map((m) => [m.kind, m.tick]), [['moved', 0], ['moved', 0], ['moved', 480], ['moved', 960]]);
});
