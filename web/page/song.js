// A song as the piano roll draws it, made once from kelvo.events(): notes
// and other events by lane (one lane per channel, one for meta events and
// exclusives), each sorted by time, and the bars.
const fields = 5; // track, tick, status, data1, data2
const maxBars = 200000;

export const metaLane = 'meta';

function newLane() {
  return { starts: [], ends: [], keys: [], others: [] };
}

// A time signature's data2: its numerator and the power of two of its
// denominator, nn * 256 + dd; 0 (a module that gives none) counts as 4/4.
function timeSignature(packed) {
  const nn = packed >> 8;
  const dd = packed & 0xff;
  return nn > 0 && dd < 8 ? { nn, dd } : { nn: 4, dd: 2 };
}

export function songFromEvents(found) {
  const events = found.events;
  const lanes = new Map();
  const laneOfTrack = new Map();
  const signatures = [];
  const sounding = new Map(); // track, channel and key -> list of note-on ticks
  let last = 0;
  const lane = (key) => {
    if (!lanes.has(key)) lanes.set(key, newLane());
    return lanes.get(key);
  };
  for (let i = 0; i + fields <= events.length; i += fields) {
    const track = events[i];
    const tick = events[i + 1];
    const status = events[i + 2];
    const data1 = events[i + 3];
    const data2 = events[i + 4];
    if (tick > last) last = tick;
    if (status >= 0xf0) {
      lane(metaLane).others.push(tick);
      if (status === 0xff && data1 === 0x58) signatures.push({ tick, ...timeSignature(data2) });
      continue;
    }
    const channel = status & 0x0f;
    if (!laneOfTrack.has(track)) laneOfTrack.set(track, channel);
    const kind = status & 0xf0;
    const held = `${track}:${channel}:${data1}`;
    if (kind === 0x90 && data2 > 0) {
      if (!sounding.has(held)) sounding.set(held, []);
      sounding.get(held).push(tick);
    } else if (kind === 0x80 || kind === 0x90) {
      const starts = sounding.get(held);
      if (starts && starts.length > 0) addNote(lane(channel), starts.shift(), tick, data1);
      else lane(channel).others.push(tick);
    } else {
      lane(channel).others.push(tick);
    }
  }
  // A note never released sounds to the song's end.
  for (const [held, starts] of sounding) {
    const [, channel, key] = held.split(':').map(Number);
    for (const start of starts) addNote(lane(channel), start, last, key);
  }
  for (const each of lanes.values()) finishLane(each);
  const division = found.division > 0 ? found.division : 480;
  return { lanes, laneOfTrack, division, last, bars: barStarts(division, signatures, last) };
}

function addNote(lane, start, end, key) {
  lane.starts.push(start);
  lane.ends.push(end);
  lane.keys.push(key);
}

// Sorted by start, in typed arrays; maxLength lets a view find the notes
// that began before it and still sound in it.
function finishLane(lane) {
  const order = lane.starts.map((_, i) => i).sort((a, b) => lane.starts[a] - lane.starts[b]);
  const starts = Int32Array.from(order, (i) => lane.starts[i]);
  const ends = Int32Array.from(order, (i) => lane.ends[i]);
  const keys = Uint8Array.from(order, (i) => lane.keys[i]);
  let maxLength = 0;
  let low = 127;
  let high = 0;
  for (let i = 0; i < starts.length; i += 1) {
    maxLength = Math.max(maxLength, ends[i] - starts[i]);
    low = Math.min(low, keys[i]);
    high = Math.max(high, keys[i]);
  }
  lane.starts = starts;
  lane.ends = ends;
  lane.keys = keys;
  lane.others = Int32Array.from(lane.others).sort();
  lane.maxLength = maxLength;
  lane.low = starts.length ? low : 60;
  lane.high = starts.length ? high : 60;
}

// A bar of nn beats of a 2^-dd note each; 4/4 until a time signature says
// otherwise, and a new signature begins a new bar.
function barStarts(division, signatures, last) {
  signatures.sort((a, b) => a.tick - b.tick);
  const bars = [];
  let nn = 4;
  let dd = 2;
  let next = 0;
  let tick = 0;
  while (tick <= last && bars.length < maxBars) {
    while (next < signatures.length && signatures[next].tick <= tick) {
      ({ nn, dd } = signatures[next]);
      next += 1;
    }
    bars.push(tick);
    const length = Math.max(1, Math.round((division * 4 * nn) / 2 ** dd));
    const change = next < signatures.length ? signatures[next].tick : Infinity;
    tick = Math.min(tick + length, change > tick ? change : tick + length);
  }
  return Int32Array.from(bars);
}

// The first index in a sorted array whose value is at least `value`.
export function lowerBound(array, value) {
  let low = 0;
  let high = array.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (array[mid] < value) low = mid + 1;
    else high = mid;
  }
  return low;
}
