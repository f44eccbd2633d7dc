import type { ChangeEntryDto } from '../gateways/types';

export type ChangeSide = 'unstaged' | 'staged';

// Files picked for a multi-file action; they always belong to one side.
export interface FilePick {
  side: ChangeSide;
  paths: ReadonlySet<string>;
  anchor: string | null;
}

export const EMPTY_PICK: FilePick = Object.freeze({ side: 'unstaged', paths: new Set<string>(), anchor: null });

export const pickOf = (side: ChangeSide, path: string): FilePick => ({ side, paths: new Set([path]), anchor: path });

// Ctrl + click, or Ctrl+Space: the file comes or goes; on the other side a new pick starts.
export function togglePicked(current: FilePick, side: ChangeSide, path: string): FilePick {
  if (current.side !== side || current.paths.size === 0) return pickOf(side, path);
  const paths = new Set(current.paths);
  if (paths.has(path)) paths.delete(path);
  else paths.add(path);
  return { side, paths, anchor: path };
}

// Shift + click: the files from the anchor to the clicked one, in the order of the visible rows.
// An anchor on the other side or out of sight is no anchor.
export function pickRange(
  current: FilePick,
  side: ChangeSide,
  path: string,
  order: readonly string[],
  add: boolean,
): FilePick {
  const from = current.side === side && current.anchor !== null ? order.indexOf(current.anchor) : -1;
  const to = order.indexOf(path);
  if (from < 0 || to < 0) return pickOf(side, path);
  const paths = new Set(add ? current.paths : []);
  for (let n = Math.min(from, to); n <= Math.max(from, to); n++) paths.add(order[n]);
  return { side, paths, anchor: current.anchor };
}

// A group picked with Shift (replacing) or Ctrl (adding): anchored on its first file.
export function pickGroup(current: FilePick, side: ChangeSide, files: readonly ChangeEntryDto[], add: boolean): FilePick {
  if (files.length === 0) return current;
  const paths = new Set(add && current.side === side ? current.paths : []);
  for (const file of files) paths.add(file.path);
  return { side, paths, anchor: files[0].path };
}

// Ctrl+A: every listed file of the side, shown or not.
export function pickAll(current: FilePick, side: ChangeSide, files: readonly ChangeEntryDto[]): FilePick {
  if (files.length === 0) return current;
  const anchor = current.side === side && current.anchor !== null ? current.anchor : files[0].path;
  return { side, paths: new Set(files.map((file) => file.path)), anchor };
}

// What a re-read leaves of a pick: the paths still listed on its side.
export function prunePick(pick: FilePick, listed: readonly ChangeEntryDto[]): FilePick {
  const present = new Set(listed.map((file) => file.path));
  const paths = new Set([...pick.paths].filter((path) => present.has(path)));
  const anchor = pick.anchor !== null && present.has(pick.anchor) ? pick.anchor : null;
  if (paths.size === pick.paths.size && anchor === pick.anchor) return pick;
  return { side: pick.side, paths, anchor };
}
