// The piano roll: the song before and after, one lane per channel, on one
// canvas. Each frame draws only what lies in view (binary search on the
// sorted notes), so a song of 100,000 events scrolls as a small one does.
import { lowerBound, metaLane } from './song.js';

const gutter = 78;
const padding = 8; // so that a mark at tick 0 shows whole
const headerHeight = 18;
const laneHeight = 26;
const markSize = 6;

const colours = {
  removed: '#d62828',
  changed: '#1d6fd6',
  moved: '#e07a00',
  inserted: '#1a9a3a',
  cut: '#7a7a7a',
  shortened: '#8e44ad',
  split: '#008b8b',
  repaired: '#c9a400',
  warning: '#c9a400',
};

export const markColours = colours;

const laneName = (lane) => (lane === metaLane ? 'meta, sysex' : `ch ${lane + 1}${lane === 9 ? ' drums' : ''}`);

export class PianoRoll {
  constructor(canvas, tooltip, onHover) {
    this.canvas = canvas;
    this.tooltip = tooltip;
    this.onHover = onHover;
    this.panes = [];
    this.lanes = [];
    this.spots = [];
    this.start = 0;
    this.ticksPerPixel = 1;
    this.frame = 0;
    canvas.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    canvas.addEventListener('mousemove', (event) => this.hover(event));
    canvas.addEventListener('mouseleave', () => this.showMarks([], 0, 0));
    canvas.addEventListener('mousedown', (event) => this.drag(event));
    new ResizeObserver(() => this.redraw()).observe(canvas.parentElement);
  }

  // panes: [{title, song, marks, missing}]; a song may be null, and
  // `missing` then says why.
  show(panes) {
    this.panes = panes;
    const lanes = new Set();
    for (const { song, marks } of panes) {
      if (song) for (const lane of song.lanes.keys()) lanes.add(lane);
      for (const mark of marks || []) lanes.add(mark.lane);
    }
    this.lanes = [...lanes].sort((a, b) => (a === metaLane ? -1 : b === metaLane ? 1 : a - b));
    this.fit();
  }

  clear() {
    this.panes = [];
    this.lanes = [];
    this.redraw();
  }

  // A pane keeps one lane's height when it has none, for its "missing" line.
  get rows() {
    return Math.max(1, this.lanes.length);
  }

  get width() {
    return this.canvas.parentElement.clientWidth;
  }

  // The last tick to show: the songs' ends, and a mark beyond them (the cut
  // of a 2nd measure that the song does not reach).
  get last() {
    let last = 1;
    for (const { song, marks } of this.panes) {
      if (song) last = Math.max(last, song.last);
      for (const mark of marks || []) last = Math.max(last, mark.end ?? mark.tick);
    }
    return last;
  }

  fit() {
    this.start = 0;
    this.ticksPerPixel = (this.last * 1.02) / Math.max(50, this.width - gutter - padding);
    this.redraw();
  }

  zoom(factor, atX = (this.width - gutter) / 2) {
    const tick = this.start + atX * this.ticksPerPixel;
    this.ticksPerPixel = Math.min(Math.max(this.ticksPerPixel * factor, 0.01), (this.last * 4) / Math.max(50, this.width - gutter));
    this.start = tick - atX * this.ticksPerPixel;
    this.scroll(0);
  }

  scroll(pixels) {
    const span = (this.width - gutter) * this.ticksPerPixel;
    this.start = Math.min(Math.max(this.start + pixels * this.ticksPerPixel, 0), Math.max(0, this.last - span / 2));
    this.redraw();
  }

  wheel(event) {
    if (this.panes.length === 0) return;
    event.preventDefault();
    if (event.ctrlKey || event.metaKey) this.zoom(event.deltaY > 0 ? 1.25 : 0.8, event.offsetX - gutter);
    else this.scroll(event.deltaX || event.deltaY);
  }

  drag(event) {
    let x = event.clientX;
    const move = (next) => {
      this.scroll(x - next.clientX);
      x = next.clientX;
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  redraw() {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.draw());
  }

  x(tick) {
    return gutter + padding + (tick - this.start) / this.ticksPerPixel;
  }

  draw() {
    this.frame = 0;
    const width = this.width;
    const height = this.panes.length * (headerHeight + this.rows * laneHeight) + 1;
    const ratio = window.devicePixelRatio || 1;
    if (this.canvas.width !== Math.round(width * ratio) || this.canvas.height !== Math.round(height * ratio)) {
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
      this.canvas.width = Math.round(width * ratio);
      this.canvas.height = Math.round(height * ratio);
    }
    const g = this.canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    this.spots = [];
    let y = 0;
    for (const pane of this.panes) {
      this.drawPane(g, pane, y, width);
      y += headerHeight + this.rows * laneHeight;
    }
  }

  drawPane(g, pane, top, width) {
    const end = this.start + (width - gutter) * this.ticksPerPixel;
    const bottom = top + headerHeight + this.rows * laneHeight;
    g.fillStyle = '#eef0f3';
    g.fillRect(0, top, width, headerHeight);
    g.fillStyle = '#222';
    g.font = 'bold 12px system-ui, sans-serif';
    g.fillText(pane.title, 6, top + 13);
    this.lanes.forEach((lane, row) => {
      const y = top + headerHeight + row * laneHeight;
      g.fillStyle = row % 2 ? '#fafbfc' : '#f2f4f7';
      g.fillRect(0, y, width, laneHeight);
      g.fillStyle = '#555';
      g.font = '11px system-ui, sans-serif';
      g.fillText(laneName(lane), 6, y + 16);
    });
    g.save();
    g.beginPath();
    g.rect(gutter, top, width - gutter, bottom - top);
    g.clip();
    if (pane.song) {
      this.drawBars(g, pane.song, top, bottom, end);
      this.lanes.forEach((lane, row) => {
        const events = pane.song.lanes.get(lane);
        if (events) this.drawLane(g, events, top + headerHeight + row * laneHeight, end);
      });
    } else {
      g.fillStyle = '#888';
      g.fillText(pane.missing || 'not readable', gutter + padding, top + headerHeight + 16);
    }
    for (const mark of pane.marks || []) this.drawMark(g, mark, top, end);
    g.restore();
  }

  drawBars(g, song, top, bottom, end) {
    const bars = song.bars;
    let lastX = -Infinity;
    g.font = '10px system-ui, sans-serif';
    for (let i = Math.max(0, lowerBound(bars, this.start) - 1); i < bars.length && bars[i] <= end; i += 1) {
      const x = Math.round(this.x(bars[i])) + 0.5;
      if (x - lastX < 6) continue;
      const labelled = x - lastX >= 28;
      lastX = x;
      g.strokeStyle = '#c8ccd2';
      g.beginPath();
      g.moveTo(x, top + (labelled ? 0 : headerHeight));
      g.lineTo(x, bottom);
      g.stroke();
      if (labelled) {
        g.fillStyle = '#666';
        g.fillText(String(i + 1), x + 3, top + 13);
      }
    }
  }

  drawLane(g, lane, y, end) {
    const range = Math.max(12, lane.high - lane.low + 1);
    const low = lane.low - Math.floor((range - (lane.high - lane.low + 1)) / 2);
    const step = (laneHeight - 4) / range;
    const height = Math.max(1.5, step);
    g.fillStyle = '#3b4a5a';
    g.beginPath();
    const first = lowerBound(lane.starts, this.start - lane.maxLength);
    // Zoomed out, many notes fall on one pixel of one key: one is drawn.
    const columns = Math.ceil(this.width) + 2;
    if (!this.seen || this.seen.length < columns * 128) this.seen = new Uint8Array(columns * 128);
    else this.seen.fill(0, 0, columns * 128);
    for (let i = first; i < lane.starts.length && lane.starts[i] <= end; i += 1) {
      if (lane.ends[i] < this.start) continue;
      const x = this.x(lane.starts[i]);
      const w = (lane.ends[i] - lane.starts[i]) / this.ticksPerPixel;
      if (w < 1) {
        const cell = Math.max(0, Math.floor(x)) * 128 + lane.keys[i];
        if (this.seen[cell]) continue;
        this.seen[cell] = 1;
      }
      g.rect(x, y + 2 + (range - 1 - (lane.keys[i] - low)) * step, Math.max(1, w), height);
    }
    g.fill();
    g.fillStyle = '#9aa5b1';
    let lastX = -1;
    for (let i = lowerBound(lane.others, this.start); i < lane.others.length && lane.others[i] <= end; i += 1) {
      const x = Math.floor(this.x(lane.others[i]));
      if (x === lastX) continue;
      lastX = x;
      g.fillRect(x, y + laneHeight - 4, 1, 3);
    }
  }

  drawMark(g, mark, top, end) {
    const row = this.lanes.indexOf(mark.lane);
    if (row < 0 || mark.tick > end) return;
    const y = top + headerHeight + row * laneHeight;
    const colour = colours[mark.kind];
    if (mark.end !== undefined) {
      if (mark.end < this.start) return;
      g.fillStyle = `${colour}40`;
      g.fillRect(this.x(mark.tick), y, (mark.end - mark.tick) / this.ticksPerPixel, laneHeight);
    }
    const x = this.x(mark.tick);
    if (x < gutter - markSize) return;
    g.fillStyle = colour;
    g.beginPath();
    g.moveTo(x - markSize, y + 1);
    g.lineTo(x + markSize, y + 1);
    g.lineTo(x, y + 1 + markSize * 1.6);
    g.closePath();
    g.fill();
    g.fillRect(x - 0.5, y, 1, laneHeight);
    this.spots.push({ x, y: y + 1 + markSize * 0.6, mark });
  }

  // The marks drawn in view, where they are in the canvas (CSS pixels).
  markSpots() {
    return this.spots.map(({ x, y, mark }) => ({ x, y, line: mark.line, kind: mark.kind }));
  }

  hover(event) {
    const near = this.spots.filter(({ x, y }) => Math.abs(x - event.offsetX) <= markSize && Math.abs(y - event.offsetY) <= markSize + 2);
    this.showMarks(near.map(({ mark }) => mark), event.offsetX, event.offsetY);
  }

  showMarks(marks, x, y) {
    if (marks.length === 0) {
      this.tooltip.hidden = true;
    } else {
      this.tooltip.replaceChildren(...marks.map((mark) => {
        const line = document.createElement('div');
        line.className = `mark-line ${mark.kind}`;
        line.textContent = mark.line.trimStart();
        return line;
      }));
      this.tooltip.style.left = `${Math.min(x + 12, this.width - 320)}px`;
      this.tooltip.style.top = `${y + 14}px`;
      this.tooltip.hidden = false;
    }
    this.onHover(marks);
  }
}
