// Listings and a scripted bridge for the tests of the references and their sections.
import { fakeIpc } from '../gateways/fakeIpc';
import type { LocalBranchDto, RefTargetDto, RepositoryRefs, StashDto, WorktreeEntry } from '../gateways/types';

export const id = (n: number): string => n.toString(16).padStart(40, '0');

export function local(name: string, extra: Partial<LocalBranchDto> = {}): LocalBranchDto {
  const target = id(name.length + 1);
  return { name, target, shortTarget: target.slice(0, 7), upstream: null, ahead: 0, behind: 0, isCurrent: false, ...extra };
}

export function target(name: string, n = 7): RefTargetDto {
  return { name, target: id(n), shortTarget: id(n).slice(0, 7) };
}

export function stash(index: number, message: string): StashDto {
  return { index, id: id(100 + index), message, timestamp: 1_700_000_000 };
}

export function refs(parts: Partial<RepositoryRefs> = {}): RepositoryRefs {
  return { local: [], remotes: [], tags: [], stashes: [], ...parts };
}

export function worktree(path: string, extra: Partial<WorktreeEntry> = {}): WorktreeEntry {
  return { path, shortId: '1a2b3c4', branch: null, isCurrent: false, isMain: false, locked: false, missing: false, ...extra };
}

export const failure = (code: string, message = '') => ({ code, message });

// Answers each command from a queue of answers or a function; a thrown value becomes the
// command's rejection. Confirmations answer from `confirms`, in order.
export function scriptedIpc(
  answers: Record<string, unknown[] | ((args: Record<string, unknown>) => unknown)>,
  confirms: boolean[] = [],
) {
  const queues = new Map(Object.entries(answers));
  const table: Record<string, (args: Record<string, unknown>) => unknown> = {
    confirm_action: () => confirms.shift() ?? false,
  };
  for (const [name, answer] of queues) {
    table[name] =
      typeof answer === 'function'
        ? answer
        : () => {
            const next = answer.length > 1 ? answer.shift() : answer[0];
            if (next instanceof Error || (typeof next === 'object' && next !== null && 'code' in next)) throw next;
            return next ?? null;
          };
  }
  const fake = fakeIpc(table);
  const sent = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);
  const names = () => fake.calls.map((call) => call.name);
  return { ...fake, sent, names };
}
