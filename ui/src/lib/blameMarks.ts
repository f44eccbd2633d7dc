import { GutterMarker } from '@codemirror/view';
import type { BlameLineDto } from './gateways/types';
import { relativeDate } from './relativeDate';

// Lines where another commit takes over: the first line, and every line whose commit differs
// from the line above (two uncommitted lines belong together).
export function groupStarts(lines: readonly BlameLineDto[]): boolean[] {
  return lines.map((line, n) => n === 0 || line.commit !== lines[n - 1].commit);
}

// The origin of a run of lines: its commit, author and date, or that it is not committed yet.
export class OriginMarker extends GutterMarker {
  constructor(
    readonly line: BlameLineDto,
    readonly now: Date,
  ) {
    super();
  }

  eq(other: GutterMarker): boolean {
    return (
      other instanceof OriginMarker &&
      other.line.commit === this.line.commit &&
      other.line.author === this.line.author
    );
  }

  toDOM(): Node {
    const element = document.createElement('span');
    element.className = 'origin';
    const { shortId, author, timestamp, summary } = this.line;
    if (shortId === null) {
      element.classList.add('uncommitted');
      element.textContent = 'Pas encore validé';
      return element;
    }
    element.title = `${summary}\n${author}`;
    const parts: [string, string][] = [
      ['origin-id', shortId],
      ['origin-author', author],
      ['origin-date', relativeDate(timestamp, this.now, true)],
    ];
    for (const [className, text] of parts) {
      const part = document.createElement('span');
      part.className = className;
      part.textContent = text;
      element.append(part);
    }
    return element;
  }
}
