// Watches the builds of the user's repositories for the notifier, whether the window shows or not.
import type { NotificationSettingsDto } from '../gateways/types';
import type { HostingGateway } from '../gateways/hosting';
import type { Forge, ForgeLink } from '../gateways/types';
import type { Backoff } from './backoff';
import { isFinished, isRateLimited, isRunning, linkKey } from './builds';
import { Poller } from './poller';
import { forgeTerms, formatDuration, requestLabel, runTitle } from './terms';
import type { TimedCache } from './timedCache';
import type { CommitStatus, Pipeline, PipelineState, PullRequest } from './types';

export type FinishedState = 'successful' | 'failed' | 'stopped';

export interface Notice {
  id: string;
  kind: 'pipeline' | 'pullRequest';
  state: FinishedState;
  title: string;
  detail: string;
  path: string;
  target: string;
  url: string;
  at: number;
  read: boolean;
}

export interface WatchTarget {
  path: string;
  name: string;
  link: ForgeLink;
}

export interface WatchPlan {
  settings: NotificationSettingsDto;
  me: Partial<Record<Forge, string | null>>;
  targets: WatchTarget[];
  watched: string[];
}

export interface WatcherHooks {
  notify(notice: Notice): void;
  // A bell-watched pull request whose builds finished: it is watched once only.
  watchedFinished(key: string): void;
  myBranches(path: string): Promise<Set<string>>;
}

export interface WatcherServices {
  gateway: Pick<HostingGateway, 'pullRequests' | 'recentPipelines' | 'pullRequestStatuses' | 'pipelineDetail'>;
  backoffs: Record<Forge, Backoff>;
  pullRequestCache: TimedCache<PullRequest[]>;
  pipelineCache: TimedCache<Pipeline[]>;
  now?: () => number;
}

const BUSY_DELAY = 30_000;
const IDLE_DELAY = 120_000;
const PULLS_LIFETIME = 300_000;
const NOTIFIED_KEPT = 100;

export const pullRequestKey = (link: ForgeLink, number: number): string => `${linkKey(link)}#${number}`;

export const runsWatched = (s: NotificationSettingsDto): boolean => s.enabled && (s.allPipelines || s.myBranchPipelines);
export const pullsWatched = (s: NotificationSettingsDto): boolean =>
  s.enabled && (s.myPullRequests || s.reviewPullRequests);

export function notifies(s: NotificationSettingsDto, state: FinishedState): boolean {
  return state === 'successful' ? s.onSuccess : state === 'failed' ? s.onFailure : s.onStop;
}

const signature = (statuses: CommitStatus[]): string =>
  statuses
    .map((status) => `${status.key}:${status.state}:${status.updatedAt ?? ''}`)
    .sort()
    .join('|');

function finalState(statuses: CommitStatus[]): FinishedState | null {
  if (statuses.length === 0 || statuses.some((status) => isRunning(status.state))) return null;
  if (statuses.some((status) => status.state === 'failed')) return 'failed';
  if (statuses.some((status) => status.state === 'stopped')) return 'stopped';
  return 'successful';
}

const newness = (run: Pipeline): number => (/^[0-9]{1,15}$/u.test(run.id) ? Number(run.id) : run.buildNumber);

const RUN_RESULT: Record<FinishedState, string> = { successful: 'réussi', failed: 'en échec', stopped: 'arrêté' };
const PULL_RESULT: Record<FinishedState, string> = { successful: 'réussis', failed: 'en échec', stopped: 'arrêtés' };

export function runNotice(target: WatchTarget, run: Pipeline, state: FinishedState, at: number): Notice {
  let detail = [target.name, run.branch].filter(Boolean).join(' · ');
  if (run.durationSeconds !== null) {
    detail += `\n${state === 'successful' ? 'Terminé en' : 'Après'} ${formatDuration(run.durationSeconds)}`;
  }
  return {
    id: `${linkKey(target.link)}/pipeline/${run.id}`,
    kind: 'pipeline',
    state,
    title: `${runTitle(run)} ${RUN_RESULT[state]}`,
    detail,
    path: target.path,
    target: run.id,
    url: run.url,
    at,
    read: false,
  };
}

export function pullNotice(
  target: WatchTarget,
  pull: PullRequest,
  statuses: CommitStatus[],
  state: FinishedState,
  at: number,
): Notice {
  const forge = target.link.forge;
  const n = statuses.length;
  return {
    id: `${pullRequestKey(target.link, pull.id)}/${at}`,
    kind: 'pullRequest',
    state,
    title: `Builds de la ${forgeTerms[forge].request} ${requestLabel(forge, pull.id)} ${PULL_RESULT[state]}`,
    detail: `${target.name} · ${pull.title} · ${n === 1 ? '1 build' : `${n} builds`}`,
    path: target.path,
    target: String(pull.id),
    url: pull.url,
    at,
    read: false,
  };
}

// One watched repository: at most one check at a time, every 30 s while something of the
// user's builds, else every 2 min, slowed with every other poll of the service.
export class RepositoryWatch {
  target: WatchTarget;
  busy = false;
  #runs: Pipeline[] | null = null;
  #pulls: PullRequest[] | null = null;
  #pullsAt = 0;
  readonly #statuses = new Map<number, CommitStatus[]>();
  readonly #notified: string[] = [];
  readonly #poller: Poller;
  #again = false;

  constructor(
    target: WatchTarget,
    private readonly services: WatcherServices,
    private readonly hooks: WatcherHooks,
    private readonly plan: () => WatchPlan,
  ) {
    this.target = target;
    this.#poller = new Poller(
      () => this.check(),
      () => this.#backoff.delay(this.busy ? BUSY_DELAY : IDLE_DELAY),
    );
  }

  get #backoff(): Backoff {
    return this.services.backoffs[this.target.link.forge];
  }

  start(): void {
    this.#poller.start();
  }

  stop(): void {
    this.#poller.stop();
  }

  // A pull request newly watched during a check must still be looked at at once.
  checkNow(): void {
    if (this.#poller.running !== null) this.#again = true;
    else void this.#poller.runNow();
  }

  async check(): Promise<void> {
    try {
      await this.#check();
    } finally {
      if (this.#again) {
        this.#again = false;
        setTimeout(() => void this.#poller.runNow(), 0);
      }
    }
  }

  async #check(): Promise<void> {
    // Only an answer from the service may end a back-off another poll set.
    const answered = { any: false };
    try {
      const followed = await this.#checkPulls(answered);
      const runsBusy = await this.#checkRuns(followed, answered);
      this.busy =
        runsBusy || [...followed].some((id) => this.#statuses.get(id)?.some((s) => isRunning(s.state)) ?? false);
      if (answered.any) this.#backoff.succeeded();
    } catch (error) {
      if (isRateLimited(error)) this.#backoff.refused();
    }
  }

  #now(): number {
    return (this.services.now ?? Date.now)();
  }

  async #checkPulls(answered: { any: boolean }): Promise<Set<number>> {
    const { settings, me, watched } = this.plan();
    const { link } = this.target;
    const prefix = `${linkKey(link)}#`;
    const bell = new Set(watched.filter((key) => key.startsWith(prefix)).map((key) => Number(key.slice(prefix.length))));
    const bySettings = pullsWatched(settings);
    if (!bySettings && bell.size === 0) {
      this.#pulls = null;
      this.#statuses.clear();
      return new Set();
    }
    const now = this.#now();
    const known = this.#pulls;
    if (known === null || now - this.#pullsAt >= PULLS_LIFETIME || [...bell].some((id) => !known.some((p) => p.id === id))) {
      const key = linkKey(link);
      let pulls = this.services.pullRequestCache.get(key);
      if (!pulls) {
        pulls = await this.services.gateway.pullRequests(link);
        answered.any = true;
        this.services.pullRequestCache.set(key, pulls);
      }
      this.#pulls = pulls;
      this.#pullsAt = now;
    }
    const account = me[link.forge] ?? null;
    const follows = (pull: PullRequest) =>
      bell.has(pull.id) ||
      (bySettings &&
        account !== null &&
        ((settings.myPullRequests && pull.author === account) ||
          (settings.reviewPullRequests && pull.reviewers.some((reviewer) => reviewer.name === account))));
    const followed = (this.#pulls ?? []).filter(follows);
    const ids = new Set(followed.map((pull) => pull.id));
    for (const id of [...this.#statuses.keys()]) if (!ids.has(id)) this.#statuses.delete(id);

    for (const pull of followed) {
      let statuses: CommitStatus[];
      try {
        statuses = await this.services.gateway.pullRequestStatuses(link, pull.id);
        answered.any = true;
      } catch (error) {
        if (isRateLimited(error)) throw error;
        continue;
      }
      const before = this.#statuses.get(pull.id);
      this.#statuses.set(pull.id, statuses);
      if (before === undefined || signature(before) === signature(statuses)) continue;
      const state = finalState(statuses);
      if (state === null) continue;
      if (bell.has(pull.id)) {
        this.hooks.watchedFinished(pullRequestKey(link, pull.id));
        this.hooks.notify(pullNotice(this.target, pull, statuses, state, this.#now()));
      } else if (notifies(settings, state)) {
        this.hooks.notify(pullNotice(this.target, pull, statuses, state, this.#now()));
      }
    }
    return ids;
  }

  // Some services list runs without their duration (GitLab's pipeline list has none): the run's
  // own answer has it. Without that answer the notice goes without a duration.
  async #timed(run: Pipeline): Promise<Pipeline> {
    if (run.durationSeconds !== null) return run;
    try {
      const detail = await this.services.gateway.pipelineDetail(this.target.link, run.id);
      return detail.id === run.id ? { ...run, durationSeconds: detail.durationSeconds } : run;
    } catch {
      return run;
    }
  }

  async #checkRuns(followed: Set<number>, answered: { any: boolean }): Promise<boolean> {
    const { settings } = this.plan();
    if (!runsWatched(settings)) {
      this.#runs = null;
      return false;
    }
    const { link, path } = this.target;
    const key = linkKey(link);
    let runs = this.services.pipelineCache.get(key);
    if (!runs) {
      runs = await this.services.gateway.recentPipelines(link);
      answered.any = true;
      this.services.pipelineCache.set(key, runs);
    }
    const previous = this.#runs;
    this.#runs = runs;

    let mine: Set<string> | null = null;
    const concerns = async (run: Pipeline) => {
      if (settings.allPipelines) return true;
      if (run.branch === null) return false;
      mine ??= await this.hooks.myBranches(path);
      return mine.has(run.branch);
    };

    if (previous !== null) {
      const newest = previous.reduce((most, run) => Math.max(most, newness(run)), -1);
      for (const run of runs) {
        if (!isFinished(run.state)) continue;
        const before = previous.find((other) => other.id === run.id);
        const newlyFinished = before ? !isFinished(before.state) : newness(run) > newest;
        if (!newlyFinished) continue;
        if ((run.pullRequest !== null && followed.has(run.pullRequest)) || this.#notified.includes(run.id)) continue;
        const state = run.state as FinishedState;
        if (notifies(settings, state) && (await concerns(run))) {
          this.#notified.push(run.id);
          if (this.#notified.length > NOTIFIED_KEPT) this.#notified.shift();
          this.hooks.notify(runNotice(this.target, await this.#timed(run), state, this.#now()));
        }
      }
    }
    for (const run of runs) if (isRunning(run.state) && (await concerns(run))) return true;
    return false;
  }
}

export class BuildWatcher {
  readonly #watches = new Map<string, RepositoryWatch>();
  #plan: WatchPlan | null = null;

  constructor(
    private readonly services: WatcherServices,
    private readonly hooks: WatcherHooks,
  ) {}

  get paths(): string[] {
    return [...this.#watches.keys()];
  }

  update(plan: WatchPlan): void {
    const before = new Set(this.#plan?.watched ?? []);
    this.#plan = plan;
    const active = runsWatched(plan.settings) || pullsWatched(plan.settings) || plan.watched.length > 0;
    const targets = new Map<string, WatchTarget>();
    if (active) for (const target of plan.targets) targets.set(target.path, target);

    for (const [path, watch] of this.#watches) {
      if (targets.has(path)) continue;
      watch.stop();
      this.#watches.delete(path);
    }
    const added = plan.watched.filter((key) => !before.has(key));
    for (const [path, target] of targets) {
      const existing = this.#watches.get(path);
      if (existing) {
        existing.target = target;
        const prefix = `${linkKey(target.link)}#`;
        if (added.some((key) => key.startsWith(prefix))) existing.checkNow();
        continue;
      }
      const watch = new RepositoryWatch(target, this.services, this.hooks, () => this.#plan!);
      this.#watches.set(path, watch);
      watch.start();
    }
  }

  stop(): void {
    for (const watch of this.#watches.values()) watch.stop();
    this.#watches.clear();
  }
}
