import type { Snippet } from 'svelte';

export class ShellState {
  // The rail folds for this run only.
  collapsed = $state(false);
  sidebarSections = $state.raw<Snippet | null>(null);

  // The repository page puts its sections into the rail; the release clears them only if no
  // newer page has replaced them.
  provideSections = (sections: Snippet): (() => void) => {
    this.sidebarSections = sections;
    // The release waits for the end of the update: on a tab switch the next page's sections
    // then replace these without the rail's section area going away in between.
    return () => {
      queueMicrotask(() => {
        if (this.sidebarSections === sections) this.sidebarSections = null;
      });
    };
  };
}
