// Pending answers by key, least recently used first. A promise is stored rather than its value,
// so two askers of one key share one call; a failure is dropped, never kept.
export class LruCache<T> {
  readonly #entries = new Map<string, Promise<T>>();

  constructor(readonly capacity: number) {}

  get size(): number {
    return this.#entries.size;
  }

  has(key: string): boolean {
    return this.#entries.has(key);
  }

  lookup(key: string, load: () => Promise<T>): Promise<T> {
    const held = this.#entries.get(key);
    if (held !== undefined) {
      this.#entries.delete(key);
      this.#entries.set(key, held);
      return held;
    }
    // A loader that throws at once fails like one whose promise rejects.
    const pending = new Promise<T>((resolve) => resolve(load()));
    this.#entries.set(key, pending);
    // Only the same promise is removed: a later call for the key may already have replaced it.
    pending.catch(() => {
      if (this.#entries.get(key) === pending) this.#entries.delete(key);
    });
    while (this.#entries.size > this.capacity) {
      this.#entries.delete(this.#entries.keys().next().value as string);
    }
    return pending;
  }
}
