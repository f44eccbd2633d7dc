// The history operations of one repository, as the repository page, its menus, dialogs and
// conflict panels run them. It holds nothing but the path: every call reads the repository afresh.
import type { HistoryGateway } from '../gateways/history';
import type { ConflictChoice, ConflictSide, RebaseStepDto } from '../gateways/types';

export type HistoryCalls = Omit<HistoryGateway, 'compareBranches'>;

// Thrown instead of starting an operation while another one is stopped: the back end would
// answer operationConflict, as for a stop on conflicts, which the page passes over in silence.
export const OPERATION_IN_PROGRESS = { code: 'operationInProgress', message: '' } as const;

export class HistoryService {
  constructor(
    private readonly gateway: HistoryCalls,
    readonly path: string,
  ) {}

  async #unlessStopped<T>(run: () => Promise<T>): Promise<T> {
    if ((await this.gateway.operation(this.path)) !== 'none') throw OPERATION_IN_PROGRESS;
    return run();
  }

  // True when the branch changed, false when it was already up to date.
  merge(reference: string): Promise<boolean> {
    return this.#unlessStopped(() => this.gateway.merge(this.path, reference));
  }

  // Resolves to false when the user keeps things as they are.
  async rebaseOnto(reference: string, branch: string): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: `Rebaser ${branch} sur ${reference} ?`,
      message: `Les commits propres à « ${branch} » seront réécrits au-dessus de « ${reference} ». S’ils ont déjà été envoyés, il faudra remplacer l’historique distant.`,
      action: 'Rebaser',
    });
    if (!confirmed) return false;
    await this.#unlessStopped(() => this.gateway.rebaseOnto(this.path, reference));
    return true;
  }

  cherryPick(id: string) {
    return this.#unlessStopped(() => this.gateway.cherryPick(this.path, id));
  }

  revert(id: string) {
    return this.#unlessStopped(() => this.gateway.revert(this.path, id));
  }

  rebaseCandidates(from: string) {
    return this.gateway.rebaseCandidates(this.path, from);
  }

  runInteractiveRebase(from: string, head: string, steps: RebaseStepDto[]) {
    return this.#unlessStopped(() => this.gateway.runInteractiveRebase(this.path, from, head, steps));
  }

  rewordCommit(commit: string, head: string, subject: string, body: string) {
    return this.#unlessStopped(() => this.gateway.rewordCommit(this.path, commit, head, subject, body));
  }

  readConflict(file: string) {
    return this.gateway.readConflict(this.path, file);
  }

  resolveSide(file: string, side: ConflictSide) {
    return this.gateway.resolveConflictSide(this.path, file, side);
  }

  applyResolution(file: string, choices: ConflictChoice[], fingerprint: string) {
    return this.gateway.applyConflictResolution(this.path, file, choices, fingerprint);
  }
}
