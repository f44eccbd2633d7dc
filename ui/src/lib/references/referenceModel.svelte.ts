// One repository's references as the interface holds them, and the actions on them with the
// confirmations and follow-ups that some failures call for.
import { commandErrorText, isCommandError } from '../errors';
import type { ReferenceGateway } from '../gateways/reference';
import type { LocalBranchDto, RefTargetDto, RepositoryRefs, StashDto } from '../gateways/types';
import { CoalescingRunner } from '../state/coalescingRunner';

export const EMPTY_REFS: RepositoryRefs = { local: [], remotes: [], tags: [], stashes: [] };

const hasCode = (error: unknown, code: string): boolean => isCommandError(error) && error.code === code;

// A remote-tracking branch's name without its remote, as the remote itself names it.
export function shortBranchName(name: string, remote: string): string {
  return name.startsWith(`${remote}/`) ? name.slice(remote.length + 1) : name;
}

export function stashLabel(message: string): string {
  const titled = /^On [^:]+: ([\s\S]*)$/u.exec(message);
  if (titled) return titled[1];
  const untitled = /^WIP on ([^:]+):/u.exec(message);
  if (untitled) return `Sans titre, sur ${untitled[1]}`;
  return message;
}

export class ReferenceActions {
  readonly gateway: ReferenceGateway;
  readonly path: string;

  constructor(gateway: ReferenceGateway, path: string) {
    this.gateway = gateway;
    this.path = path;
  }

  read(): Promise<RepositoryRefs> {
    return this.gateway.repositoryRefs(this.path);
  }

  createBranch(name: string, start: string, switchTo: boolean): Promise<null> {
    return this.gateway.createBranch(this.path, name, start, switchTo);
  }

  renameBranch(name: string, newName: string): Promise<null> {
    return this.gateway.renameBranch(this.path, name, newName);
  }

  createTag(name: string, target: string, message: string): Promise<null> {
    return this.gateway.createTag(this.path, name, target, message);
  }

  stashSave(message: string, includeUntracked: boolean): Promise<null> {
    return this.gateway.stashSave(this.path, message, includeUntracked);
  }

  // Local edits that the other branch would overwrite can be put aside first.
  async switchTo(name: string): Promise<boolean> {
    try {
      await this.gateway.switchBranch(this.path, name);
      return true;
    } catch (error) {
      if (!hasCode(error, 'localChangesConflict')) throw error;
    }
    const accepted = await this.gateway.confirmAction({
      title: 'Mettre vos modifications de côté ?',
      message: `Changer vers « ${name} » écraserait des modifications en cours. Elles peuvent être mises de côté dans un stash, pour les reprendre plus tard.`,
      action: 'Mettre de côté et changer',
    });
    if (!accepted) return false;
    await this.gateway.stashSave(this.path, `Avant de passer à ${name}`, true);
    await this.gateway.switchBranch(this.path, name);
    return true;
  }

  // An existing local branch of the short name is switched to rather than created again.
  async checkoutRemote(branch: RefTargetDto, remote: string, refs: RepositoryRefs): Promise<boolean> {
    const short = shortBranchName(branch.name, remote);
    if (refs.local.some((local) => local.name === short)) return this.switchTo(short);
    await this.gateway.trackRemoteBranch(this.path, branch.name);
    return true;
  }

  async deleteBranch(name: string): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: 'Supprimer cette branche ?',
      message: `La branche locale « ${name} » sera supprimée. Ses fichiers ne sont pas touchés.`,
      action: 'Supprimer la branche',
    });
    if (!confirmed) return false;
    try {
      await this.gateway.deleteBranch(this.path, name, false);
      return true;
    } catch (error) {
      if (!hasCode(error, 'branchNotMerged')) throw error;
    }
    const forced = await this.gateway.confirmAction({
      title: 'Cette branche n’a pas été fusionnée',
      message: `« ${name} » contient des commits qui ne se trouvent sur aucune autre branche. Ils ne seront plus accessibles après la suppression.`,
      action: 'Supprimer quand même',
    });
    if (!forced) return false;
    await this.gateway.deleteBranch(this.path, name, true);
    return true;
  }

  async deleteTag(name: string): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: 'Supprimer ce tag ?',
      message: `Le tag local « ${name} » sera supprimé. Le commit qu’il désigne n’est pas touché.`,
      action: 'Supprimer le tag',
    });
    if (!confirmed) return false;
    await this.gateway.deleteTag(this.path, name);
    return true;
  }

  async applyStash(stash: StashDto): Promise<boolean> {
    await this.gateway.stashApply(this.path, stash.index, stash.id, 'apply');
    return true;
  }

  async popStash(stash: StashDto): Promise<boolean> {
    await this.gateway.stashApply(this.path, stash.index, stash.id, 'pop');
    return true;
  }

  async dropStash(stash: StashDto): Promise<boolean> {
    const confirmed = await this.gateway.confirmAction({
      title: 'Supprimer ce stash ?',
      message: `Les modifications mises de côté dans « ${stashLabel(stash.message)} » seront définitivement perdues.`,
      action: 'Supprimer le stash',
    });
    if (!confirmed) return false;
    await this.gateway.stashApply(this.path, stash.index, stash.id, 'drop');
    return true;
  }
}

// One per open repository page: the last listing, and one action at a time.
export class ReferenceModel {
  refs = $state.raw<RepositoryRefs>(EMPTY_REFS);
  loaded = $state(false);
  busy = $state(false);
  readonly current: LocalBranchDto | null = $derived(this.refs.local.find((branch) => branch.isCurrent) ?? null);
  readonly actions: ReferenceActions;
  readonly reader: CoalescingRunner;
  disposed = false;
  onChanged: () => void;
  onFailure: (text: string) => void;

  constructor(gateway: ReferenceGateway, path: string, onChanged: () => void, onFailure: (text: string) => void) {
    this.actions = new ReferenceActions(gateway, path);
    this.onChanged = onChanged;
    this.onFailure = onFailure;
    this.reader = new CoalescingRunner(() => this.#read());
  }

  refresh(): Promise<void> {
    return this.reader.run();
  }

  dispose(): void {
    this.disposed = true;
    this.reader.stop();
  }

  async #read(): Promise<void> {
    try {
      const refs = await this.actions.read();
      if (!this.disposed) this.refs = refs;
    } catch (error) {
      if (!this.disposed) this.onFailure(commandErrorText(error));
    }
    this.loaded = true;
  }

  async #settle(): Promise<void> {
    if (this.disposed) return;
    await this.refresh();
    if (!this.disposed) this.onChanged();
  }

  // Menu actions: ignored while another runs; failures reach the page's banner, and the model
  // re-reads either way, since git may have changed something before failing.
  async #act(action: () => Promise<unknown>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await action();
    } catch (error) {
      if (!this.disposed) this.onFailure(commandErrorText(error));
    }
    try {
      await this.#settle();
    } finally {
      this.busy = false;
    }
  }

  // Dialog submissions: a failure goes back to the dialog, and nothing is re-read.
  async #submit(action: () => Promise<unknown>): Promise<void> {
    this.busy = true;
    try {
      await action();
      await this.#settle();
    } finally {
      this.busy = false;
    }
  }

  switchTo(name: string): Promise<void> {
    return this.#act(() => this.actions.switchTo(name));
  }

  checkoutRemote(branch: RefTargetDto, remote: string): Promise<void> {
    return this.#act(() => this.actions.checkoutRemote(branch, remote, this.refs));
  }

  deleteBranch(name: string): Promise<void> {
    return this.#act(() => this.actions.deleteBranch(name));
  }

  deleteTag(name: string): Promise<void> {
    return this.#act(() => this.actions.deleteTag(name));
  }

  applyStash(stash: StashDto): Promise<void> {
    return this.#act(() => this.actions.applyStash(stash));
  }

  popStash(stash: StashDto): Promise<void> {
    return this.#act(() => this.actions.popStash(stash));
  }

  dropStash(stash: StashDto): Promise<void> {
    return this.#act(() => this.actions.dropStash(stash));
  }

  createBranch(name: string, start: string, switchTo: boolean): Promise<void> {
    return this.#submit(() => this.actions.createBranch(name, start, switchTo));
  }

  renameBranch(name: string, newName: string): Promise<void> {
    return this.#submit(() => this.actions.renameBranch(name, newName));
  }

  createTag(name: string, target: string, message: string): Promise<void> {
    return this.#submit(() => this.actions.createTag(name, target, message));
  }

  stashSave(message: string, includeUntracked: boolean): Promise<void> {
    return this.#submit(() => this.actions.stashSave(message, includeUntracked));
  }
}
