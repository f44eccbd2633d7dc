import type { Theme } from './gateways/types';

export const THEME_CHANGE_MS = 320;

// Applies the chosen theme to the page root: "light" and "dark" force a colour set, "system"
// lets the system's preference decide through the style sheet.
export class ThemeApplier {
  #root: HTMLElement;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #current: Theme | null = null;

  constructor(root: HTMLElement = document.documentElement) {
    this.#root = root;
  }

  // `animate` is false for the theme found at start-up: only later changes fade the colours.
  apply(theme: Theme, animate: boolean): void {
    if (theme === this.#current) return;
    const first = this.#current === null;
    this.#current = theme;
    if (theme === 'system') this.#root.removeAttribute('data-theme');
    else this.#root.setAttribute('data-theme', theme);
    if (animate && !first) this.#markChanging();
  }

  #markChanging(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#root.classList.add('theme-changing');
    this.#timer = setTimeout(() => {
      this.#root.classList.remove('theme-changing');
      this.#timer = null;
    }, THEME_CHANGE_MS);
  }

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#root.classList.remove('theme-changing');
  }
}

// The colour set in force, for code that draws outside the style sheet (canvases).
export function resolvedTheme(theme: Theme, prefersDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme;
}
