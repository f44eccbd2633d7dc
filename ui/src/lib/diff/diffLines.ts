import type { DiffHunkDto, DiffLineKind, LineRefDto } from '../gateways/types';

// One line of the diff view's document. `position` is what line staging names the line by:
// the hunk's index and the line's index among that hunk's lines, notes included.
export interface DiffViewLine {
  kind: 'hunk' | DiffLineKind;
  oldLine: number | null;
  newLine: number | null;
  position: LineRefDto | null;
}

export interface DiffDocument {
  text: string;
  lines: DiffViewLine[];
}

export function diffDocument(hunks: readonly DiffHunkDto[]): DiffDocument {
  const texts: string[] = [];
  const lines: DiffViewLine[] = [];
  hunks.forEach((hunk, h) => {
    texts.push(hunk.header);
    lines.push({ kind: 'hunk', oldLine: null, newLine: null, position: null });
    hunk.lines.forEach((line, n) => {
      texts.push(line.content);
      lines.push({ kind: line.kind, oldLine: line.oldLine, newLine: line.newLine, position: { hunk: h, line: n } });
    });
  });
  return { text: texts.join('\n'), lines };
}

export const isChange = (line: DiffViewLine | undefined) =>
  line !== undefined && (line.kind === 'added' || line.kind === 'removed');

// The changed lines of the hunk whose header is at `header`, up to the next header.
function hunkChanges(lines: readonly DiffViewLine[], header: number): number[] {
  const changes: number[] = [];
  for (let n = header + 1; n < lines.length && lines[n].kind !== 'hunk'; n++) {
    if (isChange(lines[n])) changes.push(n);
  }
  return changes;
}

// A press on a hunk header: all of its changed lines go, when all were picked, else all come.
export function toggleHunk(
  lines: readonly DiffViewLine[],
  selection: ReadonlySet<number>,
  header: number,
): Set<number> {
  const changes = hunkChanges(lines, header);
  const next = new Set(selection);
  const all = changes.every((n) => selection.has(n));
  for (const n of changes) {
    if (all) next.delete(n);
    else next.add(n);
  }
  return next;
}

// Every changed line from `from` to `to` (either order) picked, or unpicked, over `base`.
export function applyRange(
  lines: readonly DiffViewLine[],
  base: ReadonlySet<number>,
  from: number,
  to: number,
  pick: boolean,
): Set<number> {
  const next = new Set(base);
  for (let n = Math.min(from, to); n <= Math.max(from, to); n++) {
    if (!isChange(lines[n])) continue;
    if (pick) next.add(n);
    else next.delete(n);
  }
  return next;
}
