// What every exchange with a remote shares: the operation ids, the stage labels and the loop
// that asks for credentials when the remote wants them.
import { isCommandError } from './errors';
import type { CredentialSaving, CredentialsDto, TransferStage } from './gateways/types';

let counter = 0;

// Never repeats within one run of the interface, across every controller and the clone dialog.
export function nextOperationId(): string {
  counter += 1;
  return `echange-${counter}`;
}

export const STAGE_LABELS: Record<TransferStage, string> = {
  counting: 'Préparation sur le serveur',
  compressing: 'Compression sur le serveur',
  receiving: 'Réception des objets',
  resolving: 'Analyse des différences',
  writing: 'Envoi des objets',
  updating: 'Mise à jour des fichiers',
};

export interface CredentialsRequest {
  purpose: string;
  rejected: boolean;
  // The server that asked, when the back end could tell.
  host: string | null;
  save: CredentialSaving;
}

export type AskCredentials = (request: CredentialsRequest) => Promise<CredentialsDto | null>;

export const ABANDONED = Symbol('abandoned');

const SAVINGS: readonly CredentialSaving[] = ['available', 'noHelper', 'never'];

// Sends `command` without credentials, then with what the user gives each time the remote
// refuses, until it answers or the user gives up (ABANDONED). Other failures are thrown.
// Each pair is kept for the server that asked for it, for as long as the loop runs, so that a
// transfer reaching several servers sends each its own pair, and no other.
export async function withCredentials<T>(
  purpose: string,
  ask: AskCredentials,
  command: (credentials: CredentialsDto | null) => Promise<T>,
): Promise<T | typeof ABANDONED> {
  const typed = new Map<string | null, CredentialsDto>();
  let credentials: CredentialsDto | null = null;
  let host: string | null = null;
  for (;;) {
    try {
      return await command(credentials);
    } catch (error) {
      if (!isCommandError(error) || error.code !== 'authRequired') throw error;
      const refusal = error as { host?: unknown; save?: unknown };
      // A pair refused before it reached any server (a line break in it) names none: it is
      // still the one for the last server that asked.
      if (typeof refusal.host === 'string') host = refusal.host;
      const save = SAVINGS.find((saving) => saving === refusal.save) ?? 'never';
      const answer = await ask({ purpose, rejected: typed.has(host), host, save });
      if (answer === null) return ABANDONED;
      // Never ask a server to keep what nothing would keep.
      typed.set(host, { ...answer, save: answer.save && save === 'available' });
      credentials = credentialsFor(typed, host);
    }
  }
}

// The pair for `host` first, the pairs of the other named servers after it.
function credentialsFor(typed: Map<string | null, CredentialsDto>, host: string | null): CredentialsDto {
  const current = typed.get(host)!;
  const others = [...typed].filter(([key]) => key !== null && key !== host).map(([key, pair]) => ({ ...pair, host: key! }));
  return {
    ...current,
    ...(host === null ? {} : { host }),
    ...(others.length === 0 ? {} : { others }),
  };
}
