// Downloads: one song, or all of them in a zip (fflate), the logs and the
// JSON Lines report with them when asked. Cleaned songs are kept as Blobs,
// which the browser may keep on disk, and the zip is made one song at a
// time into a Blob, so that a large collection is never whole in memory.
import { Zip, ZipDeflate, strToU8 } from './fflate.js';

export const reportName = 'kelvo-report.jsonl';

// NAME.LOG beside the song, as kelvo -L names it.
export function logName(path) {
  const slash = path.lastIndexOf('/') + 1;
  const dot = path.lastIndexOf('.');
  return `${dot > slash ? path.slice(0, dot) : path}.LOG`;
}

// The logs of songs, named as kelvo names them in a collection: songs whose
// logs would share a name (x.mid and x.kar) take their whole names instead,
// again while a whole name meets another song's log (x.mid.mid).
export function logNames(paths) {
  const names = new Map(paths.map((path) => [path, logName(path)]));
  for (let changed = true; changed; ) {
    changed = false;
    const sharing = new Map();
    for (const [path, name] of names) sharing.set(name, [...(sharing.get(name) || []), path]);
    for (const paths of sharing.values()) {
      if (paths.length < 2) continue;
      for (const path of paths) {
        const whole = `${path}.LOG`;
        if (names.get(path) !== whole) {
          names.set(path, whole);
          changed = true;
        }
      }
    }
  }
  return names;
}

export function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// songs: [{path, out (a Blob or null), result}] of the songs that have a result.
export async function zipOf(songs, withLogs) {
  let zipped = new Blob([]);
  let parts = [];
  let held = 0;
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
    held += chunk.length;
    if (held > 16 << 20) {
      zipped = new Blob([zipped, ...parts]);
      parts = [];
      held = 0;
    }
  });
  const add = (name, bytes) => {
    const file = new ZipDeflate(name, { level: 6 });
    zip.add(file);
    file.push(bytes, true);
  };
  const report = [];
  const logs = logNames(songs.map((song) => song.path));
  for (const song of songs) {
    if (song.out) add(song.path, new Uint8Array(await song.out.arrayBuffer()));
    if (withLogs) {
      add(logs.get(song.path), strToU8(song.result.log));
      if (song.result.report) report.push(song.result.report.replace(/\n$/, ''));
    }
  }
  if (withLogs) add(reportName, strToU8(report.length ? `${report.join('\n')}\n` : ''));
  zip.end();
  return new Blob([zipped, ...parts], { type: 'application/zip' });
}
