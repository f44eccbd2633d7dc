import type { WorkingTreeGateway } from '../gateways/workingTree';
import type {
  ChangeEntryDto,
  ConfirmRequest,
  FileSelectionDto,
  LineActionDto,
  LineRefDto,
  WorkingChangesDto,
  WorkingDiffDto,
} from '../gateways/types';
import { countText } from './commitMessage';
import type { ChangeSide } from './filePick';

export interface FileSelection {
  file: ChangeEntryDto;
  side: ChangeSide;
}

// A rename is staged or unstaged together with the path it came from.
function pathsOf(entries: readonly ChangeEntryDto[]): FileSelectionDto {
  return { kind: 'paths', paths: entries.flatMap((entry) => (entry.oldPath !== null ? [entry.path, entry.oldPath] : [entry.path])) };
}

export function discardFileRequest(entry: ChangeEntryDto): ConfirmRequest {
  return entry.untracked
    ? {
        title: 'Supprimer ce fichier ?',
        message: `« ${entry.path} » n’est pas suivi par Git : il sera supprimé définitivement.`,
        action: 'Supprimer le fichier',
      }
    : {
        title: 'Annuler ces modifications ?',
        message: `Les modifications non indexées de « ${entry.path} » seront définitivement perdues.`,
        action: 'Annuler les modifications',
      };
}

export function discardFilesRequest(entries: readonly ChangeEntryDto[]): ConfirmRequest {
  if (entries.length === 1) return discardFileRequest(entries[0]);
  const untracked = entries.filter((entry) => entry.untracked).length;
  const tracked = entries.length - untracked;
  const sentences: string[] = [];
  if (tracked > 0) {
    sentences.push(`Les modifications non indexées de ${countText(tracked, 'fichier')} seront définitivement perdues.`);
  }
  if (untracked === 1) sentences.push('Un fichier non suivi par Git sera supprimé définitivement.');
  else if (untracked > 1) sentences.push(`${countText(untracked, 'fichier')} non suivis par Git seront supprimés définitivement.`);
  return {
    title: `Annuler les modifications de ${countText(entries.length, 'fichier')} ?`,
    message: sentences.join(' '),
    action: 'Tout annuler',
  };
}

export function discardLinesRequest(path: string, lines: number): ConfirmRequest {
  return {
    title: `Annuler ${countText(lines, 'ligne')} ?`,
    message: `Ces modifications de « ${path} » seront définitivement perdues.`,
    action: 'Annuler les lignes',
  };
}

// The working-tree commands of one repository. The discards ask first and answer whether they
// went ahead.
export class WorkingTreeClient {
  constructor(
    private readonly gateway: WorkingTreeGateway,
    readonly path: string,
  ) {}

  read(): Promise<WorkingChangesDto> {
    return this.gateway.workingChanges(this.path);
  }

  diff(selection: FileSelection, full = false): Promise<WorkingDiffDto> {
    return this.gateway.workingDiff(this.path, { entry: selection.file, side: selection.side }, full);
  }

  stageFile(entry: ChangeEntryDto): Promise<null> {
    return this.gateway.stage(this.path, pathsOf([entry]));
  }

  async stageFiles(entries: readonly ChangeEntryDto[]): Promise<void> {
    if (entries.length > 0) await this.gateway.stage(this.path, pathsOf(entries));
  }

  stageAll(): Promise<null> {
    return this.gateway.stage(this.path, { kind: 'all' });
  }

  unstageFile(entry: ChangeEntryDto): Promise<null> {
    return this.gateway.unstage(this.path, pathsOf([entry]));
  }

  async unstageFiles(entries: readonly ChangeEntryDto[]): Promise<void> {
    if (entries.length > 0) await this.gateway.unstage(this.path, pathsOf(entries));
  }

  unstageAll(): Promise<null> {
    return this.gateway.unstage(this.path, { kind: 'all' });
  }

  async discardFile(entry: ChangeEntryDto): Promise<boolean> {
    return this.discardFiles([entry]);
  }

  async discardFiles(entries: readonly ChangeEntryDto[]): Promise<boolean> {
    if (entries.length === 0) return false;
    if (!(await this.gateway.confirmDiscard(discardFilesRequest(entries)))) return false;
    const tracked = entries.filter((entry) => !entry.untracked).map((entry) => entry.path);
    const untracked = entries.filter((entry) => entry.untracked).map((entry) => entry.path);
    await this.gateway.discard(this.path, tracked, untracked);
    return true;
  }

  async applyToLines(
    file: ChangeEntryDto,
    action: LineActionDto,
    positions: LineRefDto[],
    fingerprint: string,
  ): Promise<boolean> {
    if (action === 'discard' && !(await this.gateway.confirmDiscard(discardLinesRequest(file.path, positions.length)))) {
      return false;
    }
    await this.gateway.applyLines(this.path, file.path, action, positions, fingerprint);
    return true;
  }

  commit(subject: string, body: string, amend: boolean): Promise<null> {
    return this.gateway.createCommit(this.path, subject, body, amend);
  }

  lastMessage(): Promise<string | null> {
    return this.gateway.lastCommitMessage(this.path);
  }
}
