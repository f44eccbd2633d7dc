import type { IconName } from './components/icons';
import { isMacPlatform, isReservedShortcut, matchesShortcut, SHORTCUTS, type Shortcut } from './shortcuts';

export interface Command {
  id: string;
  label: string;
  group: string;
  shortcut?: Shortcut;
  icon?: IconName;
  // Absent means always enabled.
  enabled?: () => boolean;
  run: () => void;
}

export const isEnabled = (command: Command): boolean => command.enabled?.() ?? true;

// The commands of the page on screen, then the shell's own.
export class CommandSet {
  page = $state.raw<Command[]>([]);
  #app: () => Command[];

  constructor(app: () => Command[]) {
    this.#app = app;
  }

  get app(): Command[] {
    return this.#app();
  }

  get all(): Command[] {
    return [...this.page, ...this.app];
  }

  get available(): Command[] {
    return this.all.filter(isEnabled);
  }

  // Who provided `page`, kept outside the reactive state: while pages swap, a page's release
  // runs inside the same update that built the next page, where reading `page` may still give
  // the earlier list, and comparing against it would drop the new page's commands.
  #owner: Command[] | null = null;

  // The page hands its commands over while it is on screen; the release clears them only if
  // no newer page has replaced them since.
  providePage(commands: Command[]): () => void {
    this.#owner = commands;
    this.page = commands;
    return () => {
      if (this.#owner !== commands) return;
      this.#owner = null;
      this.page = [];
    };
  }
}

export interface ShellKeys {
  openPalette: () => void;
  focusQuickOpen: () => void;
}

const modalOpen = (root: ParentNode): boolean => root.querySelector('[aria-modal="true"]') !== null;

// The window's key-down handler. A matching command counts as handled even when disabled, so
// that the web view never acts on a key the program has taken.
export function handleShortcutKey(
  event: KeyboardEvent,
  commands: Command[],
  shell: ShellKeys,
  { mac = isMacPlatform(), root = document as ParentNode } = {},
): void {
  if (event.defaultPrevented || modalOpen(root)) return;
  const command = commands.find(
    (candidate) => candidate.shortcut !== undefined && matchesShortcut(event, candidate.shortcut, mac),
  );
  if (command) {
    event.preventDefault();
    if (isEnabled(command)) command.run();
    return;
  }
  if (isReservedShortcut(event, mac)) event.preventDefault();
  if (matchesShortcut(event, SHORTCUTS.paletteAlt, mac)) shell.openPalette();
  else if (matchesShortcut(event, SHORTCUTS.quickOpen, mac)) shell.focusQuickOpen();
}
