import type { Identity } from './gateways/types';

// First letters of the first two words of the name, "?" without a name.
export function identityInitials(name: string): string {
  const words = name.trim().split(/\s+/u).filter(Boolean).slice(0, 2);
  if (words.length === 0) return '?';
  return words.map((word) => String.fromCodePoint(word.codePointAt(0)!).toUpperCase()).join('');
}

export interface IdentityLines {
  initials: string;
  name: string;
  detail: string;
  title: string;
}

export function identityLines(identity: Identity | null): IdentityLines {
  const name = identity?.name.trim() ?? '';
  const email = identity?.email.trim() ?? '';
  const known = name !== '' || email !== '';
  return {
    initials: identityInitials(name),
    name: name || 'Profil Git',
    detail: email ? `Profil Git · ${email}` : 'Nom et e-mail des commits',
    title: known
      ? `${name} <${email}> : profil Git et paramètres`
      : 'Définir le profil Git et ouvrir les paramètres',
  };
}
