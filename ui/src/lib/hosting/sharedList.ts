import { commandErrorText } from '../errors';
import type { HostingGateway } from '../gateways/hosting';
import type { ForgeLink } from '../gateways/types';
import type { Backoff } from './backoff';
import { isRateLimited, linkKey } from './builds';
import type { TimedCache } from './timedCache';

export const FOLLOW_UP = 15_000;

export interface ListContext<T> {
  gateway: HostingGateway;
  link: ForgeLink;
  cache: TimedCache<T[]>;
  backoff: Backoff;
}

export interface ListTarget<T> {
  loaded: boolean;
  failure: string | null;
  readonly disposed: boolean;
  take(list: T[]): void;
}

// The list's own fields, seen by the shared read; `disposed` and `take` stay private to it.
export function listTarget<T>(
  list: { loaded: boolean; failure: string | null },
  disposed: () => boolean,
  take: (items: T[]) => void,
): ListTarget<T> {
  return {
    get loaded() {
      return list.loaded;
    },
    set loaded(value) {
      list.loaded = value;
    },
    get failure() {
      return list.failure;
    },
    set failure(value) {
      list.failure = value;
    },
    get disposed() {
      return disposed();
    },
    take,
  };
}

// One read of a polled list: a fresh shared copy spares the request (and is taken only by a
// list that has nothing yet); a failure keeps the rows already shown.
export async function readSharedList<T>(
  context: ListContext<T>,
  request: () => Promise<T[]>,
  target: ListTarget<T>,
): Promise<void> {
  const key = linkKey(context.link);
  const cached = context.cache.get(key);
  if (cached) {
    if (!target.loaded) target.take(cached);
    target.loaded = true;
    return;
  }
  try {
    const list = await request();
    context.backoff.succeeded();
    context.cache.set(key, list);
    if (!target.disposed) {
      target.take(list);
      target.failure = null;
    }
  } catch (error) {
    if (isRateLimited(error)) context.backoff.refused();
    if (!target.disposed) target.failure = commandErrorText(error);
  }
  if (!target.disposed) target.loaded = true;
}

// The follow-up of a selected item: superseded answers are dropped, and a rate limit slows
// every poll of the service.
export async function readFollowUp<T>(
  context: ListContext<unknown>,
  request: () => Promise<T>,
  current: () => boolean,
  apply: (value: T) => void,
  fail: (text: string) => void,
): Promise<void> {
  try {
    const value = await request();
    context.backoff.succeeded();
    if (current()) apply(value);
  } catch (error) {
    if (isRateLimited(error)) context.backoff.refused();
    if (current()) fail(commandErrorText(error));
  }
}
