// Small songs for the browser test, written byte by byte so that each shows
// one outcome: cleaned, refused, cleaned only with -Sc, mended with --repair.
const vlq = (n) => {
  const out = [n & 0x7f];
  while ((n >>= 7) > 0) out.unshift((n & 0x7f) | 0x80);
  return out;
};
const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u16 = (n) => [(n >>> 8) & 255, n & 255];

// A track from [delta, ...bytes] events; the end-of-track is added unless
// `end` is false.
export function track(events, { end = true } = {}) {
  const body = [];
  for (const [delta, ...bytes] of events) body.push(...vlq(delta), ...bytes);
  if (end) body.push(0, 0xff, 0x2f, 0);
  return [...[0x4d, 0x54, 0x72, 0x6b], ...u32(body.length), ...body];
}

export function song(format, division, tracks) {
  return Uint8Array.from([
    ...[0x4d, 0x54, 0x68, 0x64], ...u32(6), ...u16(format), ...u16(tracks.length), ...u16(division),
    ...tracks.flat(),
  ]);
}

const tempo = [0, 0xff, 0x51, 3, 0x07, 0xa1, 0x20];
const text = (s) => [0xff, 0x01, s.length, ...[...s].map((c) => c.charCodeAt(0))];
const notes = (channel, key, count, step) => {
  const out = [];
  for (let i = 0; i < count; i += 1) {
    out.push([i === 0 ? 0 : step / 2, 0x90 | channel, key + (i % 5), 100]);
    out.push([step / 2, 0x80 | channel, key + (i % 5), 64]);
  }
  return out;
};

// A format-1 song with a little of everything the filters act on: a text
// event, a pan of 63, a volume twice, and an empty 2nd measure (4/4 at 480
// ticks a quarter) for -Ec.
export function plainSong() {
  // A bar of notes, then one of rest: the next note begins bar 3.
  const barThree = (count, step) => 3840 - (count * step - step / 2);
  const after = (events, delta) => events.map(([d, ...bytes], i) => [i === 0 ? delta : d, ...bytes]);
  return song(1, 480, [
    track([tempo, [0, 0xff, 0x58, 4, 4, 2, 24, 8], [0, ...text('conductor')]]),
    track([[0, 0xb0, 10, 63], [0, 0xb0, 7, 100], [0, 0xb0, 7, 100], ...notes(0, 60, 4, 480), ...after(notes(0, 60, 12, 480), barThree(4, 480))]),
    track([[0, 0xc9, 0], ...notes(9, 36, 8, 240), ...after(notes(9, 36, 24, 240), barThree(8, 240))]),
  ]);
}

// Songs that differ a little, for a long collection.
export function numberedSong(n) {
  return song(1, 480, [
    track([tempo, [0, ...text(`song ${n}`)]]),
    track([[0, 0xb0, 7, 100], [0, 0xb0, 7, 100], ...notes(n % 16 === 9 ? 0 : n % 16, 40 + (n % 40), 8 + (n % 8), 240)]),
  ]);
}

// 100,000 notes and note-offs on ten channels.
export function largeSong() {
  const tracks = [track([tempo])];
  for (let channel = 0; channel < 10; channel += 1) {
    const events = [];
    for (let i = 0; i < 5000; i += 1) {
      const key = 40 + ((i * 7 + channel) % 40);
      events.push([i === 0 ? 0 : 30, 0x90 | channel, key, 100], [60, 0x80 | channel, key, 0]);
    }
    tracks.push(track(events));
  }
  return song(1, 480, tracks);
}

// Format 0, three channels in its one track: refused unless -Sc.
export function formatZeroSong() {
  const events = [tempo, [0, 0xb0, 10, 63], [0, 0xb1, 7, 90]];
  for (let i = 0; i < 12; i += 1) {
    events.push([i === 0 ? 0 : 240, 0x90, 60 + (i % 4), 90], [0, 0x91, 48, 80], [0, 0x99, 38, 100]);
    events.push([240, 0x80, 60 + (i % 4), 0], [0, 0x81, 48, 0], [0, 0x89, 38, 0]);
  }
  return song(0, 480, [track(events)]);
}

// A data byte right after a meta event takes the note-on before it as its
// running status: refused as read, mended by --repair.
export function damagedSong() {
  return song(1, 480, [
    track([tempo]),
    track([[0, 0x90, 60, 100], [240, ...text('x')], [0, 62, 100], [240, 0x80, 60, 0], [0, 0x80, 62, 0]]),
  ]);
}

// No song at all: a page saved under a song's name.
export function notASong() {
  return new TextEncoder().encode('<!doctype html><title>song</title>\n');
}
