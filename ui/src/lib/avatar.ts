// The 31-multiplier hash over a text's code points, kept to 32 unsigned bits. Several views
// derive a stable colour from a name with it.
export function textHash(text: string): number {
  let h = 0;
  for (const char of text) h = (Math.imul(h, 31) + char.codePointAt(0)!) >>> 0;
  return h;
}

export const TONES = ['amber', 'blue', 'teal', 'pink', 'violet', 'orange'] as const;
export type Tone = (typeof TONES)[number];

export function toneOf(text: string): Tone {
  return TONES[textHash(text) % TONES.length];
}

// First characters of the first two pieces of a name split at white space, ".", "_" and "-".
export function initialsOf(name: string): string {
  const pieces = name.split(/[\s._-]+/u).filter((piece) => piece.length > 0);
  if (pieces.length === 0) return '?';
  return pieces
    .slice(0, 2)
    .map((piece) => String.fromCodePoint(piece.codePointAt(0)!).toUpperCase())
    .join('');
}
