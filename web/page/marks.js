// The marks of the piano roll, read from a song's log: each line that tells
// of a change in a track becomes one mark on that track's lane, at the tick
// of its time column, with the line itself to show on hover.
//
// The ticks of every pass are those of the song as given (the measure cut
// comes last), so all marks stand on the "before" roll. Track numbers after
// a split are those of the split song; its "split:" line says which channel
// each of them holds.

const passHeading = /^<<<<<\s+(.*?)\s+>>>>>$/;
const trackHeading = /^\*{5} Track (\d+) \*{5}$/;
const repairLine = /repaired (\w+): (?:track (\d+), tick (\d+), )?byte offset \d+/;
// A time column of ten (blank for the whole track), then the text.
const timedLine = /^([ \d]{10}): (.*)$/;
const truncated = 'track truncated';

export const markKinds = ['removed', 'changed', 'moved', 'inserted', 'cut', 'shortened', 'split', 'repaired', 'warning'];

function kindOf(text) {
  if (/warning:/.test(text)) return 'warning';
  if (/^split:/.test(text)) return 'split';
  if (/insert/i.test(text)) return 'inserted';
  // -Ec's and --keep-length's moves, and the room --reset-room and --pace
  // make before the first note.
  if (/moved|paced to|room after|starts .* later/.test(text)) return 'moved';
  if (/cut 2nd measure/.test(text)) return 'cut';
  if (/gate-time/.test(text)) return 'shortened';
  if (/->/.test(text)) return 'changed';
  return 'removed';
}

// "conductor -> track 01, channel 1 -> track 02, ...": split track -> lane.
function splitLanes(text) {
  const lanes = new Map();
  for (const [, what, track] of text.matchAll(/(conductor|channel \d+) -> track (\d+)/g)) {
    lanes.set(Number(track), what === 'conductor' ? 'meta' : Number(what.slice(8)) - 1);
  }
  return lanes;
}

// laneOfTrack(n): the lane of the song's track n (from 1) as given.
// barStart(n): the first tick of bar n (from 1).
export function marksFromLog(log, laneOfTrack, barStart) {
  const marks = [];
  let track = null;
  let split = null;
  let inSplit = false;
  const lines = log.split('\n').map((line) => line.replace(/\r$/, ''));
  lines.forEach((line, index) => {
    const heading = passHeading.exec(line);
    if (heading) {
      inSplit = heading[1] === 'Split';
      track = null;
      return;
    }
    const trackHead = trackHeading.exec(line);
    if (trackHead) {
      track = Number(trackHead[1]);
      return;
    }
    const repair = repairLine.exec(line);
    if (repair) {
      const repaired = repair[2] ? Number(repair[2]) : 1;
      marks.push({ kind: 'repaired', lane: laneOfTrack(repaired), tick: repair[3] ? Number(repair[3]) : 0, line, index });
      return;
    }
    const timed = timedLine.exec(line);
    if (track === null || !(timed || line === truncated) || (timed && timed[2].startsWith('error:'))) return;
    const text = timed ? timed[2] : line;
    const kind = kindOf(text);
    if (kind === 'split') split = splitLanes(text);
    const lane = !inSplit && split && split.has(track) ? split.get(track) : laneOfTrack(track);
    const tick = timed && timed[1].trim() !== '' ? Number(timed[1]) : 0;
    const mark = { kind, lane, tick, line, index };
    if (kind === 'cut') {
      mark.tick = barStart(2);
      mark.end = barStart(3);
    }
    marks.push(mark);
  });
  return marks;
}
