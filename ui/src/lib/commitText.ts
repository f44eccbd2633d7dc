import type { ChangeKind } from './gateways/types';

export const STATUS_LETTERS: Record<ChangeKind, { letter: string; title: string }> = {
  added: { letter: 'A', title: 'Ajouté' },
  modified: { letter: 'M', title: 'Modifié' },
  deleted: { letter: 'D', title: 'Supprimé' },
  renamed: { letter: 'R', title: 'Renommé' },
  copied: { letter: 'C', title: 'Copié' },
  typeChanged: { letter: 'T', title: 'Type modifié' },
};

const NUMBER = new Intl.NumberFormat('fr-FR');
const DATE = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'long', timeStyle: 'short' });

export const countOf = (n: number) => NUMBER.format(n);

// The full local date and time of a timestamp in seconds.
export const fullDate = (seconds: number) => DATE.format(new Date(seconds * 1000));

export function splitFilePath(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? { folder: '', name: path } : { folder: path.slice(0, slash), name: path.slice(slash + 1) };
}
