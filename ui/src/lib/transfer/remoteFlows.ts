// Which commands each exchange with a repository's remotes sends, and what follows which
// failure. Every command goes through the credentials loop; the controller runs the flows.
import { isCommandError } from '../errors';
import type { RemoteGateway } from '../gateways/remote';
import type { CredentialsDto, PushRequestDto } from '../gateways/types';
import { ABANDONED, withCredentials, type AskCredentials } from '../transfers';

export type FlowOutcome = 'done' | 'abandoned';

export type FlowGateway = Pick<
  RemoteGateway,
  'fetch' | 'pull' | 'push' | 'lfsPull' | 'updateSubmodule' | 'confirmAction'
>;

export const PURPOSES = {
  fetch: 'récupérer les changements',
  push: 'envoyer vos changements',
  submodule: 'récupérer ce sous-module',
  lfs: 'récupérer les fichiers LFS',
} as const;

const failedWith = (error: unknown, code: string) => isCommandError(error) && error.code === code;

// The name a remote-tracking branch has on its remote: origin/feature/x on origin is feature/x.
export function remoteBranchName(trackingBranch: string, remote: string): string {
  const prefix = `${remote}/`;
  return trackingBranch.startsWith(prefix) ? trackingBranch.slice(prefix.length) : trackingBranch;
}

// Where a branch without upstream is published: origin when there is one, else the first remote.
export function publishRemote(remotes: readonly string[]): string | null {
  return remotes.includes('origin') ? 'origin' : (remotes[0] ?? null);
}

export class RemoteFlows {
  readonly #gateway: FlowGateway;
  readonly #path: string;
  readonly #ask: AskCredentials;
  // False once the page is gone: no confirmation is asked any more.
  readonly #live: () => boolean;

  constructor(gateway: FlowGateway, path: string, ask: AskCredentials, live: () => boolean) {
    this.#gateway = gateway;
    this.#path = path;
    this.#ask = ask;
    this.#live = live;
  }

  async #send(purpose: string, command: (credentials: CredentialsDto | null) => Promise<unknown>): Promise<FlowOutcome> {
    const outcome = await withCredentials(purpose, this.#ask, command);
    return outcome === ABANDONED ? 'abandoned' : 'done';
  }

  #push(request: PushRequestDto, id: string): Promise<FlowOutcome> {
    return this.#send(PURPOSES.push, (credentials) => this.#gateway.push(this.#path, request, credentials, id));
  }

  async #confirm(title: string, message: string, action: string): Promise<boolean> {
    if (!this.#live()) return false;
    const confirmed = await this.#gateway.confirmAction({ title, message, action });
    return confirmed && this.#live();
  }

  fetch(id: string): Promise<FlowOutcome> {
    return this.#send(PURPOSES.fetch, (credentials) => this.#gateway.fetch(this.#path, credentials, id));
  }

  async pull(id: string): Promise<FlowOutcome> {
    try {
      return await this.#send(PURPOSES.fetch, (credentials) =>
        this.#gateway.pull(this.#path, 'default', credentials, id),
      );
    } catch (error) {
      if (!failedWith(error, 'divergentBranches')) throw error;
    }
    const merge = await this.#confirm(
      'Fusionner les changements ?',
      'Votre branche et la branche distante ont chacune des commits que l’autre n’a pas. Un commit de fusion peut les réunir.',
      'Fusionner',
    );
    if (!merge) return 'abandoned';
    // A fresh loop: the merge pull starts again without credentials.
    return this.#send(PURPOSES.fetch, (credentials) => this.#gateway.pull(this.#path, 'merge', credentials, id));
  }

  async push(
    current: { name: string; upstream: string | null } | null,
    remotes: readonly string[],
    id: string,
    trackingBranches: readonly string[] = [],
  ): Promise<FlowOutcome> {
    if (current !== null && current.upstream === null) {
      return this.#publish(current.name, remotes, id, trackingBranches);
    }
    try {
      return await this.#push({ kind: 'current' }, id);
    } catch (error) {
      if (!failedWith(error, 'pushRejected')) throw error;
    }
    const replace = await this.#confirm(
      'Envoi refusé par le dépôt distant',
      'Le dépôt distant contient des commits absents d’ici. Le plus souvent, il faut d’abord les récupérer avec Pull.\n\n' +
        'Si vous avez modifié votre historique exprès, par exemple le dernier commit, vous pouvez le remplacer. Git refusera si quelqu’un a envoyé autre chose entre-temps.',
      'Remplacer l’historique distant',
    );
    if (!replace) return 'abandoned';
    return this.#push({ kind: 'forceWithLease' }, id);
  }

  // The same push sets the upstream whether or not the remote has the branch already (after a
  // fetch, say); only what the user is told differs.
  async #publish(
    branch: string,
    remotes: readonly string[],
    id: string,
    trackingBranches: readonly string[],
  ): Promise<FlowOutcome> {
    const remote = publishRemote(remotes);
    if (remote === null) return 'abandoned';
    const publish = trackingBranches.includes(`${remote}/${branch}`)
      ? await this.#confirm(
          'Suivre la branche distante ?',
          `« ${remote}/${branch} » existe déjà. La branche « ${branch} » la suivra désormais, et vos commits y seront envoyés.`,
          'Suivre et envoyer',
        )
      : await this.#confirm(
          'Publier cette branche ?',
          `La branche « ${branch} » n’existe pas encore à distance. Elle sera créée sur « ${remote} », et suivie ensuite.`,
          'Publier la branche',
        );
    if (!publish) return 'abandoned';
    return this.#push({ kind: 'publish', remote, branch }, id);
  }

  sendBranch(branch: string, remote: string, id: string): Promise<FlowOutcome> {
    return this.#push({ kind: 'publish', remote, branch }, id);
  }

  pushTag(tag: string, remote: string, id: string): Promise<FlowOutcome> {
    return this.#push({ kind: 'tag', remote, name: tag }, id);
  }

  async deleteRemoteBranch(trackingBranch: string, remote: string, id: string): Promise<FlowOutcome> {
    const branch = remoteBranchName(trackingBranch, remote);
    const remove = await this.#confirm(
      'Supprimer cette branche distante ?',
      `La branche « ${branch} » sera supprimée de « ${remote} », pour tout le monde.`,
      'Supprimer la branche distante',
    );
    if (!remove) return 'abandoned';
    return this.#push({ kind: 'deleteBranch', remote, branch }, id);
  }

  updateSubmodule(submodule: string, id: string): Promise<FlowOutcome> {
    return this.#send(PURPOSES.submodule, (credentials) =>
      this.#gateway.updateSubmodule(this.#path, submodule, credentials, id),
    );
  }

  lfsPull(id: string): Promise<FlowOutcome> {
    return this.#send(PURPOSES.lfs, (credentials) => this.#gateway.lfsPull(this.#path, credentials, id));
  }
}
