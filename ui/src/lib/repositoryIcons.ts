// The built-in repository drawings, in display order after the default one: one outline path each
// on a 16 x 16 grid, stroked in the current colour.
import { TONES, textHash, type Tone } from './avatar';
import type { IconChoiceDto, RepositoryIconDto } from './gateways/types';

export interface BuiltinDrawing {
  name: string;
  label: string;
  path: string;
}

export const DEFAULT_DRAWING: BuiltinDrawing = {
  name: 'default',
  label: 'Dépôt (par défaut)',
  path: 'M3.5 2.5h8.5a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1Z M5.5 2.5v11 M8 5.5h2.5',
};

export const BUILTIN_DRAWINGS: BuiltinDrawing[] = [
  { name: 'code', label: 'Code', path: 'M5.5 4.5 2 8l3.5 3.5 M10.5 4.5 14 8l-3.5 3.5 M9 3 7 13' },
  { name: 'terminal', label: 'Terminal', path: 'M2.5 3h11v10h-11Z M4.5 6.5 6.5 8l-2 1.5 M8 10h3' },
  {
    name: 'globe',
    label: 'Site web',
    path: 'M8 2a6 6 0 1 0 0 12A6 6 0 1 0 8 2Z M2 8h12 M8 2c2 1.8 2 10.2 0 12 M8 2c-2 1.8-2 10.2 0 12',
  },
  { name: 'server', label: 'Serveur', path: 'M2.5 2.5h11v4.5h-11Z M2.5 9h11v4.5h-11Z M5 4.75h.01 M5 11.25h.01' },
  {
    name: 'database',
    label: 'Base de données',
    path: 'M3 4c0-1.1 2.2-2 5-2s5 .9 5 2-2.2 2-5 2-5-.9-5-2Z M3 4v8c0 1.1 2.2 2 5 2s5-.9 5-2V4 M3 8c0 1.1 2.2 2 5 2s5-.9 5-2',
  },
  { name: 'cloud', label: 'Nuage', path: 'M4.5 12.5a3 3 0 0 1-.4-6 4 4 0 0 1 7.7-1 3.5 3.5 0 0 1 .2 7Z' },
  {
    name: 'mobile',
    label: 'Application mobile',
    path: 'M5 1.5h6a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1Z M7 12h2',
  },
  { name: 'desktop', label: 'Ordinateur', path: 'M2 2.5h12v8.5H2Z M8 11v3 M5.5 14h5' },
  { name: 'package', label: 'Paquet', path: 'M8 1.5 14 4.5v7L8 14.5 2 11.5v-7Z M2 4.5l6 3 6-3 M8 7.5v7' },
  { name: 'document', label: 'Documentation', path: 'M4 1.5h5l3 3v10H4Z M9 1.5v3h3 M6 8h4 M6 10.5h4' },
  {
    name: 'rocket',
    label: 'Fusée',
    path: 'M8 1.5c2.5 1.5 3.5 4 3.5 7L10 11H6L4.5 8.5c0-3 1-5.5 3.5-7Z M6 11l-1.5 3 M10 11l1.5 3 M8 5.5v.01',
  },
  {
    name: 'flask',
    label: 'Expérience',
    path: 'M6 1.5h4 M6.5 1.5V6l-3.7 6.6a1.3 1.3 0 0 0 1.1 1.9h8.2a1.3 1.3 0 0 0 1.1-1.9L9.5 6V1.5 M4.5 10h7',
  },
  { name: 'bolt', label: 'Éclair', path: 'M9 1.5 3.5 9h4l-1 5.5L12.5 7h-4Z' },
  { name: 'chart', label: 'Graphique', path: 'M2 2v12h12 M5 11V8 M8 11V5 M11 11V7' },
  {
    name: 'leaf',
    label: 'Feuille',
    path: 'M13.5 2.5C7 2.5 3 5.5 3 10a3.5 3.5 0 0 0 3.5 3.5c4.5 0 7-4.5 7-11Z M2.5 14 9 7.5',
  },
  { name: 'heart', label: 'Cœur', path: 'M8 13.5S2 10 2 6a3 3 0 0 1 6-1 3 3 0 0 1 6 1c0 4-6 7.5-6 7.5Z' },
  { name: 'lock', label: 'Sécurité', path: 'M3.5 7h9v7h-9Z M5.5 7V5a2.5 2.5 0 0 1 5 0v2 M8 10v1.5' },
];

const BY_NAME = new Map(BUILTIN_DRAWINGS.map((drawing) => [drawing.name, drawing]));

// The drawing of a built-in icon, or the default one for anything else.
export function drawingOf(icon: RepositoryIconDto | IconChoiceDto | null): BuiltinDrawing {
  return icon?.kind === 'builtin' ? (BY_NAME.get(icon.name) ?? DEFAULT_DRAWING) : DEFAULT_DRAWING;
}

// The same tone for the same path on every view.
export function iconTone(path: string): Tone {
  return TONES[textHash(path) % TONES.length];
}

export function choiceOf(icon: RepositoryIconDto | null): IconChoiceDto {
  if (icon === null) return { kind: 'default' };
  return icon.kind === 'builtin' ? { kind: 'builtin', name: icon.name } : { kind: 'image', file: icon.file };
}

export function sameChoice(a: IconChoiceDto, b: IconChoiceDto): boolean {
  if (a.kind === 'builtin' && b.kind === 'builtin') return a.name === b.name;
  if (a.kind === 'image' && b.kind === 'image') return a.file === b.file;
  return a.kind === b.kind;
}
