// The context menus of the references sidebar's rows, built from what the row stands for and
// what is running. The page supplies the actions.
import type { MenuItem } from '../components/ContextMenu.svelte';
import type {
  LocalBranchDto,
  RefTargetDto,
  StashDto,
  SubmoduleEntry,
  WorktreeEntry,
} from '../gateways/types';

export type SidebarItem =
  | { kind: 'local'; branch: LocalBranchDto }
  | { kind: 'remote'; branch: RefTargetDto; remote: string }
  | { kind: 'remoteGroup'; remote: string }
  | { kind: 'tag'; tag: RefTargetDto }
  | { kind: 'stash'; stash: StashDto }
  | { kind: 'submodule'; submodule: SubmoduleEntry }
  | { kind: 'worktree'; worktree: WorktreeEntry }
  | { kind: 'lfsPattern'; pattern: string };

export interface MenuContext {
  // The current branch's name; none with HEAD detached.
  current: string | null;
  // Remote names in listing order.
  remotes: readonly string[];
  // A network or local operation runs.
  operationRunning: boolean;
  // Merges and rebases cannot start: something runs, or a history operation is in progress.
  historyLocked: boolean;
}

export interface MenuActions {
  switchTo(name: string): void;
  checkoutRemote(branch: RefTargetDto, remote: string): void;
  merge(reference: string): void;
  rebase(reference: string): void;
  showBranch(name: string): void;
  createBranch(start: string, startLabel: string): void;
  renameBranch(name: string): void;
  deleteBranch(name: string): void;
  deleteRemoteBranch(branch: string, remote: string): void;
  editRemoteUrl(remote: string): void;
  removeRemote(remote: string): void;
  pushTag(tag: string, remote: string): void;
  deleteTag(name: string): void;
  applyStash(stash: StashDto): void;
  popStash(stash: StashDto): void;
  dropStash(stash: StashDto): void;
  updateSubmodule(path: string): void;
  openSubmodule(path: string): void;
  openWorktree(worktree: WorktreeEntry): void;
  removeWorktree(worktree: WorktreeEntry): void;
  lfsUntrack(pattern: string): void;
}

export interface Menu {
  label: string;
  items: MenuItem[];
}

const startLabel = (ref: { name: string; shortTarget: string }) => `${ref.name} (${ref.shortTarget})`;

function historyItems(reference: string, isCurrent: boolean, context: MenuContext, actions: MenuActions): MenuItem[] {
  const { current } = context;
  if (current === null) return [];
  const disabled = context.historyLocked || isCurrent;
  return [
    { label: `Fusionner dans ${current}`, disabled, run: () => actions.merge(reference) },
    { label: `Rebaser ${current} sur cette référence…`, disabled, run: () => actions.rebase(reference) },
  ];
}

export function sidebarMenu(item: SidebarItem, context: MenuContext, actions: MenuActions): Menu {
  switch (item.kind) {
    case 'local': {
      const { branch } = item;
      const isCurrent = branch.name === context.current;
      return {
        label: `Actions de la branche ${branch.name}`,
        items: [
          { label: 'Changer vers cette branche', disabled: isCurrent, run: () => actions.switchTo(branch.name) },
          ...historyItems(branch.name, isCurrent, context, actions),
          { label: 'Afficher seulement cette branche', run: () => actions.showBranch(branch.name) },
          {
            label: 'Nouvelle branche à partir d’ici…',
            run: () => actions.createBranch(branch.target, startLabel(branch)),
          },
          { label: 'Renommer…', run: () => actions.renameBranch(branch.name) },
          { label: 'Supprimer…', danger: true, disabled: isCurrent, run: () => actions.deleteBranch(branch.name) },
        ],
      };
    }
    case 'remote': {
      const { branch, remote } = item;
      return {
        label: `Actions de la branche ${branch.name}`,
        items: [
          { label: 'Récupérer et changer vers cette branche', run: () => actions.checkoutRemote(branch, remote) },
          ...historyItems(branch.name, false, context, actions),
          { label: 'Afficher seulement cette branche', run: () => actions.showBranch(branch.name) },
          {
            label: 'Nouvelle branche à partir d’ici…',
            run: () => actions.createBranch(branch.target, startLabel(branch)),
          },
          {
            label: 'Supprimer du dépôt distant…',
            danger: true,
            disabled: context.operationRunning,
            run: () => actions.deleteRemoteBranch(branch.name, remote),
          },
        ],
      };
    }
    case 'remoteGroup':
      return {
        label: `Actions du dépôt distant ${item.remote}`,
        items: [
          {
            label: 'Modifier l’adresse…',
            disabled: context.operationRunning,
            run: () => actions.editRemoteUrl(item.remote),
          },
          {
            label: 'Retirer ce dépôt distant…',
            danger: true,
            disabled: context.operationRunning,
            run: () => actions.removeRemote(item.remote),
          },
        ],
      };
    case 'tag': {
      const { tag } = item;
      return {
        label: `Actions du tag ${tag.name}`,
        items: [
          ...context.remotes.map((remote) => ({
            label: `Envoyer vers ${remote}`,
            disabled: context.operationRunning,
            run: () => actions.pushTag(tag.name, remote),
          })),
          ...historyItems(tag.name, false, context, actions),
          { label: 'Nouvelle branche à partir d’ici…', run: () => actions.createBranch(tag.target, startLabel(tag)) },
          { label: 'Supprimer…', danger: true, run: () => actions.deleteTag(tag.name) },
        ],
      };
    }
    case 'stash': {
      const { stash } = item;
      return {
        label: 'Actions du stash',
        items: [
          { label: 'Appliquer', run: () => actions.applyStash(stash) },
          { label: 'Appliquer et retirer', run: () => actions.popStash(stash) },
          { label: 'Supprimer…', danger: true, run: () => actions.dropStash(stash) },
        ],
      };
    }
    case 'submodule': {
      const { submodule } = item;
      const initialised = submodule.state !== 'notInitialized';
      return {
        label: `Actions du sous-module ${submodule.path}`,
        items: [
          {
            label: initialised ? 'Mettre à jour' : 'Initialiser',
            disabled: context.operationRunning,
            run: () => actions.updateSubmodule(submodule.path),
          },
          { label: 'Ouvrir comme dépôt', disabled: !initialised, run: () => actions.openSubmodule(submodule.path) },
        ],
      };
    }
    case 'worktree': {
      const { worktree } = item;
      return {
        label: `Actions du worktree ${worktree.path}`,
        items: [
          {
            label: 'Ouvrir',
            disabled: worktree.isCurrent || worktree.missing,
            run: () => actions.openWorktree(worktree),
          },
          {
            label: 'Retirer…',
            danger: true,
            disabled: worktree.isMain || worktree.isCurrent || worktree.locked,
            run: () => actions.removeWorktree(worktree),
          },
        ],
      };
    }
    case 'lfsPattern':
      return {
        label: `Actions du motif ${item.pattern}`,
        items: [{ label: 'Ne plus suivre…', danger: true, run: () => actions.lfsUntrack(item.pattern) }],
      };
  }
}
