import type { Snippet } from 'svelte';

export class ShellState {
  // The rail folds for this run only.
  collapsed = $state(false);
  sidebarSections = $state.raw<Snippet | null>(null);

  // The repository page puts its sections into the rail; the release clears them only if no
  // newer page has replaced them.
  provideSections = (sections: Snippet): (() => void) => {
    this.sidebarSections = sections;
    return () => {
      if (this.sidebarSections === sections) this.sidebarSections = null;
    };
  };
}
