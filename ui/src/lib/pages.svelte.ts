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

// A web font is fetched and decoded when a page first draws one of its characters, and every
// element in that family is then styled and laid out again: on a first opening, the commit rows'
// identifiers (monospaced) and the accented letters of names held the main thread for 100 to
// 175 ms right after the first rows. Called while another page is on screen, this reads the faces
// not loaded yet.
export function loadFonts(): void {
  if (typeof document === 'undefined' || !document.fonts) return;
  for (const face of document.fonts) if (face.status === 'unloaded') face.load().catch(() => {});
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
