// Small rules of the references sidebar: counts, row limits and which sections start open.
export const ROW_LIMIT_STEP = 200;

// Rows a list draws with the listing (about a sidebar's height), and how many more each painted
// frame adds up to its limit: a listing of thousands then costs a few short frames rather than
// one long one.
export const FIRST_ROWS = 24;
export const ROWS_PER_FRAME = 20;

// The next row budget of the lists; past the first limit, "Afficher plus" draws at once.
export const nextRowBudget = (budget: number): number =>
  budget + ROWS_PER_FRAME >= ROW_LIMIT_STEP ? Infinity : budget + ROWS_PER_FRAME;

const FRENCH = new Intl.NumberFormat('fr-FR');

export const frenchCount = (count: number): string => FRENCH.format(count);

export const remoteKey = (remote: string): string => `remote:${remote}`;

// Worktrees and each remote group start closed; every other section starts open.
export function sectionOpen(sections: Record<string, boolean>, key: string): boolean {
  const known = sections[key];
  if (known !== undefined) return known;
  return key !== 'worktrees' && !key.startsWith('remote:');
}

// The rows a list shows under its limit, of which at most `drawn` are drawn yet, and how many
// stay hidden behind "Afficher plus", offered once the rows up to the limit are drawn.
export function limited<T>(
  entries: readonly T[],
  limit: number,
  drawn = Infinity,
): { shown: readonly T[]; hidden: number } {
  const shown = Math.min(limit, drawn);
  if (entries.length <= shown) return { shown: entries, hidden: 0 };
  return { shown: entries.slice(0, shown), hidden: shown < limit ? 0 : entries.length - limit };
}

// Where a menu opens: at the pointer, or under the element when the keyboard opened it (the
// menu key gives no pointer position, Enter on a button no click count).
export function menuPoint(event: MouseEvent, fromKeyboard: boolean): { x: number; y: number } {
  if (!fromKeyboard) return { x: event.clientX, y: event.clientY };
  const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
  return { x: box.left, y: box.bottom };
}

export const isMenuKeyEvent = (event: MouseEvent): boolean => event.clientX === 0 && event.clientY === 0;
