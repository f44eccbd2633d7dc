import type { ForgeLink } from '../gateways/types';
import { RequestCounter } from '../state/coalescingRunner';
import { belongsToRun, isRunning, linkKey, overallState, runNumberInUrl } from './builds';
import { Poller } from './poller';
import { FOLLOW_UP, listTarget, readFollowUp, readSharedList, type ListContext } from './sharedList';
import type { PullRequest, PullRequestBuilds } from './types';

export const PULLS_RUNNING = 60_000;
export const PULLS_IDLE = 120_000;

// The open pull requests of one linked repository, and the followed builds of the selected one.
export class PullRequestList {
  pulls = $state.raw<PullRequest[]>([]);
  loaded = $state(false);
  failure = $state<string | null>(null);
  selectedId = $state<number | null>(null);
  builds = $state.raw<PullRequestBuilds | null>(null);
  buildsFailure = $state<string | null>(null);

  readonly #context: ListContext<PullRequest>;
  readonly #list: Poller;
  readonly #builds: Poller;
  readonly #requests = new RequestCounter();
  #disposed = false;
  readonly #target = listTarget(this, () => this.#disposed, (pulls: PullRequest[]) => this.#take(pulls));

  constructor(context: ListContext<PullRequest>) {
    this.#context = context;
    this.#list = new Poller(
      () => this.#readList(),
      () => context.backoff.delay(this.pulls.some((pull) => isRunning(pull.build)) ? PULLS_RUNNING : PULLS_IDLE),
    );
    this.#builds = new Poller(
      () => this.#readBuilds(),
      () => {
        const builds = this.builds;
        const running = builds && (isRunning(builds.overall) || isRunning(builds.pipeline?.state));
        return running ? context.backoff.delay(FOLLOW_UP) : null;
      },
    );
  }

  get link(): ForgeLink {
    return this.#context.link;
  }

  get selected(): PullRequest | null {
    return this.pulls.find((pull) => pull.id === this.selectedId) ?? null;
  }

  start(): void {
    this.#list.start();
  }

  pause(): void {
    this.#list.pause();
    this.#builds.pause();
  }

  resume(): void {
    this.#list.resume();
    this.#builds.resume();
  }

  dispose(): void {
    this.#disposed = true;
    this.#list.stop();
    this.#builds.stop();
  }

  select(id: number | null): void {
    this.#builds.stop();
    this.#requests.next();
    this.selectedId = id;
    this.builds = null;
    this.buildsFailure = null;
    if (id !== null) this.#builds.start();
  }

  created(pull: PullRequest): void {
    this.pulls = [pull, ...this.pulls.filter((other) => other.id !== pull.id)];
    this.#context.cache.set(linkKey(this.#context.link), this.pulls);
    this.loaded = true;
  }

  async #readList(): Promise<void> {
    const { gateway, link } = this.#context;
    await readSharedList(this.#context, () => gateway.pullRequests(link), this.#target);
  }

  #take(pulls: PullRequest[]): void {
    const overall = this.builds?.overall ?? null;
    const selectedId = this.selectedId;
    this.pulls =
      overall === null ? pulls : pulls.map((pull) => (pull.id === selectedId ? { ...pull, build: overall } : pull));
    if (selectedId !== null && !pulls.some((pull) => pull.id === selectedId)) this.select(null);
  }

  async #readBuilds(): Promise<void> {
    const pull = this.selected;
    if (pull === null) return;
    const request = this.#requests.next();
    await readFollowUp(
      this.#context,
      () => this.#followUp(pull),
      () => !this.#disposed && this.#requests.isLatest(request),
      (builds) => {
        this.builds = builds;
        this.buildsFailure = null;
        const overall = builds.overall;
        if (overall !== null) {
          this.pulls = this.pulls.map((other) => (other.id === pull.id ? { ...other, build: overall } : other));
        }
      },
      (text) => (this.buildsFailure = text),
    );
  }
  // After the first full read, statuses and the run's steps are cheaper to re-read than the
  // whole set; the full read comes back whenever the statuses stop pointing at the known run.
  async #followUp(pull: PullRequest): Promise<PullRequestBuilds> {
    const { gateway, link } = this.#context;
    const full = () => gateway.pullRequestBuilds(link, pull.id, pull.sourceBranch);
    const previous = this.builds;
    if (previous === null) return full();
    const run = previous.pipeline;
    const [statuses, steps] = await Promise.all([
      gateway.pullRequestStatuses(link, pull.id),
      run ? gateway.pipelineSteps(link, run.id) : Promise.resolve(null),
    ]);
    const overall = overallState(statuses.map((status) => status.state));
    if (run === null) {
      if (statuses.some((status) => runNumberInUrl(status) !== null)) return full();
      return { statuses, pipeline: null, overall };
    }
    const own = statuses.find((status) => belongsToRun(status, run));
    if (!own || !steps || steps.length === 0) return full();
    return { statuses, pipeline: { ...run, state: own.state, steps }, overall };
  }
}
