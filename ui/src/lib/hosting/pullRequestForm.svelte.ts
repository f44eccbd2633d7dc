// The model of one open pull-request dialog: the chosen branches, what the source brings, the
// proposed title and description, the reviewers, and the submission that pushes the branch
// first when the service lacks it.

import { commandErrorText } from '../errors';
import type { HostingGateway } from '../gateways/hosting';
import type { ForgeLink } from '../gateways/types';
import { issueKeysIn } from './issueKeys';
import {
  branchProblem,
  defaultDestination,
  proposeDescription,
  proposeTitle,
  pullRequestFailureText,
  pushFailureText,
  pushState,
  TITLE_LIMIT,
  type BranchComparison,
  type LocalBranch,
  type PushState,
} from './pullRequestProposals';
import type { HostingStore } from './hostingStore.svelte';
import type { JiraIssue, Member, PullRequest } from './types';

type Link = Pick<ForgeLink, 'forge' | 'remote' | 'workspace' | 'slug'>;

export interface PullRequestFormOptions {
  atlassian: Pick<HostingGateway, 'createPullRequest' | 'defaultReviewers' | 'workspaceMembers'>;
  history: { compareBranches: (path: string, source: string, target: string) => Promise<BranchComparison> };
  issues: Pick<HostingStore, 'linking' | 'projects' | 'issue'>;
  path: string;
  link: Link;
  branches: () => LocalBranch[];
  destinations: () => string[];
  send: (branch: string, remote: string) => Promise<boolean>;
}

export class PullRequestForm {
  source = $state('');
  destination = $state('');
  comparison = $state.raw<BranchComparison | null>(null);
  compareFailure = $state<string | null>(null);
  issue = $state.raw<JiraIssue | null>(null);
  title = $state('');
  description = $state('');
  titleEdited = $state(false);
  descriptionEdited = $state(false);
  reviewers = $state.raw<Member[]>([]);
  reviewersLoaded = $state(false);
  reviewersFailure = $state<string | null>(null);
  members = $state.raw<Member[] | null>(null);
  membersFailure = $state<string | null>(null);
  closeSource = $state(true);
  draft = $state(false);
  submitting = $state(false);
  failure = $state<string | null>(null);

  // Numbers of the latest requests: an answer to an older one is dropped.
  private compareRequest = 0;
  private issueRequest = 0;
  // One people request for every opening of the picker; forgotten when it fails.
  private membersRequest: Promise<void> | null = null;

  constructor(private readonly options: PullRequestFormOptions) {}

  get forge() {
    return this.options.link.forge;
  }

  get repositoryName(): string {
    return `${this.options.link.workspace}/${this.options.link.slug}`;
  }

  get keys(): string[] {
    const { issues } = this.options;
    return issues.linking ? issueKeysIn(this.source, issues.projects, true) : [];
  }

  get branchNames(): string[] {
    return this.options.branches().map((branch) => branch.name);
  }

  get destinations(): string[] {
    return this.options.destinations();
  }

  get sourceBranch(): LocalBranch | undefined {
    return this.options.branches().find((branch) => branch.name === this.source);
  }

  get push(): PushState {
    return pushState(this.sourceBranch, this.options.link.remote);
  }

  get titleFromIssue(): boolean {
    return this.issue !== null && !this.titleEdited;
  }

  get branchProblem(): string | null {
    return branchProblem(this.source, this.destination, this.comparison);
  }

  get canSubmit(): boolean {
    const title = this.title.trim();
    return (
      !this.submitting &&
      this.branchProblem === null &&
      this.comparison !== null &&
      title !== '' &&
      title.length <= TITLE_LIMIT
    );
  }

  get addableMembers(): Member[] {
    return (this.members ?? []).filter((person) => !this.reviewers.some((chosen) => chosen.id === person.id));
  }

  start(branch?: string): void {
    void this.loadReviewers();
    const locals = this.options.branches();
    const chosen =
      locals.find((local) => local.name === branch) ?? locals.find((local) => local.isCurrent) ?? locals[0];
    this.chooseSource(chosen?.name ?? '');
  }

  chooseSource(name: string): void {
    this.source = name;
    if (this.destination === '' || this.destination === name) {
      this.destination = defaultDestination(name, this.options.destinations()) ?? '';
    }
    this.failure = null;
    void this.loadIssue();
    void this.compare();
  }

  chooseDestination(name: string): void {
    this.destination = name;
    this.failure = null;
    void this.compare();
  }

  editTitle(text: string): void {
    this.title = text;
    this.titleEdited = true;
    this.failure = null;
  }

  editDescription(text: string): void {
    this.description = text;
    this.descriptionEdited = true;
  }

  addReviewer(person: Member): void {
    if (this.reviewers.some((chosen) => chosen.id === person.id)) return;
    this.reviewers = [...this.reviewers, person];
  }

  removeReviewer(id: string): void {
    this.reviewers = this.reviewers.filter((chosen) => chosen.id !== id);
  }

  async compare(): Promise<void> {
    const request = ++this.compareRequest;
    this.comparison = null;
    this.compareFailure = null;
    const { source, destination } = this;
    if (source === '' || destination === '' || source === destination) return;
    try {
      const comparison = await this.options.history.compareBranches(
        this.options.path,
        source,
        `${this.options.link.remote}/${destination}`,
      );
      if (request !== this.compareRequest) return;
      this.comparison = comparison;
      this.propose();
    } catch (error) {
      if (request === this.compareRequest) this.compareFailure = commandErrorText(error);
    }
  }

  async loadIssue(): Promise<void> {
    const request = ++this.issueRequest;
    const [key] = this.keys;
    this.issue = null;
    this.propose();
    if (key === undefined) return;
    try {
      const issue = await this.options.issues.issue(key);
      if (request !== this.issueRequest) return;
      this.issue = issue;
      this.propose();
    } catch {
      // The title then comes from the commits or the branch name.
    }
  }

  propose(): void {
    if (!this.titleEdited) this.title = proposeTitle(this.source, this.keys, this.issue, this.comparison);
    if (!this.descriptionEdited) this.description = proposeDescription(this.comparison, this.keys);
  }

  async loadReviewers(): Promise<void> {
    try {
      const defaults = await this.options.atlassian.defaultReviewers(this.options.link);
      const chosen = this.reviewers;
      this.reviewers = [
        ...defaults
          .filter((person) => !chosen.some((other) => other.id === person.id))
          .map(({ id, name }) => ({ id, name })),
        ...chosen,
      ];
    } catch (error) {
      this.reviewersFailure = commandErrorText(error);
    } finally {
      this.reviewersLoaded = true;
    }
  }

  loadMembers(): Promise<void> {
    if (this.membersRequest !== null) return this.membersRequest;
    this.membersFailure = null;
    this.membersRequest = this.options.atlassian.workspaceMembers(this.options.link).then(
      (members) => {
        this.members = members.map(({ id, name }) => ({ id, name }));
      },
      (error: unknown) => {
        this.membersFailure = commandErrorText(error);
        this.membersRequest = null;
      },
    );
    return this.membersRequest;
  }

  // The created pull request, or null when nothing was created.
  async submit(): Promise<PullRequest | null> {
    if (!this.canSubmit) return null;
    this.submitting = true;
    this.failure = null;
    try {
      const { link } = this.options;
      // A push that throws failed as surely as one that answers false.
      const sent = this.push.kind === 'none' || (await this.options.send(this.source, link.remote).catch(() => false));
      if (!sent) {
        this.failure = pushFailureText(link.forge);
        return null;
      }
      return await this.options.atlassian.createPullRequest(link, {
        title: this.title.trim(),
        description: this.description,
        sourceBranch: this.source,
        destinationBranch: this.destination,
        reviewers: this.reviewers.map((person) => person.id),
        closeSourceBranch: this.closeSource,
        draft: link.forge === 'github' || link.forge === 'azure' ? this.draft : false,
      });
    } catch (error) {
      this.failure = pullRequestFailureText(error, this.options.link.forge);
      return null;
    } finally {
      this.submitting = false;
    }
  }
}
