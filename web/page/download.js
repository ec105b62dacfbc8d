// Downloads, made in memory: one song, or all of them in a zip (fflate), the
// logs and the JSON Lines report with them when asked.
import { zipSync, strToU8 } from './fflate.js';

export const reportName = 'kelvo-report.jsonl';

// NAME.LOG beside the song, as kelvo -L names it.
export function logName(path) {
  const slash = path.lastIndexOf('/') + 1;
  const dot = path.lastIndexOf('.');
  return `${dot > slash ? path.slice(0, dot) : path}.LOG`;
}

export function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function save(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// songs: [{path, out, result}] of the songs that have a result.
export function zipOf(songs, withLogs) {
  const files = {};
  const report = [];
  for (const song of songs) {
    if (song.out) files[song.path] = song.out;
    if (withLogs) {
      files[logName(song.path)] = strToU8(song.result.log);
      if (song.result.report) report.push(song.result.report.replace(/\n$/, ''));
    }
  }
  if (withLogs) files[reportName] = strToU8(report.length ? `${report.join('\n')}\n` : '');
  return zipSync(files, { level: 6 });
}
