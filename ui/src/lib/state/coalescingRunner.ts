// Runs one asynchronous task with coalescing: any number of `run` calls while the task runs
// cause exactly one more run, and every caller waits for the same loop.
export class CoalescingRunner {
  #task: () => Promise<void>;
  #wanted = false;
  #stopped = false;
  #loop: Promise<void> | null = null;

  constructor(task: () => Promise<void>) {
    this.#task = task;
  }

  get running(): boolean {
    return this.#loop !== null;
  }

  run(): Promise<void> {
    if (this.#stopped) return this.#loop ?? Promise.resolve();
    this.#wanted = true;
    if (this.#loop === null) {
      this.#loop = this.#drain().finally(() => {
        this.#loop = null;
      });
    }
    return this.#loop;
  }

  stop(): void {
    this.#stopped = true;
    this.#wanted = false;
  }

  async #drain(): Promise<void> {
    while (this.#wanted && !this.#stopped) {
      this.#wanted = false;
      try {
        await this.#task();
      } catch {
        // A failed run is the task's own business; the loop goes on if more was asked.
      }
    }
  }
}

// Gives each request the next value and tells whether an answer is still the latest one;
// `invalidate` (on dispose, or when the subject changes) drops everything in flight.
export class RequestCounter {
  #value = 0;

  next(): number {
    this.#value += 1;
    return this.#value;
  }

  isLatest(value: number): boolean {
    return value === this.#value;
  }

  invalidate(): void {
    this.#value += 1;
  }
}
