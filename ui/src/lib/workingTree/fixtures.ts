import { createWorkingTreeGateway } from '../gateways/workingTree';
import { fakeIpc } from '../gateways/fakeIpc';
import type { ChangeEntryDto, FileSelectionDto, WorkingChangesDto, WorkingDiffDto } from '../gateways/types';

// Records and a small in-memory working tree behind the real gateway, for the model and panel tests.
export function change(path: string, extra: Partial<ChangeEntryDto> = {}): ChangeEntryDto {
  return {
    path,
    oldPath: null,
    status: 'modified',
    untracked: false,
    conflicted: false,
    additions: 1,
    deletions: 0,
    ...extra,
  };
}

export function textDiffOf(path: string, fingerprint = `fp-${path}`): WorkingDiffDto {
  return {
    diff: {
      kind: 'text',
      hunks: [
        {
          header: '@@ -1,2 +1,2 @@',
          lines: [
            { kind: 'context', oldLine: 1, newLine: 1, content: 'début' },
            { kind: 'removed', oldLine: 2, newLine: null, content: `ancien ${path}` },
            { kind: 'added', oldLine: null, newLine: 2, content: `nouveau ${path}` },
          ],
        },
      ],
    },
    fingerprint,
    linesSelectable: true,
  };
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeTreeOptions {
  unstaged?: ChangeEntryDto[];
  staged?: ChangeEntryDto[];
  totals?: { unstaged?: number; staged?: number };
  confirm?: boolean;
  lastMessage?: string | null;
  // Replaces the answer of one command, for failures and answers held back.
  answers?: Record<string, Handler>;
}

// stage_files and unstage_files move entries between the sides, discard_files drops them,
// create_commit empties the staged side.
export function fakeTree(options: FakeTreeOptions = {}) {
  const tree = {
    unstaged: [...(options.unstaged ?? [])],
    staged: [...(options.staged ?? [])],
    confirm: options.confirm ?? true,
    lastMessage: options.lastMessage === undefined ? 'Dernier message\n\nSon détail' : options.lastMessage,
    diffs: new Map<string, WorkingDiffDto>(),
  };
  const picked = (files: FileSelectionDto, list: ChangeEntryDto[]) =>
    files.kind === 'all' ? [...list] : list.filter((entry) => files.paths.includes(entry.path));
  const move = (from: 'unstaged' | 'staged', files: FileSelectionDto) => {
    const to = from === 'unstaged' ? 'staged' : 'unstaged';
    for (const entry of picked(files, tree[from])) {
      tree[from] = tree[from].filter((e) => e !== entry);
      if (!tree[to].some((e) => e.path === entry.path)) tree[to].push({ ...entry, untracked: false, conflicted: false });
    }
    return null;
  };
  const read = (): WorkingChangesDto => ({
    staged: tree.staged,
    unstaged: tree.unstaged,
    totalStaged: options.totals?.staged ?? tree.staged.length,
    totalUnstaged: options.totals?.unstaged ?? tree.unstaged.length,
  });
  const handlers: Record<string, Handler> = {
    working_changes: () => structuredClone(read()),
    working_diff: (args) => tree.diffs.get(`${args.side}\0${args.file}`) ?? textDiffOf(String(args.file)),
    stage_files: (args) => move('unstaged', args.files as FileSelectionDto),
    unstage_files: (args) => move('staged', args.files as FileSelectionDto),
    discard_files: (args) => {
      const gone = [...(args.tracked as string[]), ...(args.untracked as string[])];
      tree.unstaged = tree.unstaged.filter((entry) => !gone.includes(entry.path));
      return null;
    },
    apply_lines: () => null,
    confirm_action: () => tree.confirm,
    create_commit: () => {
      tree.staged = [];
      return null;
    },
    last_commit_message: () => tree.lastMessage,
    ...options.answers,
  };
  const bridge = fakeIpc(handlers);
  const calls = (name: string) => bridge.calls.filter((call) => call.name === name).map((call) => call.args);
  return { tree, handlers, gateway: createWorkingTreeGateway(bridge.ipc), calls, bridge };
}

// An answer that waits until the test lets it go.
export function held<T>() {
  let release!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    release = resolve;
    fail = reject;
  });
  return { promise, release, fail };
}
