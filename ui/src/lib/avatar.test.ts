import { describe, expect, it } from 'vitest';
import { initialsOf, textHash, toneOf, TONES } from './avatar';

describe('initialsOf', () => {
  it.each([
    ['Ada Lovelace', 'AL'],
    ['grace.hopper', 'GH'],
    ['linus_torvalds-jr', 'LT'],
    ['Margaret  H. Hamilton', 'MH'],
    ['  solo  ', 'S'],
    ['..__--', '?'],
    ['', '?'],
    ['élodie Ünal', 'ÉÜ'],
    ['😀 smile', '😀S'],
  ])('%j gives %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe('textHash and toneOf', () => {
  it('hash code points over 32 unsigned bits', () => {
    expect(textHash('')).toBe(0);
    expect(textHash('ab')).toBe(97 * 31 + 98);
    // Long texts wrap instead of losing precision.
    const long = 'x'.repeat(100);
    let h = 0n;
    for (let i = 0; i < 100; i++) h = (h * 31n + 120n) % 2n ** 32n;
    expect(textHash(long)).toBe(Number(h));
    expect(textHash('😀')).toBe(0x1f600);
  });

  it('picks one of the six tones from the hash', () => {
    expect(toneOf('ab')).toBe(TONES[(97 * 31 + 98) % 6]);
  });
});
