import { countOf } from '../commitText';
import { SHORTCUTS, isMacPlatform, matchesShortcut, shortcutParts } from '../shortcuts';

// The commit message in progress; the repository page keeps it while another repository shows.
export interface CommitMessageState {
  subject: string;
  body: string;
  amend: boolean;
}

export const emptyCommitMessage = (): CommitMessageState => ({ subject: '', body: '', amend: false });

// "2 fichiers", "1 ligne": the count in the French number format, then the noun.
export const countText = (n: number, noun: string): string => `${countOf(n)} ${noun}${n > 1 ? 's' : ''}`;

// The last commit's message as the form shows it: the first line, then the rest.
export function splitCommitMessage(message: string): { subject: string; body: string } {
  const end = message.search(/\r?\n/);
  if (end < 0) return { subject: message.trim(), body: '' };
  return { subject: message.slice(0, end).trim(), body: message.slice(end).trim() };
}

// Above this many characters the subject shows its length, in the removal colour past the limit.
export const SUBJECT_COUNT_FROM = 50;
export const SUBJECT_LIMIT = 72;
export const subjectLength = (subject: string): number => [...subject].length;

export interface CommitButtonInput {
  busy: boolean;
  committing: boolean;
  amend: boolean;
  subject: string;
  totalStaged: number;
  operationInProgress: boolean;
}

export interface CommitButton {
  label: string;
  enabled: boolean;
  title: string | undefined;
}

export function commitButton(input: CommitButtonInput, mac = isMacPlatform()): CommitButton {
  const label = input.committing
    ? 'Validation…'
    : input.amend
      ? 'Modifier le dernier commit'
      : input.totalStaged === 0
        ? 'Aucun fichier indexé'
        : `Valider ${countText(input.totalStaged, 'fichier')}`;
  const enabled =
    !input.busy &&
    !input.operationInProgress &&
    input.subject.trim() !== '' &&
    (input.amend || input.totalStaged > 0);
  const title = input.operationInProgress
    ? 'Terminez d’abord l’opération en cours, depuis le bandeau'
    : enabled
      ? shortcutParts(SHORTCUTS.commit, mac).join(' + ')
      : undefined;
  return { label, enabled, title };
}

// Ctrl+Enter (Cmd+Enter on a Mac keyboard) and no other modifier.
export const isCommitShortcut = (event: KeyboardEvent, mac = isMacPlatform()): boolean =>
  matchesShortcut(event, SHORTCUTS.commit, mac);
