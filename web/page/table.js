// The table of songs: one row a song, filled in when its result comes.
const number = new Intl.NumberFormat('en');

export function outcomeOf(result) {
  if (!result) return 'waiting';
  if (result.status !== 0) return 'refused';
  return Object.values(result.repairs || {}).some((n) => n > 0) ? 'repaired' : 'cleaned';
}

// The error line of a refused song, as kelvo prints it.
export function messageOf(result) {
  const lines = (result.messages || '').split('\n').map((line) => line.trim());
  return lines.find((line) => line.startsWith('error:')) || lines.find((line) => line !== '') || result.error;
}

function counts(object) {
  return Object.entries(object || {})
    .filter(([, n]) => n > 0)
    .map(([key, n]) => `${key} ${number.format(n)}`);
}

function cell(row, text, className) {
  const td = row.insertCell();
  if (className) td.className = className;
  if (text !== undefined) td.textContent = text;
  return td;
}

export class SongTable {
  constructor(body, actions) {
    this.body = body;
    this.actions = actions; // {open(song), download(song)}
  }

  clear() {
    this.body.replaceChildren();
  }

  add(song) {
    song.row = this.body.insertRow();
    this.fill(song);
  }

  fill(song) {
    const row = song.row;
    row.replaceChildren();
    const outcome = song.crash ? 'refused' : outcomeOf(song.result);
    row.className = outcome;
    row.dataset.name = song.path;
    cell(row, song.path, 'name');
    const said = cell(row, undefined, 'outcome');
    const word = document.createElement('strong');
    word.textContent = outcome;
    said.append(word);
    if (song.crash) {
      said.append(` ${song.crash}`);
    } else if (outcome === 'refused') {
      const message = document.createElement('div');
      message.className = 'message';
      message.textContent = messageOf(song.result);
      said.append(message);
      if (song.result.where) {
        const where = document.createElement('div');
        where.className = 'where';
        where.textContent = `where: ${song.result.where}`;
        said.append(where);
      }
      if (song.result.hint) {
        const hint = document.createElement('div');
        hint.className = 'hint';
        hint.textContent = `hint: ${song.result.hint}`;
        said.append(hint);
      }
    }
    cell(row, number.format(song.file.size), 'n bytes-in');
    cell(row, song.out ? number.format(song.out.size) : '', 'n bytes-out');
    const changes = song.result
      ? [...counts(song.result.changes), ...counts(song.result.repairs), ...counts(song.result.timing)]
      : [];
    cell(row, changes.join(', '), 'changes');
    const buttons = cell(row, undefined, 'buttons');
    if (song.result && !song.crash) {
      buttons.append(this.button('Open', () => this.actions.open(song)));
      if (song.out) buttons.append(this.button('Download', () => this.actions.download(song)));
    }
  }

  button(text, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    button.addEventListener('click', action);
    return button;
  }
}
