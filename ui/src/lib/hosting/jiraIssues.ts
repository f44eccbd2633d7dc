// The texts of the Jira issue card.

import type { HostingStore } from './hostingStore.svelte';
import type { JiraIssue } from './types';

// What the card asks of the hosting store.
export type IssueSource = Pick<HostingStore, 'issue' | 'openLink'>;

// Longer descriptions are clamped, with a toggle to read them whole.
export const DESCRIPTION_CLAMP = 180;

export function isLongDescription(description: string): boolean {
  let count = 0;
  for (const _ of description) if (++count > DESCRIPTION_CLAMP) return true;
  return false;
}

export function keyChipText(keys: readonly string[]): string {
  return keys.length === 1 ? keys[0] : `+${keys.length}`;
}

export function keyChipTooltip(keys: readonly string[]): string {
  return keys.length === 1 ? `Ticket Jira ${keys[0]}` : `${keys.length} tickets Jira : ${keys.join(', ')}`;
}

export function issueTypeText(issue: Pick<JiraIssue, 'issueType' | 'priority'>): string {
  return issue.priority ? `${issue.issueType} · priorité ${issue.priority.toLowerCase()}` : issue.issueType;
}

// The first letters of the first and last words, as the hosting views draw people.
export function wordInitials(name: string): string {
  const words = name.trim().split(/\s+/u).filter((word) => word !== '');
  if (words.length === 0) return '';
  const first = (word: string) => String.fromCodePoint(word.codePointAt(0)!);
  const letters = words.length === 1 ? first(words[0]) : first(words[0]) + first(words[words.length - 1]);
  return letters.toUpperCase();
}
