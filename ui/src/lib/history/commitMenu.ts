// The menu of a commit row in the graph.
import type { MenuItem } from '../components/ContextMenu.svelte';

export interface MenuCommit {
  id: string;
  shortId: string;
}

export interface CommitMenuActions {
  // A transfer or local action runs, or a history operation is in progress.
  locked: boolean;
  // The name dialog's requests; an item without its handler is disabled.
  createBranch?: (start: string, startLabel: string) => void;
  createTag?: (target: string, targetLabel: string) => void;
  cherryPick: (id: string) => void;
  revert: (id: string) => void;
  reword: (commit: MenuCommit) => void;
  interactiveRebase: (from: string) => void;
  copyId: (id: string) => void;
}

export function commitMenu(commit: MenuCommit, actions: CommitMenuActions): { label: string; items: MenuItem[] } {
  const { id, shortId } = commit;
  const { locked, createBranch, createTag } = actions;
  return {
    label: `Actions du commit ${shortId}`,
    items: [
      {
        label: 'Nouvelle branche à partir d’ici…',
        disabled: createBranch === undefined,
        run: () => createBranch?.(id, shortId),
      },
      {
        label: 'Nouveau tag ici…',
        disabled: createTag === undefined,
        run: () => createTag?.(id, shortId),
      },
      { label: 'Reprendre ce commit ici (cherry-pick)', disabled: locked, run: () => actions.cherryPick(id) },
      { label: 'Annuler ce commit (revert)', disabled: locked, run: () => actions.revert(id) },
      { label: 'Modifier le message…', disabled: locked, run: () => actions.reword(commit) },
      { label: 'Rebase interactif à partir d’ici…', disabled: locked, run: () => actions.interactiveRebase(id) },
      { label: 'Copier l’identifiant', run: () => actions.copyId(id) },
    ],
  };
}
