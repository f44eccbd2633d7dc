// A repeating asynchronous task. The delay rule is asked after each run; null ends the
// repetition until the next start. A run never overlaps another run of the same generation,
// and a run that outlives a stop schedules nothing.
export class Poller {
  active = false;
  paused = false;
  generation = 0;
  running: number | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly task: () => Promise<void>,
    private readonly delay: () => number | null,
  ) {}

  start(now = true): void {
    this.active = true;
    if (now) void this.runNow();
    else this.#schedule();
  }

  stop(): void {
    this.active = false;
    this.generation += 1;
    this.#clear();
  }

  pause(): void {
    this.paused = true;
    this.#clear();
  }

  resume(): void {
    if (!this.paused) return;
    this.paused = false;
    void this.runNow();
  }

  async runNow(): Promise<void> {
    this.#clear();
    if (!this.active || this.paused) return;
    const generation = this.generation;
    if (this.running === generation) return;
    this.running = generation;
    try {
      await this.task();
    } catch {
      // The task reports its own failures; the polling goes on.
    } finally {
      if (this.running === generation) this.running = null;
    }
    if (this.generation === generation) this.#schedule();
  }

  #schedule(): void {
    this.#clear();
    if (!this.active || this.paused) return;
    const wait = this.delay();
    if (wait !== null) this.#timer = setTimeout(() => void this.runNow(), wait);
  }

  #clear(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
