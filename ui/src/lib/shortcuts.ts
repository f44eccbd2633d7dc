// Keyboard shortcuts: the table, how a key event matches one, and how one is written.

export interface Shortcut {
  key: string;
  // The physical key, for shortcuts whose character depends on the layout (digits on AZERTY).
  code?: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export const isMacPlatform = (): boolean =>
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);

const ctrl = (key: string, extra: Partial<Shortcut> = {}): Shortcut => ({ key, ctrl: true, ...extra });

export const SHORTCUTS = {
  palette: ctrl('k'),
  search: ctrl('f'),
  refresh: { key: 'F5' },
  newBranch: ctrl('b'),
  pull: ctrl('l', { shift: true }),
  push: ctrl('k', { shift: true }),
  stageAll: ctrl('s', { shift: true }),
  unstageAll: ctrl('u', { shift: true }),
  toggleBottom: ctrl('j'),
  open: ctrl('o'),
  quickOpen: ctrl('p'),
  closeTab: ctrl('w'),
  settings: ctrl(','),
  commit: ctrl('Enter'),
  paletteAlt: ctrl('p', { shift: true }),
} satisfies Record<string, Shortcut>;

// Ctrl+1 to Ctrl+9 sit on the digit row whatever the layout types there.
export const tabShortcut = (position: number): Shortcut =>
  ctrl(String(position), { code: `Digit${position}` });

export interface ShortcutEntry {
  label: string;
  shortcut: Shortcut;
}

// The table as the settings page lists it. The tab row stands for all nine tab keys.
export const SHORTCUT_TABLE: ShortcutEntry[] = [
  { label: 'Ouvrir la palette de commandes', shortcut: SHORTCUTS.palette },
  { label: 'Rechercher un commit', shortcut: SHORTCUTS.search },
  { label: 'Relire le dépôt', shortcut: SHORTCUTS.refresh },
  { label: 'Nouvelle branche', shortcut: SHORTCUTS.newBranch },
  { label: 'Pull', shortcut: SHORTCUTS.pull },
  { label: 'Push', shortcut: SHORTCUTS.push },
  { label: 'Tout indexer', shortcut: SHORTCUTS.stageAll },
  { label: 'Tout retirer de l’index', shortcut: SHORTCUTS.unstageAll },
  { label: 'Afficher ou masquer le panneau du bas', shortcut: SHORTCUTS.toggleBottom },
  { label: 'Ouvrir un dépôt', shortcut: SHORTCUTS.open },
  { label: 'Rechercher un dépôt à ouvrir', shortcut: SHORTCUTS.quickOpen },
  { label: 'Fermer l’onglet', shortcut: SHORTCUTS.closeTab },
  { label: 'Aller à un onglet (de 1 à 9)', shortcut: tabShortcut(1) },
  { label: 'Paramètres', shortcut: SHORTCUTS.settings },
  { label: 'Valider le commit, depuis son message', shortcut: SHORTCUTS.commit },
];

// Every shortcut the web view must not act on itself.
const RESERVED: Shortcut[] = [
  ...Object.values(SHORTCUTS),
  ...Array.from({ length: 9 }, (_, index) => tabShortcut(index + 1)),
];

type KeyEventLike = Pick<
  KeyboardEvent,
  'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'
>;

export function matchesShortcut(event: KeyEventLike, shortcut: Shortcut, mac = isMacPlatform()): boolean {
  const primary = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;
  if (other) return false;
  if (primary !== (shortcut.ctrl ?? false)) return false;
  if (event.shiftKey !== (shortcut.shift ?? false)) return false;
  if (event.altKey !== (shortcut.alt ?? false)) return false;
  if (shortcut.code !== undefined) return event.code === shortcut.code;
  return event.key.toLowerCase() === shortcut.key.toLowerCase();
}

export const isReservedShortcut = (event: KeyEventLike, mac = isMacPlatform()): boolean =>
  RESERVED.some((shortcut) => matchesShortcut(event, shortcut, mac));

function keyName(key: string): string {
  if (key === 'Enter') return 'Entrée';
  return [...key].length === 1 ? key.toUpperCase() : key;
}

// The pieces of a shortcut as the user reads them, modifiers first.
export function shortcutParts(shortcut: Shortcut, mac = isMacPlatform()): string[] {
  const parts: string[] = [];
  if (mac) {
    if (shortcut.alt) parts.push('⌥');
    if (shortcut.shift) parts.push('⇧');
    if (shortcut.ctrl) parts.push('⌘');
  } else {
    if (shortcut.ctrl) parts.push('Ctrl');
    if (shortcut.alt) parts.push('Alt');
    if (shortcut.shift) parts.push('Maj');
  }
  parts.push(keyName(shortcut.key));
  return parts;
}

export const shortcutLabel = (shortcut: Shortcut, mac = isMacPlatform()): string =>
  shortcutParts(shortcut, mac).join(mac ? '' : ' ');
