// A list cache shared by the pollers: an entry is served while it is younger than the lifetime.
export class TimedCache<T> {
  readonly #entries = new Map<string, { value: T; stored: number }>();
  readonly #lifetime: number;
  readonly #now: () => number;

  constructor(lifetimeMs: number, now: () => number = Date.now) {
    this.#lifetime = lifetimeMs;
    this.#now = now;
  }

  get(key: string): T | undefined {
    const entry = this.#entries.get(key);
    if (!entry) return undefined;
    if (this.#now() - entry.stored < this.#lifetime) return entry.value;
    this.#entries.delete(key);
    return undefined;
  }

  set(key: string, value: T): void {
    this.#entries.set(key, { value, stored: this.#now() });
  }

  clear(): void {
    this.#entries.clear();
  }
}
