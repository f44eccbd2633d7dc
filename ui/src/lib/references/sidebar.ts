// Small rules of the references sidebar: counts, row limits and which sections start open.
export const ROW_LIMIT_STEP = 200;

const FRENCH = new Intl.NumberFormat('fr-FR');

export const frenchCount = (count: number): string => FRENCH.format(count);

export const remoteKey = (remote: string): string => `remote:${remote}`;

// Worktrees and each remote group start closed; every other section starts open.
export function sectionOpen(sections: Record<string, boolean>, key: string): boolean {
  const known = sections[key];
  if (known !== undefined) return known;
  return key !== 'worktrees' && !key.startsWith('remote:');
}

// The rows a list shows under its limit, and how many stay hidden behind "Afficher plus".
export function limited<T>(entries: readonly T[], limit: number): { shown: readonly T[]; hidden: number } {
  return entries.length > limit
    ? { shown: entries.slice(0, limit), hidden: entries.length - limit }
    : { shown: entries, hidden: 0 };
}

// Where a menu opens: at the pointer, or under the element when the keyboard opened it (the
// menu key gives no pointer position, Enter on a button no click count).
export function menuPoint(event: MouseEvent, fromKeyboard: boolean): { x: number; y: number } {
  if (!fromKeyboard) return { x: event.clientX, y: event.clientY };
  const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
  return { x: box.left, y: box.bottom };
}

export const isMenuKeyEvent = (event: MouseEvent): boolean => event.clientX === 0 && event.clientY === 0;
