// Names, folding and counts of the conflict panel.
import type { ConflictSegment, OperationKind } from '../gateways/types';

const number = new Intl.NumberFormat('fr-FR');

export interface SideNames {
  ours: string;
  theirs: string;
}

// Without a block, the names of the toolbar and the whole-file actions.
export function sideNames(operation: OperationKind, theirsLabel = ''): SideNames {
  if (operation === 'rebase') return { ours: 'Version de la base', theirs: 'Votre commit' };
  if (operation === 'cherryPick' || operation === 'revert') {
    return { ours: 'Votre version', theirs: 'Version appliquée' };
  }
  const label = theirsLabel.trim();
  return { ours: 'Votre version', theirs: label === '' ? 'Version entrante' : `Version entrante (${label})` };
}

export interface FoldedText {
  head: string[];
  // Lines left out between head and tail; 0 when every line shows.
  hidden: number;
  tail: string[];
}

// Common text keeps three lines next to each conflict block and folds the rest away.
export function foldCommonText(text: string, first: boolean, last: boolean): FoldedText {
  const lines = text.replace(/\r?\n$/, '').split(/\r?\n/);
  const start = first ? 0 : 3;
  const end = last ? 0 : 3;
  if (lines.length <= start + end + 1) return { head: lines, hidden: 0, tail: [] };
  return {
    head: lines.slice(0, start),
    hidden: lines.length - start - end,
    tail: end === 0 ? [] : lines.slice(lines.length - end),
  };
}

export function hiddenLinesNote(hidden: number): string {
  return `${number.format(hidden)} lignes communes`;
}

export function progressText(chosen: number, count: number): string {
  if (count === 1) return chosen > 0 ? 'Conflit résolu' : '1 conflit';
  const plural = chosen > 1 ? 's' : '';
  return `${number.format(chosen)} conflit${plural} sur ${number.format(count)} résolu${plural}`;
}

export function conflictCount(segments: readonly ConflictSegment[] | null): number {
  return segments?.filter((segment) => segment.kind === 'conflict').length ?? 0;
}
