import type { ChangeEntryDto, ChangesGrouping } from '../gateways/types';

export const CHANGES_GROUPINGS: readonly { id: ChangesGrouping; label: string }[] = [
  { id: 'list', label: 'Liste' },
  { id: 'folder', label: 'Par dossier' },
  { id: 'status', label: 'Par statut' },
  { id: 'module', label: 'Par module' },
  { id: 'nature', label: 'Par nature' },
];

export type GroupKind = 'root' | 'folder' | 'status' | 'module' | 'nature';

export interface GroupEntry {
  file: ChangeEntryDto;
  name: string;
  // Shown beside the name; empty when the group already says where the file is.
  directory: string;
}

export interface ChangeGroup {
  key: string;
  kind: GroupKind;
  category: string | null;
  label: string;
  groups: ChangeGroup[];
  entries: GroupEntry[];
  files: ChangeEntryDto[];
  additions: number;
  deletions: number;
  collapsedByDefault: boolean;
}

export type ChangeRow =
  | { type: 'group'; group: ChangeGroup; depth: number; expanded: boolean }
  | { type: 'file'; entry: GroupEntry; depth: number; parent: string | null };

// One collator for every sort of the lists: "fichier 10" after "fichier 9", case and accents aside.
export const collator = new Intl.Collator('fr', { numeric: true, sensitivity: 'base' });

// The key of a group's open or shut state in the workspace store's per-repository map.
export function expansionKey(grouping: ChangesGrouping, side: string, groupKey: string): string {
  return `${grouping}\0${side}\0${groupKey}`;
}

export function isExpanded(
  states: ReadonlyMap<string, boolean>,
  grouping: ChangesGrouping,
  side: string,
  group: ChangeGroup,
): boolean {
  return states.get(expansionKey(grouping, side, group.key)) ?? !group.collapsedByDefault;
}

function splitPath(path: string): { folders: string[]; name: string } {
  const parts = path.split('/');
  return { folders: parts.slice(0, -1), name: parts[parts.length - 1] };
}

function entryOf(file: ChangeEntryDto, directory?: string): GroupEntry {
  const { folders, name } = splitPath(file.path);
  return { file, name, directory: directory ?? folders.join('/') };
}

function group(
  key: string,
  kind: GroupKind,
  label: string,
  groups: ChangeGroup[],
  entries: GroupEntry[],
  category: string | null = null,
  collapsedByDefault = false,
): ChangeGroup {
  const files = [...groups.flatMap((child) => child.files), ...entries.map((entry) => entry.file)];
  let additions = 0;
  let deletions = 0;
  for (const file of files) {
    additions += file.additions ?? 0;
    deletions += file.deletions ?? 0;
  }
  return { key, kind, category, label, groups, entries, files, additions, deletions, collapsedByDefault };
}

const root = (groups: ChangeGroup[], entries: GroupEntry[]) => group('', 'root', '', groups, entries);

interface FolderNode {
  name: string;
  path: string;
  folders: Map<string, FolderNode>;
  files: ChangeEntryDto[];
}

function byFolders(files: readonly ChangeEntryDto[]): ChangeGroup {
  const top: FolderNode = { name: '', path: '', folders: new Map(), files: [] };
  for (const file of files) {
    const { folders } = splitPath(file.path);
    let node = top;
    for (const name of folders) {
      let next = node.folders.get(name);
      if (!next) {
        next = { name, path: node.path ? `${node.path}/${name}` : name, folders: new Map(), files: [] };
        node.folders.set(name, next);
      }
      node = next;
    }
    node.files.push(file);
  }
  const folderGroups = (node: FolderNode): ChangeGroup[] =>
    [...node.folders.values()]
      .sort((a, b) => collator.compare(a.name, b.name))
      .map((child) => {
        // A folder that only leads to one other folder is shown as one step: src/app/main.
        let label = child.name;
        let inner = child;
        while (inner.files.length === 0 && inner.folders.size === 1) {
          inner = inner.folders.values().next().value as FolderNode;
          label += `/${inner.name}`;
        }
        const entries = inner.files
          .map((file) => entryOf(file, ''))
          .sort((a, b) => collator.compare(a.name, b.name));
        return group(`folder:${inner.path}`, 'folder', label, folderGroups(inner), entries);
      });
  const entries = top.files
    .map((file) => entryOf(file))
    .sort((a, b) => collator.compare(a.file.path, b.file.path));
  return root(folderGroups(top), entries);
}

const STATUS_CATEGORIES = [
  ['conflict', 'En conflit'],
  ['modified', 'Modifiés'],
  ['added', 'Ajoutés'],
  ['untracked', 'Non suivis'],
  ['renamed', 'Renommés'],
  ['copied', 'Copiés'],
  ['deleted', 'Supprimés'],
  ['typeChanged', 'Type modifié'],
] as const;

function statusOf(file: ChangeEntryDto): string {
  if (file.conflicted) return 'conflict';
  if (file.untracked) return 'untracked';
  return file.status;
}

// Categories in their fixed order, each holding its entries in git's order; empty ones are left out.
function byCategory(
  files: readonly ChangeEntryDto[],
  kind: 'status' | 'nature',
  categories: readonly (readonly [string, string])[],
  categoryOf: (file: ChangeEntryDto) => string,
): ChangeGroup {
  const buckets = new Map<string, GroupEntry[]>(categories.map(([id]) => [id, []]));
  for (const file of files) buckets.get(categoryOf(file))?.push(entryOf(file));
  const groups = categories
    .filter(([id]) => buckets.get(id)!.length > 0)
    .map(([id, label]) =>
      group(`${kind}:${id}`, kind, label, [], buckets.get(id)!, id, id === 'generated'),
    );
  return root(groups, []);
}

// Folders that hold one project each, so that the module is the folder below them.
const MODULE_HOLDERS = new Set([
  'apps',
  'crates',
  'libs',
  'modules',
  'packages',
  'plugins',
  'projects',
  'services',
]);

export function moduleOf(path: string): string {
  const { folders } = splitPath(path);
  if (folders.length === 0) return '';
  if (folders.length >= 2 && MODULE_HOLDERS.has(folders[0].toLowerCase())) {
    return `${folders[0]}/${folders[1]}`;
  }
  return folders[0];
}

function byModule(files: readonly ChangeEntryDto[]): ChangeGroup {
  const modules = new Map<string, GroupEntry[]>();
  for (const file of files) {
    const module = moduleOf(file.path);
    const below = splitPath(file.path).folders.join('/').slice(module.length + 1);
    let entries = modules.get(module);
    if (!entries) modules.set(module, (entries = []));
    entries.push(entryOf(file, below));
  }
  const names = [...modules.keys()].sort((a, b) => {
    if (a === '' || b === '') return a === '' ? (b === '' ? 0 : 1) : -1;
    return collator.compare(a, b);
  });
  const groups = names.map((name) =>
    group(`module:${name}`, 'module', name === '' ? 'Racine du dépôt' : name, [], modules.get(name)!),
  );
  return root(groups, []);
}

const NATURE_CATEGORIES = [
  ['code', 'Code'],
  ['tests', 'Tests'],
  ['configuration', 'Configuration'],
  ['documentation', 'Documentation'],
  ['resources', 'Ressources'],
  ['generated', 'Fichiers générés'],
] as const;

const words = (text: string) => new Set(text.split(' '));
const LOCK_FILES = words(
  'bun.lockb cargo.lock composer.lock flake.lock gemfile.lock go.sum package-lock.json packages.lock.json pnpm-lock.yaml poetry.lock podfile.lock pubspec.lock uv.lock yarn.lock',
);
const GENERATED_FOLDERS = words('__generated__ dist generated node_modules target');
const TEST_FOLDERS = words('__mocks__ __tests__ e2e fixtures spec specs test tests');
const DOC_FOLDERS = words('doc docs documentation');
const DOC_EXTENSIONS = words('adoc markdown md mdx rst txt');
const DOC_NAMES = /^(readme|changelog|changes|license|licence|copying|notice|authors|contributing|code_of_conduct|security)(\.|$)/;
const RESOURCE_EXTENSIONS = words(
  'avif bmp eot gif icns ico jpeg jpg mov mp3 mp4 ogg otf pdf png psd svg tif tiff ttf wav webm webp woff woff2',
);
const CONFIG_EXTENSIONS = words('cfg conf env ini json json5 jsonc plist properties toml xml yaml yml');
const CONFIG_NAMES = words('dockerfile justfile makefile procfile vagrantfile');
const CONFIG_FOLDERS = words('.cargo .github .idea .vscode');

export function natureOf(path: string): string {
  const { folders, name } = splitPath(path.toLowerCase());
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1) : '';
  const inFolder = (set: Set<string>) => folders.some((folder) => set.has(folder));
  if (
    LOCK_FILES.has(name) ||
    /\.min\.(js|css)$/.test(name) ||
    /\.(map|snap)$/.test(name) ||
    /(\.g|\.pb|_pb2|\.generated)\.[a-z0-9]+$/.test(name) ||
    inFolder(GENERATED_FOLDERS)
  ) {
    return 'generated';
  }
  if (
    inFolder(TEST_FOLDERS) ||
    /(\.test|\.spec|_test|_spec)\.[a-z0-9]+$/.test(name) ||
    (name.startsWith('test_') && name.endsWith('.py')) ||
    name === 'tests.rs' ||
    name === 'test.rs'
  ) {
    return 'tests';
  }
  if (inFolder(DOC_FOLDERS) || DOC_EXTENSIONS.has(extension) || DOC_NAMES.test(name)) {
    return 'documentation';
  }
  if (RESOURCE_EXTENSIONS.has(extension)) return 'resources';
  if (
    name.startsWith('.') ||
    CONFIG_EXTENSIONS.has(extension) ||
    CONFIG_NAMES.has(name) ||
    /\.config\.(js|ts|mjs|mts|cjs|cts)$/.test(name) ||
    inFolder(CONFIG_FOLDERS)
  ) {
    return 'configuration';
  }
  return 'code';
}

// The tree of one side's entries for a grouping; its root is never shown as a row.
export function groupChanges(grouping: ChangesGrouping, files: readonly ChangeEntryDto[]): ChangeGroup {
  switch (grouping) {
    case 'list':
      return root([], files.map((file) => entryOf(file)));
    case 'folder':
      return byFolders(files);
    case 'status':
      return byCategory(files, 'status', STATUS_CATEGORIES, statusOf);
    case 'module':
      return byModule(files);
    case 'nature':
      return byCategory(files, 'nature', NATURE_CATEGORIES, (file) => natureOf(file.path));
  }
}

// The visible rows, depth first; a shut group hides everything below it.
export function changeRows(tree: ChangeGroup, expanded: (group: ChangeGroup) => boolean): ChangeRow[] {
  const rows: ChangeRow[] = [];
  const walk = (node: ChangeGroup, depth: number, parent: string | null) => {
    for (const child of node.groups) {
      const open = expanded(child);
      rows.push({ type: 'group', group: child, depth, expanded: open });
      if (open) walk(child, depth + 1, child.key);
    }
    for (const entry of node.entries) rows.push({ type: 'file', entry, depth, parent });
  };
  walk(tree, 0, null);
  return rows;
}
