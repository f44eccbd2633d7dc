// Rules of the clone dialog: which addresses and folder names it accepts, the name and parent it
// proposes, and the search over a service's repositories. The back end checks again.
import type { Forge } from './gateways/types';

const CONTROL = /[\u0000-\u001f\u007f]/u;
const SCHEMES = new Set(['https', 'http', 'ssh', 'git', 'git+ssh', 'file']);

export function isAcceptedAddress(text: string): boolean {
  const address = text.trim();
  if (address === '' || address.startsWith('-') || CONTROL.test(address)) return false;
  if (/^[A-Za-z0-9+.-]*::/u.test(address)) return false;
  const scheme = address.indexOf('://');
  if (scheme === -1) return true;
  return SCHEMES.has(address.slice(0, scheme).toLowerCase()) && address.length > scheme + 3;
}

const FORBIDDEN_IN_NAME = /[\u0000-\u001f\u007f/\\:*?"<>|]/u;

export function isAcceptedFolderName(name: string): boolean {
  if (name === '' || name === '.' || name === '..' || name.toLowerCase() === '.git') return false;
  if (name.startsWith('-') || name.endsWith('.') || name.endsWith(' ')) return false;
  return !FORBIDDEN_IN_NAME.test(name);
}

export function folderNameFromAddress(text: string): string {
  const address = text.trim().replace(/[/\\]+$/u, '');
  let name = address.slice(Math.max(address.lastIndexOf('/'), address.lastIndexOf('\\'), address.lastIndexOf(':')) + 1);
  if (name.endsWith('.git')) name = name.slice(0, -4);
  return isAcceptedFolderName(name) ? name : '';
}

// The folder holding the workspace's last repository.
export function defaultParent(paths: string[]): string {
  const last = paths[paths.length - 1];
  if (last === undefined) return '';
  const separator = Math.max(last.lastIndexOf('/'), last.lastIndexOf('\\'));
  return separator > 0 ? last.slice(0, separator) : '';
}

// A parent given from the root ("/…", "C:\…", "\\server\…"): the back end would read any
// other against its own working folder, which the user never sees.
export function isAbsoluteFolder(text: string): boolean {
  const folder = text.trim();
  return folder.startsWith('/') || /^[A-Za-z]:[/\\]/u.test(folder) || folder.startsWith('\\\\');
}

export const RELATIVE_PARENT_TEXT =
  'Indiquez le dossier parent par son chemin complet, depuis la racine (/…), ou choisissez-le avec « Parcourir… ».';

export function destinationPreview(parent: string, name: string): string {
  const trimmed = parent.trim();
  const base = trimmed.replace(/[/\\]+$/u, '');
  return `${base}${trimmed.includes('\\') ? '\\' : '/'}${name}`;
}

export function normalizeSearch(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/gu, '').toLowerCase();
}

export interface HostedRepository {
  workspace: string;
  slug: string;
  name: string;
  project?: string | null;
  updatedAt?: number | null;
  httpsUrl?: string | null;
  sshUrl?: string | null;
}

export interface SearchableRepository {
  repository: HostedRepository;
  slug: string;
  text: string;
}

// Computed once per list; searching then only compares.
export function searchable(repositories: HostedRepository[]): SearchableRepository[] {
  return repositories.map((repository) => ({
    repository,
    slug: normalizeSearch(repository.slug),
    text: normalizeSearch([repository.slug, repository.name, repository.project ?? '', repository.workspace].join(' ')),
  }));
}

export function filterHosted(list: SearchableRepository[], search: string): HostedRepository[] {
  const words = normalizeSearch(search).split(/\s+/u).filter((word) => word !== '');
  if (words.length === 0) return list.map((entry) => entry.repository);
  const kept = list.filter((entry) => words.every((word) => entry.text.includes(word)));
  const first = kept.filter((entry) => entry.slug.startsWith(words[0]));
  const rest = kept.filter((entry) => !entry.slug.startsWith(words[0]));
  return [...first, ...rest].map((entry) => entry.repository);
}

export type Protocol = 'ssh' | 'https';

export function hostedAddress(repository: HostedRepository, protocol: Protocol): string {
  const ssh = repository.sshUrl ?? null;
  const https = repository.httpsUrl ?? null;
  return (protocol === 'ssh' ? (ssh ?? https) : (https ?? ssh)) ?? '';
}

export function hostedKey(service: Forge, repository: HostedRepository): string {
  const coordinates = `${repository.workspace}/${repository.slug}`;
  return service === 'bitbucket' ? coordinates : `${service}:${coordinates}`;
}
