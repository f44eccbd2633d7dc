import type { Command } from './commands.svelte';
import { SHORTCUTS, tabShortcut } from './shortcuts';
import type { WorkspaceStore } from './stores/workspace.svelte';

export interface AppCommandContext {
  workspace: WorkspaceStore;
  paletteOpen: () => boolean;
  openPalette: () => void;
  updatesSupported: () => boolean;
  checkForUpdates: () => void;
}

// The shell's own commands, in palette order. Read inside a reactive context, the list follows
// the tabs, the repositories and the view.
export function appCommands(context: AppCommandContext): Command[] {
  const { workspace } = context;
  const viewedPath = () => (workspace.view.kind === 'repository' ? workspace.view.path : null);
  const commands: Command[] = workspace.tabs.map((path, index) => ({
    id: `onglet:${path}`,
    label: `Aller à ${workspace.find(path)?.name ?? path}`,
    group: 'Onglets',
    shortcut: index < 9 ? tabShortcut(index + 1) : undefined,
    run: () => workspace.openRepository(path),
  }));
  commands.push(
    {
      id: 'fermer-onglet',
      label: 'Fermer l’onglet',
      group: 'Onglets',
      shortcut: SHORTCUTS.closeTab,
      icon: 'close',
      enabled: () => viewedPath() !== null,
      run: () => {
        const path = viewedPath();
        if (path !== null) workspace.closeRepository(path);
      },
    },
    {
      id: 'ouvrir-depot',
      label: 'Ouvrir un dépôt…',
      group: 'Dépôts',
      shortcut: SHORTCUTS.open,
      icon: 'folder',
      run: () => void workspace.openExisting(),
    },
    {
      id: 'creer-depot',
      label: 'Créer un dépôt…',
      group: 'Dépôts',
      icon: 'create',
      run: () => void workspace.createNew(),
    },
    {
      id: 'personnaliser-depot',
      label: 'Personnaliser le dépôt…',
      group: 'Dépôts',
      icon: 'image',
      enabled: () => viewedPath() !== null,
      run: () => {
        const path = viewedPath();
        if (path !== null) workspace.startCustomizing(path);
      },
    },
  );
  for (const record of workspace.repositories) {
    if (workspace.tabs.includes(record.path)) continue;
    commands.push({
      id: `depot:${record.path}`,
      label: `Ouvrir ${record.name}`,
      group: 'Dépôts',
      run: () => workspace.openRepository(record.path),
    });
  }
  commands.push(
    {
      id: 'accueil',
      label: 'Aller à l’accueil',
      group: 'Application',
      icon: 'home',
      run: () => workspace.showHome(),
    },
    {
      id: 'parametres',
      label: 'Ouvrir les paramètres',
      group: 'Application',
      shortcut: SHORTCUTS.settings,
      icon: 'settings',
      run: () => workspace.showSettings(),
    },
    {
      id: 'theme-sombre',
      label: 'Thème sombre',
      group: 'Application',
      run: () => void workspace.setTheme('dark'),
    },
    {
      id: 'theme-clair',
      label: 'Thème clair',
      group: 'Application',
      run: () => void workspace.setTheme('light'),
    },
    {
      id: 'theme-auto',
      label: 'Thème automatique',
      group: 'Application',
      run: () => void workspace.setTheme('system'),
    },
  );
  if (context.updatesSupported()) {
    commands.push({
      id: 'mises-a-jour',
      label: 'Rechercher les mises à jour',
      group: 'Application',
      icon: 'refresh',
      run: () => {
        // The about section shows the outcome of the check.
        workspace.showSettings('a-propos');
        context.checkForUpdates();
      },
    });
  }
  commands.push({
    id: 'palette',
    label: 'Ouvrir la palette de commandes',
    group: 'Application',
    shortcut: SHORTCUTS.palette,
    icon: 'command',
    enabled: () => !context.paletteOpen(),
    run: () => context.openPalette(),
  });
  return commands;
}
