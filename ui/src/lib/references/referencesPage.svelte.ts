// What the repository page does with its references: the open menu and dialogs, where the
// sidebar's actions and the dialogs' submissions go, and the palette entries.
import type { Command } from '../commands.svelte';
import type { MenuItem } from '../components/ContextMenu.svelte';
import type { ExtrasModel } from '../extras/extrasModel.svelte';
import type { RepositoryRecord, WorktreeEntry } from '../gateways/types';
import { SHORTCUTS } from '../shortcuts';
import type { TransferControllerState } from '../transfer/controllerTypes';
import { sidebarMenu, type MenuActions, type MenuContext, type SidebarItem } from './menus';
import type { NameRequest, NameValues } from './nameDialog';
import type { ReferenceModel } from './referenceModel.svelte';

// The history operations the branch menus start.
export interface HistoryActions {
  // True when the merge changed the branch, false when it was already up to date.
  merge(reference: string): Promise<boolean>;
  // Asks first; false when the user kept things as they are.
  rebaseOnto(reference: string, branch: string): Promise<boolean>;
}

export interface OpenMenu {
  x: number;
  y: number;
  label: string;
  items: MenuItem[];
}

export interface ReferencesPageHost {
  path: string;
  references: ReferenceModel;
  extras: ExtrasModel;
  record: () => RepositoryRecord;
  transfer: () => TransferControllerState | null;
  history: () => HistoryActions | null;
  // The graph row the user picked, used as the start of a branch when HEAD is detached.
  selectedRow: () => { id: string; shortId: string } | null;
  showBranch: (name: string) => void;
  openFolder: (path: string) => void;
  pickFolder: (title: string) => Promise<string | null>;
}

export class ReferencesPage {
  request = $state.raw<NameRequest | null>(null);
  worktreeOpen = $state(false);
  menu = $state.raw<OpenMenu | null>(null);
  readonly host: ReferencesPageHost;

  constructor(host: ReferencesPageHost) {
    this.host = host;
  }

  get #state() {
    const state = this.host.record().state;
    return state.kind === 'available' ? state : null;
  }

  get available(): boolean {
    return this.#state !== null;
  }

  get hasCommits(): boolean {
    return this.#state?.lastCommit != null;
  }

  get operationRunning(): boolean {
    const transfer = this.host.transfer();
    return transfer === null || transfer.running !== 'none';
  }

  // A transfer runs or the references are busy.
  get transferBusy(): boolean {
    const transfer = this.host.transfer();
    return (transfer !== null && transfer.running !== 'none') || this.host.references.busy;
  }

  get menuContext(): MenuContext {
    const transfer = this.host.transfer();
    return {
      current: this.host.references.current?.name ?? null,
      remotes: this.host.references.refs.remotes.map((group) => group.remote),
      operationRunning: this.operationRunning,
      historyLocked: this.operationRunning || this.host.history() === null || transfer?.operation !== 'none',
    };
  }

  // Where a new branch starts from the header or the palette: the current branch, else the
  // picked row.
  get branchStart(): Extract<NameRequest, { kind: 'createBranch' }> | null {
    const current = this.host.references.current;
    if (current) return { kind: 'createBranch', start: current.target, startLabel: `${current.name} (${current.shortTarget})` };
    const row = this.host.selectedRow();
    return row ? { kind: 'createBranch', start: row.id, startLabel: row.shortId } : null;
  }

  get canCreateBranch(): boolean {
    return this.branchStart !== null && !this.host.references.busy;
  }

  get canStash(): boolean {
    return this.hasCommits && (this.#state?.changedFiles ?? 0) > 0 && !this.host.references.busy;
  }

  // Local branches that no worktree has checked out, in listing order.
  get worktreeChoices(): string[] {
    const used = new Set(this.host.extras.worktrees.map((worktree) => worktree.branch));
    return this.host.references.refs.local.map((branch) => branch.name).filter((name) => !used.has(name));
  }

  openDialog(request: NameRequest): void {
    this.menu = null;
    this.request = request;
  }

  closeDialog(): void {
    this.request = null;
  }

  openCreateBranch(): void {
    const start = this.branchStart;
    if (start && !this.host.references.busy) this.openDialog(start);
  }

  openStash(): void {
    if (this.canStash) this.openDialog({ kind: 'stash' });
  }

  openAddRemote(): void {
    const taken = this.host.references.refs.remotes.some((group) => group.remote === 'origin');
    this.openDialog({ kind: 'addRemote', suggestedName: taken ? '' : 'origin' });
  }

  openLfsTrack(): void {
    this.openDialog({ kind: 'lfsTrack' });
  }

  openWorktree(): void {
    this.menu = null;
    this.worktreeOpen = true;
  }

  closeWorktree(): void {
    this.worktreeOpen = false;
  }

  async editRemoteUrl(remote: string): Promise<void> {
    const transfer = this.host.transfer();
    if (!transfer) return;
    const url = await transfer.remoteUrl(remote).catch(() => '');
    this.openDialog({ kind: 'editRemoteUrl', name: remote, url });
  }

  submit(request: NameRequest, values: NameValues): Promise<void> {
    const { references, extras } = this.host;
    switch (request.kind) {
      case 'createBranch':
        return references.createBranch(values.name, request.start, values.option);
      case 'renameBranch':
        return references.renameBranch(request.name, values.name);
      case 'createTag':
        return references.createTag(values.name, request.target, values.message);
      case 'stash':
        return references.stashSave(values.message, values.option);
      case 'addRemote':
        return this.#needTransfer().addRemote(values.name, values.url);
      case 'editRemoteUrl':
        return this.#needTransfer().setRemoteUrl(request.name, values.url);
      case 'lfsTrack':
        return extras.lfsTrack(values.pattern);
    }
  }

  #needTransfer(): TransferControllerState {
    const transfer = this.host.transfer();
    if (!transfer) throw new Error('no transfer controller');
    return transfer;
  }

  addWorktree(target: string, branch: string, createBranch: boolean): Promise<void> {
    return this.host.extras.addWorktree(target, branch, createBranch);
  }

  lfsPull(): void {
    void this.host.transfer()?.lfsPull();
  }

  openMenu(item: SidebarItem, x: number, y: number): void {
    const { label, items } = sidebarMenu(item, this.menuContext, this.#actions);
    this.menu = { x, y, label, items };
  }

  // The header's branch switcher: every local branch, the current one checked.
  openSwitcher(x: number, y: number): void {
    const { references } = this.host;
    this.menu = {
      x,
      y,
      label: 'Changer de branche',
      items: references.refs.local.map((branch) => ({
        label: branch.name,
        checked: branch.isCurrent,
        run: () => {
          if (!branch.isCurrent) void references.switchTo(branch.name);
        },
      })),
    };
  }

  closeMenu(): void {
    this.menu = null;
  }

  // A double-click: a local branch is switched to, a remote one checked out, a folder opened.
  activate(item: SidebarItem): void {
    const { references } = this.host;
    if (item.kind === 'local' && !item.branch.isCurrent) void references.switchTo(item.branch.name);
    else if (item.kind === 'remote') void references.checkoutRemote(item.branch, item.remote);
  }

  openItemFolder(item: SidebarItem): void {
    if (item.kind === 'worktree') this.#actions.openWorktree(item.worktree);
    else if (item.kind === 'submodule') this.#actions.openSubmodule(item.submodule.path);
  }

  readonly #actions: MenuActions = {
    switchTo: (name) => void this.host.references.switchTo(name),
    checkoutRemote: (branch, remote) => void this.host.references.checkoutRemote(branch, remote),
    merge: (reference) => {
      const history = this.host.history();
      if (!history) return;
      void this.host.transfer()?.local(`Fusion de ${reference}`, async () =>
        (await history.merge(reference)) ? `${reference} fusionnée` : 'Déjà à jour',
      );
    },
    rebase: (reference) => {
      const history = this.host.history();
      const current = this.host.references.current?.name;
      if (!history || !current) return;
      void this.host.transfer()?.local(`Rebase sur ${reference}`, async () =>
        (await history.rebaseOnto(reference, current)) ? 'Rebase terminé' : null,
      );
    },
    showBranch: (name) => this.host.showBranch(name),
    createBranch: (start, startLabel) => this.openDialog({ kind: 'createBranch', start, startLabel }),
    renameBranch: (name) => this.openDialog({ kind: 'renameBranch', name }),
    deleteBranch: (name) => void this.host.references.deleteBranch(name),
    deleteRemoteBranch: (branch, remote) => void this.host.transfer()?.deleteRemoteBranch(branch, remote),
    editRemoteUrl: (remote) => void this.editRemoteUrl(remote),
    removeRemote: (remote) => void this.host.transfer()?.removeRemote(remote),
    pushTag: (tag, remote) => void this.host.transfer()?.pushTag(tag, remote),
    deleteTag: (name) => void this.host.references.deleteTag(name),
    applyStash: (stash) => void this.host.references.applyStash(stash),
    popStash: (stash) => void this.host.references.popStash(stash),
    dropStash: (stash) => void this.host.references.dropStash(stash),
    updateSubmodule: (path) => void this.host.transfer()?.updateSubmodule(path),
    openSubmodule: (path) => this.host.openFolder(`${this.host.path}/${path}`),
    openWorktree: (worktree: WorktreeEntry) => this.host.openFolder(worktree.path),
    removeWorktree: (worktree) => void this.host.extras.removeWorktree(worktree),
    lfsUntrack: (pattern) => void this.host.extras.lfsUntrack(pattern),
  };

  // The palette entries of the references, worktrees, LFS and remotes.
  commands(): Command[] {
    const { references } = this.host;
    const switches = references.refs.local
      .filter((branch) => !branch.isCurrent)
      .map<Command>((branch) => ({
        id: `branche:${branch.name}`,
        label: `Changer vers ${branch.name}`,
        group: 'Branches',
        icon: 'branch',
        enabled: () => !references.busy,
        run: () => void references.switchTo(branch.name),
      }));
    return [
      {
        id: 'worktree',
        label: 'Ajouter un worktree…',
        group: 'Dépôt',
        icon: 'worktree',
        enabled: () => this.available && this.hasCommits,
        run: () => this.openWorktree(),
      },
      {
        id: 'lfs-suivre',
        label: 'Suivre des fichiers avec Git LFS…',
        group: 'Dépôt',
        icon: 'lfs',
        enabled: () => this.available,
        run: () => this.openLfsTrack(),
      },
      {
        id: 'nouvelle-branche',
        label: 'Nouvelle branche…',
        group: 'Branches',
        shortcut: SHORTCUTS.newBranch,
        icon: 'branch',
        enabled: () => this.available && this.canCreateBranch,
        run: () => this.openCreateBranch(),
      },
      {
        id: 'ajouter-distant',
        label: 'Ajouter un dépôt distant…',
        group: 'Branches',
        icon: 'cloud',
        enabled: () => this.available,
        run: () => this.openAddRemote(),
      },
      ...switches,
      {
        id: 'stash',
        label: 'Mettre de côté…',
        group: 'Modifications',
        icon: 'stash',
        enabled: () => this.available && this.canStash,
        run: () => this.openStash(),
      },
    ];
  }
}
