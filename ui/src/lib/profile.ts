// Rules of the identity form: what counts as a change, what may be saved, the avatar's letters.
import type { Identity } from './gateways/types';

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/u;

function acceptable(value: string): boolean {
  return value !== '' && !value.startsWith('-') && !/[<>]/u.test(value) && !CONTROL.test(value);
}

export function identityChanged(saved: Identity, name: string, email: string): boolean {
  return name.trim() !== saved.name.trim() || email.trim() !== saved.email.trim();
}

export function identityValid(name: string, email: string): boolean {
  const address = email.trim();
  return acceptable(name.trim()) && acceptable(address) && !/\s/u.test(address);
}

export function profileInitials(name: string): string {
  const words = name.trim().split(/\s+/u).filter((word) => word !== '');
  const chosen = words.length >= 2 ? [words[0], words[words.length - 1]] : words;
  return chosen.map((word) => String.fromCodePoint(word.codePointAt(0)!).toUpperCase()).join('');
}
