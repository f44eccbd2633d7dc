// Small rules of the home page and its repository rows.
import { textHash } from './avatar';
import type { Forge, RepositoryRecord, RepositoryState } from './gateways/types';

// The lane colour of a branch name: 1 for the usual main lines, otherwise 2 to 8.
export function branchLane(name: string): number {
  if (name === 'main' || name === 'master') return 1;
  return (textHash(name) % 7) + 2;
}

export interface StatusLabel {
  text: string;
  attention: boolean;
}

export function statusLabel(state: Extract<RepositoryState, { kind: 'available' }>): StatusLabel {
  const parts: string[] = [];
  if (state.ahead > 0) parts.push(`↑${state.ahead}`);
  if (state.behind > 0) parts.push(`↓${state.behind}`);
  if (state.changedFiles > 0) {
    parts.push(`${state.changedFiles} ${state.changedFiles === 1 ? 'modifié' : 'modifiés'}`);
  }
  return parts.length === 0 ? { text: 'À jour', attention: false } : { text: parts.join(' · '), attention: true };
}

// Rows rise in one after the other, the eleventh and later together.
export function riseDelay(index: number): number {
  return Math.min(index, 10) * 24;
}

export const FORGE_NAMES: Record<Forge, string> = {
  bitbucket: 'Bitbucket',
  gitlab: 'GitLab',
  github: 'GitHub',
  azure: 'Azure Repos',
};

const REPOSITORY_WORDS: Record<Forge, string> = {
  bitbucket: 'dépôt',
  gitlab: 'projet',
  github: 'dépôt',
  azure: 'dépôt',
};

export interface HostingCard {
  service: Forge;
  title: string;
  description: string;
}

function listOf(names: string[]): string {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} ou ${names[names.length - 1]}`;
}

// `connected` in the services' fixed order.
export function hostingCard(connected: Forge[]): HostingCard {
  if (connected.length === 1) {
    const service = connected[0];
    return {
      service,
      title: `Depuis ${FORGE_NAMES[service]}`,
      description: `Vos ${REPOSITORY_WORDS[service]}s, en un clic`,
    };
  }
  const named: Forge[] = connected.length === 0 ? ['bitbucket', 'gitlab', 'github', 'azure'] : connected;
  return {
    service: connected[0] ?? 'bitbucket',
    title: 'Depuis un hébergeur',
    description: listOf(named.map((service) => FORGE_NAMES[service])),
  };
}

// The hosting keys of the listed repositories, to mark them in the clone dialog.
export function linkedRepositories(repositories: RepositoryRecord[]): Set<string> {
  const keys = new Set<string>();
  for (const { forge } of repositories) {
    if (!forge) continue;
    const coordinates = `${forge.workspace}/${forge.slug}`;
    keys.add(forge.forge === 'bitbucket' ? coordinates : `${forge.forge}:${coordinates}`);
  }
  return keys;
}
