import { createSubscriber } from 'svelte/reactivity';

const MINUTE_MS = 60_000;

// The moment relative dates are read from: read inside a template or a derived value, it is
// read again every minute while anything on screen reads it, so "À l’instant" does not stay on
// a tab left open. Nothing ticks once nothing reads it.
class MinuteClock {
  readonly #subscribe = createSubscriber((update) => {
    const timer = setInterval(update, MINUTE_MS);
    return () => clearInterval(timer);
  });

  get now(): Date {
    this.#subscribe();
    return new Date();
  }
}

export const minuteClock = new MinuteClock();
