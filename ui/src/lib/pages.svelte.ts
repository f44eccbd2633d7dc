import type { Component } from 'svelte';

// The pages other than home are loaded when first needed (or once the home page is painted), so
// that a start parses and runs only what the home page draws.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Page = Component<any>;

export const pages: { repository: Page | null; settings: Page | null } = $state({
  repository: null,
  settings: null,
});

let repository: Promise<void> | null = null;
let settings: Promise<void> | null = null;

export function loadRepositoryPage(): Promise<void> {
  repository ??= Promise.all([import('../components/repository/RepositoryPage.svelte'), import('./codeText')]).then(
    ([page, code]) => {
      // The editor's style rules go in before the first repository page exists: added under a
      // drawn page they restyle all of it.
      code.mountCodeStyles([code.DIFF_LINE_HEIGHT, code.BLAME_LINE_HEIGHT]);
      pages.repository = page.default;
    },
    (error: unknown) => {
      repository = null;
      throw error;
    },
  );
  return repository;
}

export function loadSettingsPage(): Promise<void> {
  settings ??= import('../components/settings/SettingsPage.svelte').then(
    (page) => {
      pages.settings = page.default;
    },
    (error: unknown) => {
      settings = null;
      throw error;
    },
  );
  return settings;
}
