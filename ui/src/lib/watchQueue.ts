// Watch requests reach the back end one at a time and in the order asked, so that the watch
// in force is always the one for the repository on screen.
export class WatchQueue {
  #last: Promise<unknown> = Promise.resolve();
  #watch: (path: string | null) => Promise<unknown>;

  constructor(watch: (path: string | null) => Promise<unknown>) {
    this.#watch = watch;
  }

  request(path: string | null): Promise<unknown> {
    this.#last = this.#last.then(() => this.#watch(path)).catch(() => {});
    return this.#last;
  }
}
