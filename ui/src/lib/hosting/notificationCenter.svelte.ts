import type { HostingGateway } from '../gateways/hosting';
import type { Forge, ForgeLink, NotificationSettingsDto } from '../gateways/types';
import { DEFAULT_NOTIFICATIONS } from '../stores/workspace.svelte';
import type { Backoff } from './backoff';
import { BuildWatcher, pullRequestKey, type Notice, type WatchTarget } from './buildWatcher';
import type { TimedCache } from './timedCache';
import type { Pipeline, PullRequest } from './types';

export const NOTICES_KEY = 'tarnbeck.notifications';
const NOTICES_KEPT = 30;

export interface WatchContext {
  settings: NotificationSettingsDto;
  me: Partial<Record<Forge, string | null>>;
  connected: Partial<Record<Forge, boolean>>;
  targets: WatchTarget[];
}

export interface FocusRequest {
  path: string;
  kind: Notice['kind'];
  target: string;
}

export interface NotificationCenterServices {
  send(title: string, body: string): Promise<boolean>;
  gateway: Pick<HostingGateway, 'pullRequests' | 'recentPipelines' | 'pullRequestStatuses' | 'pipelineDetail'>;
  repositoryRefs(path: string): Promise<unknown>;
  backoffs: Record<Forge, Backoff>;
  pullRequestCache: TimedCache<PullRequest[]>;
  pipelineCache: TimedCache<Pipeline[]>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  now?: () => number;
}

const FIELDS: [keyof Notice, string][] = [
  ['id', 'string'],
  ['kind', 'string'],
  ['state', 'string'],
  ['title', 'string'],
  ['detail', 'string'],
  ['path', 'string'],
  ['target', 'string'],
  ['url', 'string'],
  ['at', 'number'],
  ['read', 'boolean'],
];

function isNotice(value: unknown): value is Notice {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  if (!FIELDS.every(([field, type]) => typeof entry[field] === type)) return false;
  return (
    (entry.kind === 'pipeline' || entry.kind === 'pullRequest') &&
    (entry.state === 'successful' || entry.state === 'failed' || entry.state === 'stopped')
  );
}

export function readNotices(text: string | null): Notice[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    // Rebuilt field by field so a stored entry carries nothing more than a notice.
    return value
      .filter(isNotice)
      .slice(0, NOTICES_KEPT)
      .map((entry) => Object.fromEntries(FIELDS.map(([field]) => [field, entry[field]])) as unknown as Notice);
  } catch {
    return [];
  }
}

function trackingBranches(refs: unknown): Set<string> {
  const local = (refs as { local?: unknown } | null)?.local;
  if (!Array.isArray(local)) return new Set();
  return new Set(
    local.flatMap((branch: { name?: unknown; upstream?: unknown }) =>
      typeof branch?.name === 'string' && typeof branch.upstream === 'string' ? [branch.name] : [],
    ),
  );
}

// The notices of finished builds, the pull requests watched by the bell, and the watcher.
export class NotificationCenter {
  notices = $state.raw<Notice[]>([]);
  watched = $state.raw<Map<string, WatchTarget>>(new Map());
  focus = $state.raw<FocusRequest | null>(null);
  refused = $state(false);

  readonly #services: NotificationCenterServices;
  readonly #watcher: BuildWatcher;
  #context: WatchContext = { settings: DEFAULT_NOTIFICATIONS, me: {}, connected: {}, targets: [] };

  constructor(services: NotificationCenterServices) {
    this.#services = services;
    this.notices = readNotices(this.#storage?.getItem(NOTICES_KEY) ?? null);
    this.#watcher = new BuildWatcher(services, {
      notify: (notice) => void this.#receive(notice),
      watchedFinished: (key) => {
        const next = new Map(this.watched);
        next.delete(key);
        this.watched = next;
        this.#apply();
      },
      myBranches: async (path) => {
        try {
          return trackingBranches(await services.repositoryRefs(path));
        } catch {
          return new Set();
        }
      },
    });
  }

  get #storage(): Pick<Storage, 'getItem' | 'setItem'> | null {
    if (this.#services.storage !== undefined) return this.#services.storage;
    return typeof localStorage === 'undefined' ? null : localStorage;
  }

  get unread(): number {
    return this.notices.filter((notice) => !notice.read).length;
  }

  get watchedPaths(): string[] {
    return this.#watcher.paths;
  }

  isWatched(link: ForgeLink, number: number): boolean {
    return this.watched.has(pullRequestKey(link, number));
  }

  toggleWatch(target: WatchTarget, number: number): void {
    const key = pullRequestKey(target.link, number);
    const next = new Map(this.watched);
    if (next.has(key)) next.delete(key);
    else next.set(key, target);
    this.watched = next;
    this.#apply();
  }

  update(context: WatchContext): void {
    this.#context = context;
    this.#apply();
  }

  markAllRead(): void {
    if (this.unread === 0) return;
    this.#store(this.notices.map((notice) => ({ ...notice, read: true })));
  }

  open(notice: Notice): void {
    this.#store(this.notices.map((other) => (other.id === notice.id ? { ...other, read: true } : other)));
    this.focus = { path: notice.path, kind: notice.kind, target: notice.target };
  }

  async sendTest(): Promise<void> {
    await this.#show('Tarnbeck', 'Les notifications fonctionnent : vous serez prévenu à la fin des pipelines.');
  }

  stop(): void {
    this.#watcher.stop();
  }

  #apply(): void {
    const { settings, me, connected, targets } = this.#context;
    const reachable = (target: WatchTarget) => connected[target.link.forge] === true;
    const watchedTargets = [...this.watched.values()].filter(reachable);
    this.#watcher.update({
      settings,
      me,
      targets: [...targets.filter(reachable), ...watchedTargets],
      watched: [...this.watched].filter(([, target]) => reachable(target)).map(([key]) => key),
    });
  }

  async #receive(notice: Notice): Promise<void> {
    this.#store([notice, ...this.notices.filter((other) => other.id !== notice.id)]);
    await this.#show(notice.title, notice.detail);
  }

  async #show(title: string, body: string): Promise<void> {
    try {
      this.refused = !(await this.#services.send(title, body));
    } catch {
      this.refused = true;
    }
  }

  #store(notices: Notice[]): void {
    this.notices = notices.slice(0, NOTICES_KEPT);
    try {
      this.#storage?.setItem(NOTICES_KEY, JSON.stringify(this.notices));
    } catch {
      // A full or refused storage only costs the notices their next start.
    }
  }
}
