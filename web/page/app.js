// The page: songs in, the worker cleans them one by one, the table and the
// downloads, and one song opened on the piano roll.
import { OptionChoices } from './options.js';
import { SongTable } from './table.js';
import { PianoRoll, markColours } from './roll.js';
import { songFromEvents, metaLane } from './song.js';
import { marksFromLog, markKinds } from './marks.js';
import { save, zipOf, baseName } from './download.js';

const $ = (id) => document.getElementById(id);
const songExtensions = /\.(mid|midi|rmi|kar|smf)$/i;

let worker = null;
let choices = null;
let songs = [];
let nextId = 1;
const waiting = new Map(); // request id -> what to do with the answer
let run = null; // the cleaning under way: {queue, done, total, settings}

const table = new SongTable($('songs').tBodies[0], { open, download: (song) => save(song.out, baseName(song.path)) });
const roll = new PianoRoll($('roll'), $('tooltip'), highlight);
// For the browser test and for a look from the console.
window.kelvoPage = { roll };

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => answered(data);
  worker.onerror = (event) => {
    const message = event.message || 'the worker failed';
    if (!choices) $('loading').textContent = `kelvo could not start: ${message}`;
    // A worker that died answers nothing more: what it was asked fails.
    for (const [id, then] of waiting) {
      waiting.delete(id);
      then({ type: 'crashed', id, message, aborted: true });
    }
  };
}

function answered(data) {
  if (data.type === 'ready') {
    if (!choices) {
      choices = new OptionChoices($('options'), data.options, showWords);
      $('with-logs').checked = choices.extras.logs;
      showWords();
    }
    $('loading').hidden = true;
    updateButtons();
    return;
  }
  if (data.type === 'failed') {
    $('loading').textContent = `kelvo could not start: ${data.message}`;
    return;
  }
  const then = waiting.get(data.id);
  waiting.delete(data.id);
  if (then) then(data);
}

function ask(message, transfer) {
  return new Promise((resolve) => {
    const id = nextId;
    nextId += 1;
    waiting.set(id, resolve);
    worker.postMessage({ ...message, id }, transfer);
  });
}

function showWords() {
  $('words').textContent = ['kelvo', ...choices.words()].join(' ');
}

// Songs in -------------------------------------------------------------------

function addSongs(found) {
  const byPath = new Map(songs.map((song) => [song.path, song]));
  for (const { file, path } of found) {
    const known = byPath.get(path);
    if (known) {
      Object.assign(known, { file, result: null, out: null, crash: null });
      table.fill(known);
    } else {
      const song = { file, path, result: null, out: null, crash: null };
      songs.push(song);
      byPath.set(path, song);
      table.add(song);
    }
  }
  updateButtons();
}

// The files of a dropped folder, at any depth; a folder gives its songs only.
async function entriesOf(entry, inFolder) {
  if (entry.isFile) {
    if (inFolder && !songExtensions.test(entry.name)) return [];
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file, path: entry.fullPath.replace(/^\/+/, '') }];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) found.push(...(await entriesOf(child, true)));
  }
  return found;
}

async function dropped(event) {
  event.preventDefault();
  $('drop').classList.remove('over');
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (entries.length > 0) {
    const found = [];
    for (const entry of entries) found.push(...(await entriesOf(entry, false)));
    addSongs(found);
  } else {
    addSongs([...event.dataTransfer.files].map((file) => ({ file, path: file.name })));
  }
}

function picked(input, fromFolder) {
  const files = [...input.files].filter((file) => !fromFolder || songExtensions.test(file.name));
  addSongs(files.map((file) => ({ file, path: file.webkitRelativePath || file.name })));
  input.value = '';
}

// Cleaning -------------------------------------------------------------------

function clean() {
  if (songs.length === 0 || run) return;
  for (const song of songs) {
    Object.assign(song, { result: null, out: null, crash: null });
    table.fill(song);
  }
  closeSong();
  run = { queue: [...songs], done: 0, total: songs.length, settings: choices.settings(), stopped: false };
  $('progress').max = run.total;
  $('progress').value = 0;
  $('progress').hidden = false;
  $('stop').hidden = false;
  updateButtons();
  sendNext();
}

async function sendNext() {
  if (!run) return;
  const song = run.stopped ? null : run.queue.shift();
  if (!song) {
    finishRun();
    return;
  }
  let bytes;
  try {
    bytes = await song.file.arrayBuffer();
  } catch (error) {
    cleaned(song, { crash: `can not read the file: ${error.message}` });
    return;
  }
  const answer = await ask({ type: 'clean', name: song.path, bytes, settings: run.settings }, [bytes]);
  if (answer.type === 'crashed') {
    cleaned(song, { crash: `kelvo failed on it: ${answer.message}` });
    // A module that aborted may be left in any state: start a fresh one.
    if (answer.aborted) {
      worker.terminate();
      startWorker();
    }
    sendNext();
    return;
  }
  // The song goes into a Blob, which the browser may keep out of memory.
  const out = answer.result.status === 0 ? new Blob([answer.song], { type: 'audio/midi' }) : null;
  cleaned(song, { result: answer.result, out });
  sendNext();
}

function cleaned(song, outcome) {
  Object.assign(song, { result: null, out: null, crash: null }, outcome);
  if (song.crash) song.result = { status: 2, log: '', messages: song.crash, report: '', changes: {}, repairs: {} };
  table.fill(song);
  run.done += 1;
  $('progress').value = run.done;
  showCount();
}

function finishRun() {
  run = null;
  $('progress').hidden = true;
  $('stop').hidden = true;
  showCount();
  updateButtons();
}

function showCount() {
  const done = songs.filter((song) => song.result);
  const refused = done.filter((song) => song.result.status !== 0).length;
  const total = run ? run.total : songs.length;
  $('count').textContent = `${done.length} of ${total} songs done${refused ? `, ${refused} refused` : ''}`;
}

function updateButtons() {
  $('clean').disabled = !choices || songs.length === 0 || Boolean(run);
  $('forget').disabled = songs.length === 0 || Boolean(run);
  $('zip').disabled = Boolean(run) || !songs.some((song) => song.result);
}

function forget() {
  songs = [];
  table.clear();
  closeSong();
  $('count').textContent = '';
  updateButtons();
}

async function downloadAll() {
  const withLogs = $('with-logs').checked;
  const done = songs.filter((song) => song.result && !song.crash);
  $('zip').disabled = true;
  try {
    save(await zipOf(done, withLogs), 'kelvo-songs.zip');
  } finally {
    updateButtons();
  }
}

// One song opened ------------------------------------------------------------

let opened = null;

async function open(song) {
  opened = song;
  const before = await song.file.arrayBuffer();
  const after = song.out ? await song.out.arrayBuffer() : null;
  const answer = await ask({ type: 'events', before, after }, after ? [before, after] : [before]);
  if (opened !== song) return;
  const beforeSong = answer.before.ok ? songFromEvents(answer.before) : null;
  const afterSong = answer.after && answer.after.ok ? songFromEvents(answer.after) : null;
  // A song mended by --repair may not read as it stands: its marks go on
  // the mended song.
  const reference = beforeSong || afterSong;
  const laneOfTrack = (track) => (reference && reference.laneOfTrack.has(track) ? reference.laneOfTrack.get(track) : metaLane);
  const barStart = (n) => {
    const bars = reference ? reference.bars : [];
    if (n - 1 < bars.length) return bars[n - 1];
    return (reference ? reference.division : 480) * 4 * (n - 1);
  };
  const marks = marksFromLog(song.result.log, laneOfTrack, barStart);
  const panes = [
    { title: 'before', song: beforeSong, marks: beforeSong ? marks : [], missing: 'not readable as it stands' },
    { title: 'after', song: afterSong, marks: beforeSong ? [] : marks, missing: song.out ? 'not readable' : 'refused: no song' },
  ];
  $('opened').hidden = false;
  $('opened-name').textContent = song.path;
  showLog(song.result.log || song.result.messages);
  roll.show(panes);
  $('opened').scrollIntoView({ block: 'start' });
}

function closeSong() {
  opened = null;
  roll.clear();
  $('log').replaceChildren();
  $('opened').hidden = true;
}

function showLog(log) {
  const lines = log.replace(/\n$/, '').split('\n');
  $('log').replaceChildren(...lines.map((line, index) => {
    const span = document.createElement('span');
    span.textContent = `${line}\n`;
    span.dataset.index = String(index);
    return span;
  }));
}

function highlight(marks) {
  for (const span of $('log').querySelectorAll('.lit')) span.classList.remove('lit');
  for (const mark of marks) {
    const span = $('log').children[mark.index];
    if (span) span.classList.add('lit');
  }
}

function legend() {
  $('legend').replaceChildren(...markKinds.filter((kind) => kind !== 'warning').map((kind) => {
    const item = document.createElement('span');
    item.className = 'chip';
    item.style.setProperty('--colour', markColours[kind]);
    item.textContent = kind;
    return item;
  }));
}

// Wiring -----------------------------------------------------------------------

$('drop').addEventListener('dragover', (event) => {
  event.preventDefault();
  $('drop').classList.add('over');
});
$('drop').addEventListener('dragleave', () => $('drop').classList.remove('over'));
$('drop').addEventListener('drop', dropped);
// A song dropped beside the box must not make the browser open it.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());
$('pick-files').addEventListener('change', (event) => picked(event.target, false));
$('pick-folder').addEventListener('change', (event) => picked(event.target, true));
$('clean').addEventListener('click', clean);
$('stop').addEventListener('click', () => {
  if (run) run.stopped = true;
});
$('forget').addEventListener('click', forget);
$('zip').addEventListener('click', downloadAll);
$('with-logs').addEventListener('change', (event) => choices && choices.setExtra('logs', event.target.checked));
$('fit').addEventListener('click', () => roll.fit());
$('zoom-in').addEventListener('click', () => roll.zoom(0.5));
$('zoom-out').addEventListener('click', () => roll.zoom(2));
legend();
startWorker();
