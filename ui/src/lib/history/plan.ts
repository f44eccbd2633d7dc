// The interactive-rebase plan as the editor shows it: newest on top, oldest at the bottom.
import type { RebaseAction, RebaseCandidateDto, RebaseStepDto } from '../gateways/types';

export const ACTIONS: readonly { action: RebaseAction; label: string }[] = [
  { action: 'pick', label: 'Garder' },
  { action: 'reword', label: 'Modifier le message' },
  { action: 'squash', label: 'Fusionner au précédent' },
  { action: 'fixup', label: 'Fusionner, sans son message' },
  { action: 'drop', label: 'Retirer' },
];

export interface PlanItem {
  candidate: RebaseCandidateDto;
  action: RebaseAction;
  message: string;
}

export function fullMessage(candidate: RebaseCandidateDto): string {
  return candidate.body === '' ? candidate.subject : `${candidate.subject}\n\n${candidate.body}`;
}

export function planItems(commits: readonly RebaseCandidateDto[]): PlanItem[] {
  return commits.map((candidate) => ({ candidate, action: 'pick', message: fullMessage(candidate) }));
}

// Takes the item out and inserts it at `to`; anything out of range changes nothing.
export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  const copy = [...items];
  if (from === to || from < 0 || to < 0 || from >= items.length || to >= items.length) return copy;
  const [moved] = copy.splice(from, 1);
  copy.splice(to, 0, moved);
  return copy;
}

// The first reason the plan cannot run, or null. Items walk from the bottom (the oldest) up,
// which is the order git applies them.
export function planProblem(
  commits: readonly RebaseCandidateDto[],
  items: readonly PlanItem[],
): string | null {
  if (commits.some((commit) => commit.isMerge)) {
    return 'Ces commits contiennent une fusion : ils ne peuvent pas être réécrits un par un.';
  }
  let kept = false;
  for (let n = items.length - 1; n >= 0; n -= 1) {
    const { action, message, candidate } = items[n];
    if (action === 'pick') kept = true;
    else if (action === 'reword') {
      if (message.trim() === '') return `Écrivez un message pour « ${candidate.subject} ».`;
      kept = true;
    } else if ((action === 'squash' || action === 'fixup') && !kept) {
      return `« ${candidate.subject} » n’a aucun commit précédent auquel se fusionner.`;
    }
  }
  return null;
}

export function planChanged(commits: readonly RebaseCandidateDto[], items: readonly PlanItem[]): boolean {
  return items.some((item, n) => item.action !== 'pick' || item.candidate.id !== commits[n]?.id);
}

// Oldest first; a message travels only with a reword.
export function planSteps(items: readonly PlanItem[]): RebaseStepDto[] {
  return [...items].reverse().map((item) => ({
    commit: item.candidate.id,
    action: item.action,
    message: item.action === 'reword' ? item.message : null,
  }));
}

export function pushedNote(count: number): string {
  const lead = count === 1 ? '1 commit a déjà été envoyé' : `${count} commits ont déjà été envoyés`;
  return `${lead} : il faudra remplacer l’historique distant.`;
}
