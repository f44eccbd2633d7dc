import type { IconName } from '../components/icons';
import type { ChangeEntryDto } from '../gateways/types';
import { countText } from './commitMessage';
import type { ChangeSide } from './filePick';
import type { WorkingTreeModel } from './workingTreeModel.svelte';

// One action on a file, a group or a pick: its full label, the short one of the selection bar.
export interface FileAction {
  label: string;
  short: string;
  icon: IconName;
  tone: 'danger' | 'primary' | 'default';
  run: () => void;
}

type Actor = Pick<
  WorkingTreeModel,
  'stageFile' | 'unstageFile' | 'discardFile' | 'stageFiles' | 'unstageFiles' | 'discardFiles'
>;

export function singleFileActions(model: Actor, side: ChangeSide, entry: ChangeEntryDto): FileAction[] {
  if (side === 'staged') {
    return [{ label: 'Retirer de l’index', short: 'Retirer', icon: 'remove', tone: 'default', run: () => void model.unstageFile(entry) }];
  }
  if (entry.conflicted) {
    return [{ label: 'Marquer comme résolu', short: 'Indexer', icon: 'add', tone: 'primary', run: () => void model.stageFile(entry) }];
  }
  return [
    {
      label: entry.untracked ? 'Supprimer ce fichier' : 'Annuler ces modifications',
      short: 'Annuler',
      icon: 'undo',
      tone: 'danger',
      run: () => void model.discardFile(entry),
    },
    { label: 'Indexer ce fichier', short: 'Indexer', icon: 'add', tone: 'primary', run: () => void model.stageFile(entry) },
  ];
}

// Conflicted files are resolved one by one: every action on several files leaves them out.
export function manyFileActions(model: Actor, side: ChangeSide, entries: readonly ChangeEntryDto[]): FileAction[] {
  const files = entries.filter((entry) => !entry.conflicted);
  if (files.length === 0) return [];
  const n = countText(files.length, 'fichier');
  if (side === 'staged') {
    return [{ label: `Retirer ${n} de l’index`, short: 'Retirer', icon: 'remove', tone: 'default', run: () => void model.unstageFiles(files) }];
  }
  return [
    { label: `Annuler les modifications de ${n}`, short: 'Annuler', icon: 'undo', tone: 'danger', run: () => void model.discardFiles(files) },
    { label: `Indexer ${n}`, short: 'Indexer', icon: 'add', tone: 'primary', run: () => void model.stageFiles(files) },
  ];
}

// A file that belongs to a pick of several files acts for the whole pick, when the pick can act.
export function rowActions(model: WorkingTreeModel, side: ChangeSide, entry: ChangeEntryDto): FileAction[] {
  const pick = model.multiSelection;
  if (pick.side === side && pick.paths.size > 1 && pick.paths.has(entry.path)) {
    const actions = manyFileActions(model, side, model.pickedFiles);
    if (actions.length > 0) return actions;
  }
  return singleFileActions(model, side, entry);
}
