// Coalesces requests into one run per animation frame: a newer request replaces the pending
// one, so bursts of changes (scrolling, pages arriving) cost one drawing.
export class FrameScheduler {
  #pending: number | null = null;

  constructor(
    private readonly run: () => void,
    private readonly schedule: (callback: FrameRequestCallback) => number = (cb) =>
      requestAnimationFrame(cb),
    private readonly cancel: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
  ) {}

  request(): void {
    if (this.#pending !== null) this.cancel(this.#pending);
    this.#pending = this.schedule(() => {
      this.#pending = null;
      this.run();
    });
  }

  dispose(): void {
    if (this.#pending !== null) this.cancel(this.#pending);
    this.#pending = null;
  }
}
