// The palette entries of the repository page, in the order the palette lists them. The
// references' own entries come from the references page and are slotted in by id.
import type { Command } from '../commands.svelte';
import { SHORTCUTS } from '../shortcuts';

export interface PageCommandHost {
  available(): boolean;
  hasCommits(): boolean;
  hasRemotes(): boolean;
  hasCurrentBranch(): boolean;
  transferBusy(): boolean;
  workingBusy(): boolean;
  // The service's word for a pull request, while the pull-request list exists.
  pullRequestWord(): string | null;
  focusSearch(): void;
  refresh(): void;
  fetch(): void;
  pull(): void;
  push(): void;
  createPullRequest(): void;
  selectChanges(): void;
  stageAll(): void;
  unstageAll(): void;
  togglePanel(key: 'bottom' | 'right'): void;
}

export function pageCommands(host: PageCommandHost, references: readonly Command[]): Command[] {
  const byId = (id: string) => references.filter((command) => command.id === id);
  const switches = references.filter((command) => command.id.startsWith('branche:'));
  const canSync = () => host.available() && host.hasRemotes() && !host.transferBusy();
  const canSend = () => canSync() && host.hasCurrentBranch();
  const canStage = () => host.available() && !host.workingBusy();
  const word = host.pullRequestWord() ?? 'pull request';
  return [
    {
      id: 'rechercher',
      label: 'Rechercher un commit',
      group: 'Dépôt',
      shortcut: SHORTCUTS.search,
      icon: 'search',
      enabled: () => host.available(),
      run: () => host.focusSearch(),
    },
    { id: 'relire', label: 'Relire le dépôt', group: 'Dépôt', shortcut: SHORTCUTS.refresh, icon: 'refresh', run: () => host.refresh() },
    { id: 'fetch', label: 'Fetch : récupérer les changements', group: 'Dépôt', icon: 'cloud', enabled: canSync, run: () => host.fetch() },
    {
      id: 'pull',
      label: 'Pull : mettre à jour la branche',
      group: 'Dépôt',
      shortcut: SHORTCUTS.pull,
      icon: 'pull',
      enabled: canSend,
      run: () => host.pull(),
    },
    {
      id: 'push',
      label: 'Push : envoyer vos commits',
      group: 'Dépôt',
      shortcut: SHORTCUTS.push,
      icon: 'push',
      enabled: canSend,
      run: () => host.push(),
    },
    {
      id: 'pull-request',
      label: `Nouvelle ${word}…`,
      group: 'Dépôt',
      icon: 'pullRequest',
      enabled: () => host.available() && host.pullRequestWord() !== null && host.hasCommits(),
      run: () => host.createPullRequest(),
    },
    ...byId('worktree'),
    ...byId('lfs-suivre'),
    ...byId('nouvelle-branche'),
    ...byId('ajouter-distant'),
    ...switches,
    {
      id: 'modifications',
      label: 'Afficher les modifications',
      group: 'Modifications',
      icon: 'file',
      enabled: () => host.available(),
      run: () => host.selectChanges(),
    },
    {
      id: 'tout-indexer',
      label: 'Tout indexer',
      group: 'Modifications',
      shortcut: SHORTCUTS.stageAll,
      icon: 'add',
      enabled: canStage,
      run: () => host.stageAll(),
    },
    {
      id: 'tout-retirer',
      label: 'Tout retirer de l’index',
      group: 'Modifications',
      shortcut: SHORTCUTS.unstageAll,
      icon: 'remove',
      enabled: canStage,
      run: () => host.unstageAll(),
    },
    ...byId('stash'),
    {
      id: 'panneau-bas',
      label: 'Afficher ou masquer le panneau du bas',
      group: 'Affichage',
      shortcut: SHORTCUTS.toggleBottom,
      icon: 'panelBottom',
      enabled: () => host.available(),
      run: () => host.togglePanel('bottom'),
    },
    {
      id: 'panneau-droite',
      label: 'Afficher ou masquer le panneau de droite',
      group: 'Affichage',
      icon: 'panelRight',
      enabled: () => host.available(),
      run: () => host.togglePanel('right'),
    },
  ];
}
