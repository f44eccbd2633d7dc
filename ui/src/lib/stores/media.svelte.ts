// A media query followed as reactive state. Falls back to "does not match" where the page has
// no media queries (tests, odd hosts).
class MediaPreference {
  matches = $state(false);

  constructor(query: string) {
    const list = typeof window !== 'undefined' && window.matchMedia?.(query);
    if (!list) return;
    this.matches = list.matches;
    list.addEventListener('change', (event) => {
      this.matches = event.matches;
    });
  }
}

// The system asks for reduced motion: style-sheet transitions drop to 1 ms, and durations the
// components pass themselves drop to 0.
export class MotionSettings {
  #query = new MediaPreference('(prefers-reduced-motion: reduce)');

  get reduced(): boolean {
    return this.#query.matches;
  }

  duration(ms: number): number {
    return this.reduced ? 0 : ms;
  }
}

export class ColorScheme {
  #query = new MediaPreference('(prefers-color-scheme: dark)');

  get prefersDark(): boolean {
    return this.#query.matches;
  }
}

export const reducedMotion = new MotionSettings();
export const colorScheme = new ColorScheme();
