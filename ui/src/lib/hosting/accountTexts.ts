// Texts and addresses of the accounts section that depend on the accounts themselves.
import type { HostingProduct } from '../gateways/types';
import type { HostingSettingsDto } from './types';

export const GITHUB_HOST = 'github.com';
export const GITLAB_HOST = 'gitlab.com';
export const AZURE_HOST = 'dev.azure.com';
export const ATLASSIAN_ACCOUNT_HOST = 'id.atlassian.com';
export const EXAMPLE_JIRA_HOST = 'votre-equipe.atlassian.net';

export const SERVICE_NAMES: Record<HostingProduct, string> = {
  jira: 'Jira',
  bitbucket: 'Bitbucket',
  gitlab: 'GitLab',
  github: 'GitHub',
  azure: 'Azure Repos',
};

export function withoutScheme(address: string): string {
  return address.replace(/^https?:\/\//, '');
}

const TOKEN_SUFFIX: Record<HostingProduct, string> = {
  jira: ' · jeton d’API',
  bitbucket: ' · jeton d’API',
  gitlab: ' · jeton d’accès personnel',
  github: ' · jeton d’accès personnel',
  azure: ' · jeton d’accès personnel',
};

export function statusLine(product: HostingProduct, settings: HostingSettingsDto): string {
  const account = settings[product];
  if (account === null) return 'Pas encore connecté';
  const as = ` · connecté en tant que ${account.displayName}`;
  let line: string;
  if (product === 'jira' && settings.jira) line = withoutScheme(settings.jira.site) + as;
  else if (product === 'azure' && settings.azure) line = `${AZURE_HOST}/${settings.azure.organization}${as}`;
  else if (product === 'gitlab') line = GITLAB_HOST + as;
  else if (product === 'github') line = GITHUB_HOST + as;
  else line = `Connecté en tant que ${account.displayName}`;
  return account.method === 'token' ? line + TOKEN_SUFFIX[product] : line;
}

const SHOWN_KEYS = 4;

export function projectsNote(projects: Iterable<string>): string {
  const keys = [...projects];
  if (keys.length === 0) return 'Aucun projet accessible avec ce compte pour l’instant.';
  const shown = keys.slice(0, SHOWN_KEYS).map((key) => `${key}-…`).join(', ');
  const rest = keys.length - SHOWN_KEYS;
  return `Clés reconnues dans les messages et les noms de branche : ${shown}${rest > 0 ? ` et ${rest} autres projets` : ''}`;
}

// Counted once from the first answer: the panel does not count down.
export function expiryMinutes(expiresIn: number): number {
  return Math.max(1, Math.round(expiresIn / 60));
}

const AZURE_ORGANIZATION = /^[A-Za-z0-9][A-Za-z0-9-]{0,48}$/;

export function tokenPage(product: HostingProduct, organization = ''): string {
  switch (product) {
    case 'jira':
    case 'bitbucket':
      return `https://${ATLASSIAN_ACCOUNT_HOST}/manage-profile/security/api-tokens`;
    case 'gitlab':
      return `https://${GITLAB_HOST}/-/user_settings/personal_access_tokens?name=Tarnbeck&scopes=api,read_user`;
    case 'github':
      return `https://${GITHUB_HOST}/settings/tokens/new?description=Tarnbeck&scopes=repo,read:user`;
    case 'azure': {
      const name = organization.trim();
      return AZURE_ORGANIZATION.test(name) ? `https://${AZURE_HOST}/${name}/_usersSettings/tokens` : `https://${AZURE_HOST}/`;
    }
  }
}
