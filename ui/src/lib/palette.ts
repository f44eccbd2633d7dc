// Finding a command by a few letters of its label.

export const PALETTE_LIMIT = 50;

// Accents, capitals and the form of a quote never matter: labels are written with typographic
// apostrophes, keyboards type the straight one.
export const normalizeLabel = (text: string): string =>
  text
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replace(/[\u2018\u2019\u201a\u201b\u2032\u02bc\u0060\u00b4]/gu, "'")
    .replace(/[\u201c\u201d\u201e\u201f\u2033\u00ab\u00bb]/gu, '"')
    .toLowerCase();

const isWordChar = (char: string): boolean => /[\p{L}\p{N}]/u.test(char);

// The score of a label for a query already normalised without white space, or null when some
// character of the query is missing. Word starts and runs of adjacent letters score higher.
export function scoreLabel(query: string, label: string): number | null {
  if (query === '') return 0;
  const text = [...normalizeLabel(label)];
  let score = 0;
  let previous = -1;
  for (const char of query) {
    let found = -1;
    for (let i = previous + 1; i < text.length; i++) {
      if (text[i] === char) {
        found = i;
        break;
      }
    }
    if (found === -1) return null;
    if (found === 0 || !isWordChar(text[found - 1])) score += 6;
    if (previous !== -1 && found === previous + 1) score += 4;
    const gap = found - previous - 1;
    score -= 0.25 * Math.min(gap, 4);
    previous = found;
  }
  return score;
}

// Matches in order of score, ties keeping their list order; a blank query keeps the list.
export function matchLabels<T extends { label: string }>(items: T[], query: string): T[] {
  const wanted = [...normalizeLabel(query).replace(/\s/gu, '')].join('');
  if (wanted === '') return items.slice();
  const scored: { item: T; score: number }[] = [];
  for (const item of items) {
    const score = scoreLabel(wanted, item.label);
    if (score !== null) scored.push({ item, score });
  }
  // Array sort is stable, so equal scores keep the list order.
  return scored.sort((a, b) => b.score - a.score).map((entry) => entry.item);
}
