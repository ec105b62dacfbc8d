// The option choices, made from the module's own option table (the same
// words as --help), and kept in localStorage for the next visit.
const storeKey = 'kelvo.choices';

// The long options take true or false; the table's options a level.
const isLong = (row) => row.word.startsWith('--');

function loadChoices() {
  try {
    return JSON.parse(localStorage.getItem(storeKey)) || {};
  } catch {
    return {};
  }
}

function saveChoices(choices) {
  try {
    localStorage.setItem(storeKey, JSON.stringify(choices));
  } catch {
    // A private window may refuse storage: the choice then lasts the visit.
  }
}

// The option word with its level, as on kelvo's command line: "-Et2" for
// the table's "-Et[1|2]".
function wordFor(row, level) {
  const word = row.word.replace(/\[.*\]$/, '');
  return row.highest > 1 ? `${word}${level}` : word;
}

export class OptionChoices {
  constructor(form, rows, onChange) {
    this.rows = rows;
    this.choices = loadChoices();
    this.onChange = onChange;
    this.extras = { logs: Boolean(this.choices['@logs']) };
    form.replaceChildren(...rows.map((row) => this.control(row)));
  }

  level(row) {
    const value = Number(this.choices[row.key] || 0);
    return Number.isInteger(value) && value >= 0 && value <= row.highest ? value : 0;
  }

  control(row) {
    const item = document.createElement('label');
    item.className = 'option';
    const id = `option-${row.key}`;
    let input;
    if (row.highest > 1) {
      input = document.createElement('select');
      for (let level = 0; level <= row.highest; level += 1) {
        const choice = new Option(level === 0 ? 'off' : `level ${level}`, String(level));
        input.add(choice);
      }
      input.value = String(this.level(row));
    } else {
      input = document.createElement('input');
      input.type = 'checkbox';
      input.checked = this.level(row) > 0;
    }
    input.id = id;
    input.dataset.key = row.key;
    input.addEventListener('change', () => {
      this.choices[row.key] = input.type === 'checkbox' ? Number(input.checked) : Number(input.value);
      saveChoices(this.choices);
      this.onChange();
    });

    const word = document.createElement('code');
    word.textContent = row.word;
    const what = document.createElement('span');
    what.className = 'what';
    what.textContent = row.summary || row.usage;
    const sound = document.createElement('span');
    sound.className = row.changesSound ? 'sound changes' : 'sound';
    sound.textContent = row.changesSound ? 'changes the sound' : 'leaves the sound alone';
    item.append(input, word, what, sound);
    return item;
  }

  // The settings object of kelvo.clean.
  settings() {
    const settings = {};
    for (const row of this.rows) {
      settings[row.key] = isLong(row) ? this.level(row) > 0 : this.level(row);
    }
    return settings;
  }

  // The same choice as kelvo's option words, for the user to see and type.
  words() {
    return this.rows
      .filter((row) => this.level(row) > 0)
      .map((row) => wordFor(row, this.level(row)));
  }

  setExtra(name, value) {
    this.extras[name] = value;
    this.choices[`@${name}`] = value;
    saveChoices(this.choices);
  }
}
