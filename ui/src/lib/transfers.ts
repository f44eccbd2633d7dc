// What every exchange with a remote shares: the operation ids, the stage labels and the loop
// that asks for credentials when the remote wants them.
import { isCommandError } from './errors';
import type { CredentialsDto, TransferStage } from './gateways/types';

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
}

export type AskCredentials = (request: CredentialsRequest) => Promise<CredentialsDto | null>;

export const ABANDONED = Symbol('abandoned');

// Sends `command` without credentials, then with what the user gives each time the remote
// refuses, until it answers or the user gives up (ABANDONED). Other failures are thrown.
export async function withCredentials<T>(
  purpose: string,
  ask: AskCredentials,
  command: (credentials: CredentialsDto | null) => Promise<T>,
): Promise<T | typeof ABANDONED> {
  let credentials: CredentialsDto | null = null;
  for (;;) {
    try {
      return await command(credentials);
    } catch (error) {
      if (!isCommandError(error) || error.code !== 'authRequired') throw error;
      const answer = await ask({ purpose, rejected: credentials !== null });
      if (answer === null) return ABANDONED;
      credentials = answer;
    }
  }
}
