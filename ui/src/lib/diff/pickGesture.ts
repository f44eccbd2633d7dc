import { applyRange, isChange, toggleHunk, type DiffViewLine } from './diffLines';

// The pick gutter's presses and drags over one diff document. Each step answers the new set of
// picked line indexes, or null when it changes nothing.
export class PickGesture {
  #anchor: number | null = null;
  #drag: { origin: number; base: ReadonlySet<number>; pick: boolean; at: number } | null = null;

  constructor(private readonly lines: readonly DiffViewLine[]) {}

  get dragging(): boolean {
    return this.#drag !== null;
  }

  press(index: number, shift: boolean, selection: ReadonlySet<number>): Set<number> | null {
    const line = this.lines[index];
    if (line === undefined) return null;
    if (line.kind === 'hunk') {
      this.#anchor = null;
      return toggleHunk(this.lines, selection, index);
    }
    if (!isChange(line)) return null;
    if (shift && this.#anchor !== null) return applyRange(this.lines, selection, this.#anchor, index, true);
    const pick = !selection.has(index);
    this.#anchor = index;
    this.#drag = { origin: index, base: new Set(selection), pick, at: index };
    return applyRange(this.lines, selection, index, index, pick);
  }

  move(index: number): Set<number> | null {
    const drag = this.#drag;
    if (drag === null || index === drag.at || index < 0 || index >= this.lines.length) return null;
    drag.at = index;
    return applyRange(this.lines, drag.base, drag.origin, index, drag.pick);
  }

  release(): void {
    this.#drag = null;
  }
}
