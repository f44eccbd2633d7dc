import type { ForgeLink } from '../gateways/types';
import { RequestCounter } from '../state/coalescingRunner';
import { isRunning } from './builds';
import { Poller } from './poller';
import { FOLLOW_UP, listTarget, readFollowUp, readSharedList, type ListContext } from './sharedList';
import type { Pipeline } from './types';

export const RUNS_RUNNING = 30_000;
export const RUNS_IDLE = 120_000;
// The recent runs of one linked repository, and the followed detail of the selected one.
export class PipelineList {
  pipelines = $state.raw<Pipeline[]>([]);
  loaded = $state(false);
  failure = $state<string | null>(null);
  selectedId = $state<string | null>(null);
  detail = $state.raw<Pipeline | null>(null);
  detailFailure = $state<string | null>(null);

  readonly #context: ListContext<Pipeline>;
  readonly #list: Poller;
  readonly #detail: Poller;
  readonly #requests = new RequestCounter();
  #disposed = false;
  readonly #target = listTarget(this, () => this.#disposed, (runs: Pipeline[]) => this.#take(runs));

  constructor(context: ListContext<Pipeline>) {
    this.#context = context;
    this.#list = new Poller(
      () => this.#readList(),
      () => context.backoff.delay(this.pipelines.some((run) => isRunning(run.state)) ? RUNS_RUNNING : RUNS_IDLE),
    );
    this.#detail = new Poller(
      () => this.#readDetail(),
      () => (this.detail && isRunning(this.detail.state) ? context.backoff.delay(FOLLOW_UP) : null),
    );
  }

  get link(): ForgeLink {
    return this.#context.link;
  }

  get selected(): Pipeline | null {
    return this.pipelines.find((run) => run.id === this.selectedId) ?? null;
  }

  start(): void {
    this.#list.start();
  }

  pause(): void {
    this.#list.pause();
    this.#detail.pause();
  }

  resume(): void {
    this.#list.resume();
    this.#detail.resume();
  }

  dispose(): void {
    this.#disposed = true;
    this.#list.stop();
    this.#detail.stop();
  }

  select(id: string | null): void {
    this.#detail.stop();
    this.#requests.next();
    this.selectedId = id;
    this.detail = null;
    this.detailFailure = null;
    if (id !== null) this.#detail.start();
  }

  async #readList(): Promise<void> {
    const { gateway, link } = this.#context;
    await readSharedList(this.#context, () => gateway.recentPipelines(link), this.#target);
  }

  #take(runs: Pipeline[]): void {
    const detail = this.detail;
    this.pipelines = detail ? runs.map((run) => (run.id === detail.id ? { ...run, state: detail.state } : run)) : runs;
  }

  async #readDetail(): Promise<void> {
    const id = this.selectedId;
    if (id === null) return;
    const { gateway, link } = this.#context;
    const request = this.#requests.next();
    await readFollowUp(
      this.#context,
      () => gateway.pipelineDetail(link, id),
      () => !this.#disposed && this.#requests.isLatest(request),
      (detail) => {
        this.detail = detail;
        this.detailFailure = null;
        this.pipelines = this.pipelines.map((run) =>
          run.id === detail.id ? { ...run, state: detail.state, durationSeconds: detail.durationSeconds } : run,
        );
      },
      (text) => (this.detailFailure = text),
    );
  }
}
