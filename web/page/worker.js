// The core runs here, so that a long song never freezes the page. The page
// hands over one song at a time and gets its result back; every buffer moves
// by transfer, and nothing of a song stays here once it is answered.
import createKelvo from './kelvo.mjs';

let kelvo = null;

const ready = createKelvo().then(
  (module) => {
    kelvo = module;
    postMessage({ type: 'ready', options: module.options() });
  },
  (error) => postMessage({ type: 'failed', message: String(error && error.message ? error.message : error) }),
);

// The module's arrays may be views of its own memory: copy them out.
const own = (array) => (array ? array.slice() : new Uint8Array(0));

function clean({ id, name, bytes, settings }) {
  const input = new Uint8Array(bytes);
  const result = kelvo.clean(input, settings, name);
  const song = result.status === 0 ? own(result.song) : new Uint8Array(0);
  const answer = {
    type: 'cleaned',
    id,
    bytesIn: input.length,
    result: {
      status: result.status,
      log: result.log,
      messages: result.messages,
      error: result.error,
      hint: result.hint,
      where: result.where,
      noSong: result.noSong,
      changes: { ...result.changes },
      repairs: { ...result.repairs },
      eventsIn: result.eventsIn,
      eventsOut: result.eventsOut,
      report: result.report,
    },
    song,
  };
  postMessage(answer, [song.buffer]);
}

function read(bytes) {
  if (!bytes) return null;
  const found = kelvo.events(new Uint8Array(bytes));
  return { ok: found.ok, division: found.division, tracks: found.tracks, events: found.ok ? found.events.slice() : new Int32Array(0) };
}

function events({ id, before, after }) {
  const answer = { type: 'events', id, before: read(before), after: read(after) };
  const moved = [answer.before, answer.after].filter(Boolean).map((song) => song.events.buffer);
  postMessage(answer, moved);
}

onmessage = async ({ data }) => {
  await ready;
  if (!kelvo) return;
  try {
    if (data.type === 'clean') clean(data);
    else if (data.type === 'events') events(data);
  } catch (error) {
    const message = String(error && error.message ? error.message : error);
    // An abort of the module (a trap, memory that could not grow) leaves it
    // unusable; a thrown Error (a setting out of range) does not.
    const aborted = error instanceof WebAssembly.RuntimeError || /abort/i.test(message);
    postMessage({ type: 'crashed', id: data.id, message, aborted });
  }
};
