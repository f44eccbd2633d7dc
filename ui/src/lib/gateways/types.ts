// Records that travel between the gateways and the back end. Answers that only one feature
// reads are typed by that feature when it is built; until then they arrive as `unknown`.

export type Theme = 'light' | 'dark' | 'system';
export type ChangesGrouping = 'list' | 'folder' | 'status' | 'module' | 'nature';
export type Forge = 'bitbucket' | 'gitlab' | 'github' | 'azure';
export type HostingProduct = 'jira' | Forge;

export interface GitStatus {
  available: boolean;
  version: string | null;
}

export interface ForgeLink {
  forge: Forge;
  remote: string;
  workspace: string;
  slug: string;
  webUrl: string;
}

export type RepositoryIconDto =
  | { kind: 'builtin'; name: string }
  | { kind: 'image'; file: string; src: string };

export type RepositoryState =
  | {
      kind: 'available';
      branch: string | null;
      ahead: number;
      behind: number;
      changedFiles: number;
      lastCommit: { message: string; timestamp: number } | null;
    }
  | { kind: 'missing' }
  | { kind: 'unsafe' }
  | { kind: 'unreadable'; message: string };

export type IconChoiceDto =
  | { kind: 'default' }
  | { kind: 'builtin'; name: string }
  | { kind: 'image'; file: string };

export interface RepositoryRecord {
  path: string;
  name: string;
  folderName: string;
  displayName: string | null;
  icon: RepositoryIconDto | null;
  state: RepositoryState;
  forge: ForgeLink | null;
}

export interface PanelsDto {
  right: boolean;
  bottom: boolean;
  rightWidth: number;
  bottomHeight: number;
  leftWidth: number;
}

export interface NotificationSettingsDto {
  enabled: boolean;
  myBranchPipelines: boolean;
  allPipelines: boolean;
  myPullRequests: boolean;
  reviewPullRequests: boolean;
  onSuccess: boolean;
  onFailure: boolean;
  onStop: boolean;
  allRepositories: boolean;
  keepInTray: boolean;
}

export interface WorkspaceDto {
  repositories: RepositoryRecord[];
  openTabs: string[];
  theme: Theme;
  panels: PanelsDto;
  automaticUpdates: boolean;
  notifications: NotificationSettingsDto;
  changesGrouping: string;
}

// Asked through the one native confirmation dialog; its other button is "Conserver".
export interface ConfirmRequest {
  title: string;
  message: string;
  action: string;
}

export interface Identity {
  name: string;
  email: string;
}

export type GraphModeDto = { kind: 'all' } | { kind: 'branch'; branch: string };

export interface GraphRefDto {
  name: string;
  kind: 'local' | 'remote' | 'tag';
}

export interface LaneEdge {
  lane: number;
  color: number;
}

export interface GraphSummaryDto {
  version: string;
  rowCount: number;
  laneCount: number;
  linkedBranchCount: number;
  branches: GraphRefDto[];
  currentBranch: string | null;
  defaultBranch: string | null;
}

export interface GraphRowDto {
  id: string;
  shortId: string;
  message: string;
  author: string;
  timestamp: number;
  references: GraphRefDto[];
  isHead: boolean;
  lane: number;
  color: number;
  through: LaneEdge[];
  into: LaneEdge[];
  out: LaneEdge[];
  links: { merged: boolean; branch: string | null }[];
}

export interface CommitSearchDto {
  rows: number[];
  total: number;
}

export type FileSelectionDto = { kind: 'all' } | { kind: 'paths'; paths: string[] };
export type DiffSide = 'staged' | 'unstaged';
export type LineActionDto = 'stage' | 'unstage' | 'discard';
export interface LineRefDto {
  hunk: number;
  line: number;
}

// The file of a change or of a commit, as the diff commands name it.
export interface FileEntry {
  path: string;
  oldPath: string | null;
  untracked?: boolean;
}

export type StashAction = 'apply' | 'pop' | 'drop';
export type OperationKind = 'none' | 'merge' | 'rebase' | 'cherryPick' | 'revert';
export type ConflictSide = 'ours' | 'theirs';
export type ConflictChoice = 'ours' | 'theirs' | 'both';
export type RebaseAction = 'pick' | 'reword' | 'squash' | 'fixup' | 'drop';
export interface RebaseStepDto {
  commit: string;
  message?: string | null;
  action: RebaseAction;
}

export interface RebaseCandidateDto {
  id: string;
  shortId: string;
  subject: string;
  body: string;
  author: string;
  timestamp: number;
  pushed: boolean;
  isMerge: boolean;
}

// The commits from the chosen one up to HEAD, newest first, and the HEAD they were read at.
export interface RebaseCandidates {
  head: string;
  commits: RebaseCandidateDto[];
}

export type ConflictSegment =
  | { kind: 'text'; text: string }
  | {
      kind: 'conflict';
      ours: string;
      theirs: string;
      base: string | null;
      oursLabel: string;
      theirsLabel: string;
    };

// `segments` is null when the file cannot be compared block by block.
export interface ConflictDocument {
  segments: ConflictSegment[] | null;
  fingerprint: string;
  hasOurs: boolean;
  hasTheirs: boolean;
}

export interface CredentialsDto {
  username: string;
  password: string;
  save: boolean;
  // The server that asked for them ("protocol://host[:port]"): they go to it only.
  host?: string;
  // Pairs typed earlier in the same transfer for other servers, each with its host.
  others?: CredentialsDto[];
}

// What a refusal says of a pair given for its server: a credential helper of Git keeps it, Git
// has none for that server, or the command never stores credentials.
export type CredentialSaving = 'available' | 'noHelper' | 'never';

export type PushRequestDto =
  | { kind: 'current' }
  | { kind: 'forceWithLease' }
  | { kind: 'publish'; remote: string; branch: string }
  | { kind: 'tag'; remote: string; name: string }
  | { kind: 'deleteBranch'; remote: string; branch: string };

export type PullModeDto = 'default' | 'merge';

export type TransferStage =
  | 'counting'
  | 'compressing'
  | 'receiving'
  | 'resolving'
  | 'writing'
  | 'updating';

export interface RemoteProgress {
  operationId: string;
  stage: TransferStage;
  percent: number;
  // The remote being fetched, when a fetch goes through several.
  remote?: string;
}

// The three members that name one hosted repository in every hosting query.
export interface ForgeTarget {
  forge: Forge;
  workspace: string;
  slug: string;
}

export type Unlisten = () => void;

export type ChangeKind = 'added' | 'modified' | 'deleted' | 'renamed' | 'copied' | 'typeChanged';

// One changed file of the working tree.
export interface ChangeEntryDto {
  path: string;
  oldPath: string | null;
  status: ChangeKind;
  untracked: boolean;
  conflicted: boolean;
  additions: number | null;
  deletions: number | null;
}

export type DiffLineKind = 'context' | 'added' | 'removed' | 'note';

export interface DiffLineDto {
  kind: DiffLineKind;
  oldLine: number | null;
  newLine: number | null;
  content: string;
}

export interface DiffHunkDto {
  header: string;
  lines: DiffLineDto[];
}

export type FileDiffDto = { kind: 'text'; hunks: DiffHunkDto[] } | { kind: 'binary' } | { kind: 'tooLarge' };

export interface WorkingChangesDto {
  staged: ChangeEntryDto[];
  unstaged: ChangeEntryDto[];
  // Before the cut of each side at 2000 entries.
  totalStaged: number;
  totalUnstaged: number;
}

// `fingerprint` is empty when there is no diff text to guard.
export interface WorkingDiffDto {
  diff: FileDiffDto;
  fingerprint: string;
  linesSelectable: boolean;
}

// One changed file of a commit; the counts are null for a binary file.
export interface CommitFileDto {
  path: string;
  oldPath: string | null;
  status: ChangeKind;
  additions: number | null;
  deletions: number | null;
}

export interface CommitDetailsDto {
  id: string;
  shortId: string;
  parents: string[];
  author: Identity;
  authoredAt: number;
  committer: Identity;
  committedAt: number;
  subject: string;
  body: string;
  files: CommitFileDto[];
  totalFiles: number;
}

export interface BlameLineDto {
  commit: string | null;
  shortId: string | null;
  author: string;
  timestamp: number;
  summary: string;
  content: string;
}

export type BlameDto = { kind: 'lines'; lines: BlameLineDto[] } | { kind: 'binary' } | { kind: 'tooLarge' };

// The references of one repository, in the order the listing gives them.
export interface LocalBranchDto {
  name: string;
  target: string;
  shortTarget: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  isCurrent: boolean;
}

export interface RefTargetDto {
  name: string;
  target: string;
  shortTarget: string;
}

export interface RemoteGroupDto {
  remote: string;
  branches: RefTargetDto[];
}

export interface StashDto {
  index: number;
  id: string;
  message: string;
  timestamp: number;
}

export interface RepositoryRefs {
  local: LocalBranchDto[];
  remotes: RemoteGroupDto[];
  tags: RefTargetDto[];
  stashes: StashDto[];
}

export interface WorktreeEntry {
  path: string;
  shortId: string | null;
  branch: string | null;
  isCurrent: boolean;
  isMain: boolean;
  locked: boolean;
  missing: boolean;
}

export type SubmoduleState = 'notInitialized' | 'upToDate' | 'modified' | 'conflict';

export interface SubmoduleEntry {
  path: string;
  shortId: string | null;
  state: SubmoduleState;
}

export interface LfsStatus {
  installed: boolean;
  patterns: string[];
}
