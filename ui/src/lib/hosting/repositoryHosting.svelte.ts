import type { ForgeLink } from '../gateways/types';
import { linkIdentity } from './builds';
import type { HostingStore } from './hostingStore.svelte';
import { PipelineList } from './pipelineList.svelte';
import { PullRequestList } from './pullRequestList.svelte';

// The two hosting lists of the open repository: present only for a link whose service is
// connected, rebuilt when the link changes, paused while the window is hidden.
export class RepositoryHosting {
  pulls = $state.raw<PullRequestList | null>(null);
  runs = $state.raw<PipelineList | null>(null);
  #identity: string | null = null;

  constructor(private readonly store: HostingStore) {}

  sync(link: ForgeLink | null, hidden: boolean): void {
    const identity = link && this.store.connectedTo(link.forge) ? linkIdentity(link) : null;
    if (identity !== this.#identity) {
      this.dispose();
      this.#identity = identity;
      if (link && identity) {
        const context = { gateway: this.store.gateway, link, backoff: this.store.backoffs[link.forge] };
        this.pulls = new PullRequestList({ ...context, cache: this.store.pullRequestCache });
        this.runs = new PipelineList({ ...context, cache: this.store.pipelineCache });
        if (hidden) {
          this.pulls.pause();
          this.runs.pause();
        }
        this.pulls.start();
        this.runs.start();
        return;
      }
    }
    if (hidden) {
      this.pulls?.pause();
      this.runs?.pause();
    } else {
      this.pulls?.resume();
      this.runs?.resume();
    }
  }

  dispose(): void {
    this.pulls?.dispose();
    this.runs?.dispose();
    this.pulls = null;
    this.runs = null;
    this.#identity = null;
  }
}
