// TEST DOUBLE of the WebAssembly module (build-web/kelvo.mjs), for working
// on the page without it: the same interface, made-up results. clean()
// changes nothing and logs a few invented lines; events() reads plain
// format-0/1 songs only. Never shipped: the page is tested against the real
// module by tests/web/browser.test.mjs.
const rows = [
  ['-Ec', 'Ec', 1, 'cut the 2nd measure if it is empty', true],
  ['-Et', 'Et', 2, 'truncate empty tracks (1: without notes; 2: without notes and exclusives)', false],
  ['-Fe', 'Fe', 1, 'exclude exclusives that are not Roland GS exclusives', true],
  ['-Ft', 'Ft', 1, 'exclude useless meta events', false],
  ['-Fr', 'Fr', 2, 'exclude redundant parameters', false],
  ['-Gb', 'Gb', 1, 'insert a GS Reset at the beginning', true],
  ['-Ge', 'Ge', 2, 'insert a GS Reset at the ending', true],
  ['-Rg', 'Rg', 1, 'reduce the gate time of the drum part', true],
  ['-Rp', 'Rp', 1, 'revise pan 63 to 64', true],
  ['-Sc', 'Sc', 1, 'split into one channel per track (before every other option)', false],
  ['--keep-length', 'keep_length', 1, 'end each track where its end-of-track stood', false],
  ['--repair', 'repair', 1, 'mend a damaged song before the filters, each repair told and counted', false],
];

function events(bytes) {
  const out = [];
  const u32 = (at) => ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
  if (bytes.length < 14 || String.fromCharCode(...bytes.subarray(0, 4)) !== 'MThd') return { ok: false, division: 0, tracks: 0, events: new Int32Array(0) };
  const division = (bytes[12] << 8) | bytes[13];
  let at = 8 + u32(4);
  let track = 0;
  while (at + 8 <= bytes.length) {
    const end = at + 8 + u32(at + 4);
    at += 8;
    track += 1;
    let tick = 0;
    let status = 0;
    while (at < end) {
      let delta = 0;
      do delta = (delta << 7) | (bytes[at] & 0x7f); while (bytes[at++] & 0x80);
      tick += delta;
      if (bytes[at] & 0x80) status = bytes[at++];
      if (status === 0xff) {
        const type = bytes[at];
        const length = bytes[at + 1];
        const packed = type === 0x58 ? (bytes[at + 2] << 8) | bytes[at + 3] : 0;
        out.push(track, tick, 0xff, type, packed);
        at += 2 + length;
      } else if (status === 0xf0 || status === 0xf7) {
        out.push(track, tick, status, 0, 0);
        at += 1 + bytes[at];
      } else {
        const two = (status & 0xe0) !== 0xc0;
        out.push(track, tick, status, bytes[at], two ? bytes[at + 1] : 0);
        at += two ? 2 : 1;
      }
    }
    at = end;
  }
  return { ok: true, division, tracks: track, events: Int32Array.from(out) };
}

export default async function createKelvo() {
  return {
    options: () => rows.map(([word, key, highest, summary, changesSound]) => ({ word, key, highest, usage: summary, summary, changesSound })),
    clean(bytes, settings, name = 'song.mid') {
      const song = String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';
      const log = song
        ? "Standard MIDI File Filter 'kelvo' Version 1.0\n\n<<<<<  Pass 1  >>>>>\n***** Track 02 *****\n         0: VOLUME               = 64H\n       960: PANPOT               = 3FH -> 40H\n***** Track 03 *****\n          : reduce gate-time in this track\n\nCompleted.\n"
        : "Standard MIDI File Filter 'kelvo' Version 1.0\nerror: unexpected EOF.\n";
      return {
        status: song ? 0 : 2,
        song: song ? bytes.slice() : new Uint8Array(0),
        log,
        messages: song ? '' : 'error: unexpected EOF.\n',
        error: song ? 'none' : 'unexpected_eof',
        hint: song ? '' : 'this is not a MIDI file',
        where: '',
        noSong: !song,
        changes: { Fr: song ? 1 : 0, Rp: song ? 1 : 0 },
        repairs: { running_status: 0 },
        eventsIn: 0,
        eventsOut: 0,
        report: `{"name":${JSON.stringify(name)},"settings":${JSON.stringify(settings)}}`,
      };
    },
    events,
  };
}
