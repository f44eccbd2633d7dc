import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { resolvedTheme, ThemeApplier } from './theme';
import { ColorScheme, MotionSettings } from './stores/media.svelte';

describe('ThemeApplier', () => {
  afterEach(() => vi.useRealTimers());

  it('forces light or dark on the root and leaves system to the style sheet', () => {
    const root = document.createElement('html');
    const applier = new ThemeApplier(root);
    applier.apply('dark', false);
    expect(root.getAttribute('data-theme')).toBe('dark');
    applier.apply('system', false);
    expect(root.hasAttribute('data-theme')).toBe(false);
    applier.apply('light', false);
    expect(root.getAttribute('data-theme')).toBe('light');
  });

  it('cross-fades changes after start-up only, for 320 ms after the last one', () => {
    vi.useFakeTimers();
    const root = document.createElement('html');
    const applier = new ThemeApplier(root);
    applier.apply('light', true);
    expect(root.classList.contains('theme-changing')).toBe(false);

    applier.apply('dark', true);
    expect(root.classList.contains('theme-changing')).toBe(true);
    vi.advanceTimersByTime(200);
    applier.apply('light', true);
    vi.advanceTimersByTime(200);
    expect(root.classList.contains('theme-changing')).toBe(true);
    vi.advanceTimersByTime(120);
    expect(root.classList.contains('theme-changing')).toBe(false);

    applier.apply('light', true);
    applier.apply('system', false);
    expect(root.classList.contains('theme-changing')).toBe(false);
  });

  it('resolves the colour set in force', () => {
    expect(resolvedTheme('system', true)).toBe('dark');
    expect(resolvedTheme('system', false)).toBe('light');
    expect(resolvedTheme('light', true)).toBe('light');
    expect(resolvedTheme('dark', false)).toBe('dark');
  });
});

// A fake media query list whose answer the test changes.
function mockMedia(initial: Record<string, boolean>) {
  const state = { ...initial };
  const lists = new Map<string, EventTarget & { matches: boolean }>();
  window.matchMedia = ((query: string) => {
    const list = Object.assign(new EventTarget(), {
      get matches() {
        return state[query] ?? false;
      },
    });
    lists.set(query, list);
    return list as unknown as MediaQueryList;
  }) as typeof window.matchMedia;
  return (query: string, matches: boolean) => {
    state[query] = matches;
    const event = Object.assign(new Event('change'), { matches });
    lists.get(query)!.dispatchEvent(event);
  };
}

describe('system preferences', () => {
  it('drop durations to 0 while reduced motion is asked, following changes', () => {
    const change = mockMedia({ '(prefers-reduced-motion: reduce)': true });
    const motion = new MotionSettings();
    expect(motion.duration(180)).toBe(0);
    change('(prefers-reduced-motion: reduce)', false);
    expect(motion.duration(180)).toBe(180);
  });

  it('follow the system colour scheme while it changes', () => {
    const change = mockMedia({ '(prefers-color-scheme: dark)': false });
    const scheme = new ColorScheme();
    expect(scheme.prefersDark).toBe(false);
    change('(prefers-color-scheme: dark)', true);
    expect(scheme.prefersDark).toBe(true);
  });
});

describe('tokens', () => {
  // Read from disk: the test runner hands style sheets to tests empty.
  const tokens = readFileSync(resolve(__dirname, '../styles/tokens.css'), 'utf8');
  const block = (selector: RegExp) => {
    const match = tokens.match(selector);
    if (!match) throw new Error(`no block for ${selector}`);
    return Object.fromEntries(
      [...match[1].matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
    );
  };
  const light = block(/:root,\s*\[data-theme='light'\]\s*\{([^}]*)\}/);
  const dark = block(/\n\[data-theme='dark'\]\s*\{([^}]*)\}/);
  const systemDark = block(/:root:not\(\[data-theme\]\)\s*\{([^}]*)\}/);

  it('give every colour a value in both sets, and the system set equals the dark one', () => {
    expect(Object.keys(light).length).toBe(49);
    expect(Object.keys(dark)).toEqual(Object.keys(light));
    expect(systemDark).toEqual(dark);
  });

  it('keep the values that the back end also paints and the graph draws with', () => {
    expect([light['--color-backdrop'], dark['--color-backdrop']]).toEqual(['#e7e9ee', '#0b0c0f']);
    expect(light['--color-lane-1']).toBe('#a36b00');
    expect(dark['--color-lane-8']).toBe('#8fd3e8');
  });
});
