// Worktrees, submodules and LFS patterns of the open repository: read together, each answer
// on its own, and the two removals with their confirmations.
import { commandErrorText, isCommandError } from '../errors';
import type { ExtrasGateway } from '../gateways/extras';
import type { LfsStatus, SubmoduleEntry, SubmoduleState, WorktreeEntry } from '../gateways/types';
import { CoalescingRunner } from '../state/coalescingRunner';

export const SUBMODULE_STATE_LABELS: Record<SubmoduleState, string> = {
  notInitialized: 'Non initialisé',
  upToDate: 'À jour',
  modified: 'Autre commit',
  conflict: 'En conflit',
};

function lastComponent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/u, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
}

// A worktree on a detached HEAD is named after its folder.
export const worktreeLabel = (worktree: WorktreeEntry): string => worktree.branch ?? lastComponent(worktree.path);

// The folder beside the repository named after it and the branch: /dev/app with feature/login
// gives /dev/app-feature-login.
export function defaultWorktreeFolder(repository: string, branch: string): string {
  const name = branch.trim();
  if (name === '') return '';
  const at = Math.max(repository.lastIndexOf('/'), repository.lastIndexOf('\\'));
  const parent = at <= 0 ? repository : repository.slice(0, at);
  const separator = repository.includes('\\') ? '\\' : '/';
  const folder = repository.slice(at + 1);
  return `${parent}${separator}${folder}-${name.replace(/[/\\]+/gu, '-')}`;
}

export class ExtrasActions {
  readonly gateway: ExtrasGateway;
  readonly path: string;

  constructor(gateway: ExtrasGateway, path: string) {
    this.gateway = gateway;
    this.path = path;
  }

  submodules(): Promise<SubmoduleEntry[]> {
    return this.gateway.submodules(this.path);
  }

  worktrees(): Promise<WorktreeEntry[]> {
    return this.gateway.worktrees(this.path);
  }

  lfsStatus(): Promise<LfsStatus> {
    return this.gateway.lfsStatus(this.path);
  }

  addWorktree(target: string, branch: string, createBranch: boolean): Promise<null> {
    return this.gateway.addWorktree(this.path, target, branch, createBranch);
  }

  lfsTrack(pattern: string): Promise<null> {
    return this.gateway.lfsTrack(this.path, pattern);
  }

  // A worktree with changes is removed only after a second, plainer question.
  async removeWorktree(worktree: WorktreeEntry): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: 'Retirer ce worktree ?',
      message: `Le dossier « ${worktree.path} » sera supprimé. La branche « ${worktreeLabel(worktree)} » et ses commits sont conservés.`,
      action: 'Retirer le worktree',
    });
    if (!confirmed) return false;
    try {
      await this.gateway.removeWorktree(this.path, worktree.path, false);
      return true;
    } catch (error) {
      if (!isCommandError(error) || error.code !== 'worktreeDirty') throw error;
    }
    const forced = await this.gateway.confirmAction({
      title: 'Ce worktree contient des modifications',
      message: `Le dossier « ${worktree.path} » contient des modifications non validées ou des fichiers non suivis. Ils seront définitivement perdus.`,
      action: 'Tout supprimer',
    });
    if (!forced) return false;
    await this.gateway.removeWorktree(this.path, worktree.path, true);
    return true;
  }

  async lfsUntrack(pattern: string): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: 'Ne plus suivre ce motif ?',
      message: `Les prochains fichiers « ${pattern} » ne passeront plus par Git LFS. Ceux déjà enregistrés ne changent pas.`,
      action: 'Ne plus suivre',
    });
    if (!confirmed) return false;
    await this.gateway.lfsUntrack(this.path, pattern);
    return true;
  }
}

export class ExtrasModel {
  submodules = $state.raw<SubmoduleEntry[]>([]);
  worktrees = $state.raw<WorktreeEntry[]>([]);
  lfs = $state.raw<LfsStatus>({ installed: false, patterns: [] });
  disposed = false;
  readonly actions: ExtrasActions;
  readonly #reader: CoalescingRunner;
  readonly #onChanged: () => void;
  readonly #onFailure: (text: string) => void;

  constructor(gateway: ExtrasGateway, path: string, onChanged: () => void, onFailure: (text: string) => void) {
    this.actions = new ExtrasActions(gateway, path);
    this.#onChanged = onChanged;
    this.#onFailure = onFailure;
    this.#reader = new CoalescingRunner(() => this.#read());
  }

  refresh(): Promise<void> {
    return this.#reader.run();
  }

  dispose(): void {
    this.disposed = true;
    this.#reader.stop();
  }

  // Failed reads are silent: a section keeps what it showed.
  async #read(): Promise<void> {
    const keep = <T>(read: Promise<T>, assign: (value: T) => void) =>
      read.then(
        (value) => {
          if (!this.disposed) assign(value);
        },
        () => {},
      );
    await Promise.all([
      keep(this.actions.submodules(), (value) => (this.submodules = value)),
      keep(this.actions.worktrees(), (value) => (this.worktrees = value)),
      keep(this.actions.lfsStatus(), (value) => (this.lfs = value)),
    ]);
  }

  async #settle(): Promise<void> {
    if (this.disposed) return;
    await this.refresh();
    if (!this.disposed) this.#onChanged();
  }

  async #reported(action: () => Promise<unknown>): Promise<void> {
    try {
      await action();
    } catch (error) {
      if (!this.disposed) this.#onFailure(commandErrorText(error));
    }
    await this.#settle();
  }

  // Its failure goes back to the dialog, and nothing is re-read.
  async addWorktree(target: string, branch: string, createBranch: boolean): Promise<void> {
    await this.actions.addWorktree(target, branch, createBranch);
    await this.#settle();
  }

  async lfsTrack(pattern: string): Promise<void> {
    await this.actions.lfsTrack(pattern);
    await this.#settle();
  }

  removeWorktree(worktree: WorktreeEntry): Promise<void> {
    return this.#reported(() => this.actions.removeWorktree(worktree));
  }

  lfsUntrack(pattern: string): Promise<void> {
    return this.#reported(() => this.actions.lfsUntrack(pattern));
  }
}
