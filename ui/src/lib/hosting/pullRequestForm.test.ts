import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../graph/fixtures';
import { PullRequestForm, type PullRequestFormOptions } from './pullRequestForm.svelte';
import type { BranchComparison, LocalBranch } from './pullRequestProposals';
import type { JiraIssue, Member, PullRequest } from './types';

const comparison = (summaries: string[], total = summaries.length): BranchComparison => ({
  commits: summaries.map((summary) => ({ summary, body: '' })),
  totalCommits: total,
  changedFiles: 2,
});

const jira = (key: string, summary: string): JiraIssue => ({
  key,
  summary,
  description: '',
  status: 'À faire',
  category: 'toDo',
  issueType: 'Tâche',
  priority: null,
  assignee: null,
  parent: null,
  url: `https://team.example/browse/${key}`,
});

const branch = (name: string, more: Partial<LocalBranch> = {}): LocalBranch => ({
  name,
  isCurrent: false,
  upstream: `origin/${name}`,
  ahead: 0,
  ...more,
});

type Options = PullRequestFormOptions;

const created: PullRequest = {
  id: 7,
  title: 'Fix',
  sourceBranch: 'feature/x',
  destinationBranch: 'develop',
  author: 'ann',
  createdAt: null,
  url: '',
  reviewers: [],
  build: null,
};

function setUp(overrides: Partial<Options> = {}) {
  const compareBranches = vi.fn(async (_path: string, source: string) => comparison([`Commit de ${source}`]));
  const issue = vi.fn(async (key: string) => jira(key, 'Formulaire de connexion'));
  const createPullRequest = vi.fn<Options['atlassian']['createPullRequest']>(async () => created);
  const defaultReviewers = vi.fn(async (): Promise<Member[]> => []);
  const workspaceMembers = vi.fn(async (): Promise<Member[]> => []);
  const send = vi.fn(async () => true);
  const options: Options = {
    atlassian: { createPullRequest, defaultReviewers, workspaceMembers },
    history: { compareBranches },
    issues: { linking: true, projects: new Set(['ABC']), issue },
    path: '/repo',
    link: { forge: 'github', remote: 'origin', workspace: 'o', slug: 'r' },
    branches: () => [branch('main'), branch('feature/x', { isCurrent: true })],
    destinations: () => ['develop', 'main'],
    send,
    ...overrides,
  };
  const form = new PullRequestForm(options);
  return { form, compareBranches, issue, createPullRequest, defaultReviewers, workspaceMembers, send };
}

describe('PullRequestForm', () => {
  it('starts on the current branch towards the default target and proposes from the commits', async () => {
    const { form, compareBranches } = setUp();
    form.start();
    expect([form.source, form.destination]).toEqual(['feature/x', 'develop']);
    await flush();
    expect(compareBranches).toHaveBeenCalledWith('/repo', 'feature/x', 'origin/develop');
    expect(form.title).toBe('Commit de feature/x');
    expect(form.description).toBe('- Commit de feature/x');
    expect(form.repositoryName).toBe('o/r');
    expect(form.canSubmit).toBe(true);
  });

  it('proposes the key and branch words, then the issue’s summary once it loads', async () => {
    const loaded = deferred<JiraIssue>();
    const issue = vi.fn(() => loaded.promise);
    const { form } = setUp({
      issues: { linking: true, projects: new Set(['ABC']), issue },
      branches: () => [branch('feature/abc-12-login-form', { isCurrent: true })],
      history: { compareBranches: async () => comparison(['a', 'b']) },
    });
    form.start();
    await flush();
    expect(issue).toHaveBeenCalledWith('ABC-12');
    expect(form.title).toBe('ABC-12 Abc 12 login form');
    expect(form.description).toBe('- a\n- b\n\nTicket : ABC-12');
    expect(form.titleFromIssue).toBe(false);
    loaded.resolve(jira('ABC-12', 'Formulaire de connexion'));
    await flush();
    expect(form.title).toBe('ABC-12 Formulaire de connexion');
    expect(form.titleFromIssue).toBe(true);
  });

  it('looks for no key while linking is off', async () => {
    const issue = vi.fn(async (key: string) => jira(key, 's'));
    const { form } = setUp({
      issues: { linking: false, projects: new Set(['ABC']), issue },
      branches: () => [branch('feature/abc-12-login-form', { isCurrent: true })],
      history: { compareBranches: async () => comparison(['a', 'b']) },
    });
    form.start();
    await flush();
    expect(form.keys).toEqual([]);
    expect(issue).not.toHaveBeenCalled();
    expect(form.title).toBe('Abc 12 login form');
  });

  it('stops proposing a field once the user edited it, whatever branch comes next', async () => {
    const { form } = setUp();
    form.start();
    await flush();
    form.editTitle('Mon titre');
    form.chooseSource('main');
    await flush();
    expect(form.title).toBe('Mon titre');
    expect(form.description).toBe('- Commit de main');
    form.editDescription('Ma description');
    form.chooseSource('feature/x');
    await flush();
    expect([form.title, form.description]).toEqual(['Mon titre', 'Ma description']);
  });

  it('drops comparison and issue answers that a later choice made stale', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<BranchComparison>>>();
    const issues = new Map<string, ReturnType<typeof deferred<JiraIssue>>>();
    const { form } = setUp({
      issues: {
        linking: true,
        projects: new Set(['ABC']),
        issue: (key) => issues.set(key, deferred()).get(key)!.promise,
      },
      history: {
        compareBranches: (_path, source) => answers.set(source, deferred()).get(source)!.promise,
      },
      branches: () => [branch('abc-1-first', { isCurrent: true }), branch('abc-2-second')],
    });
    form.start();
    form.chooseSource('abc-2-second');
    answers.get('abc-2-second')!.resolve(comparison(['second', 'b']));
    issues.get('ABC-2')!.resolve(jira('ABC-2', 'Deuxième'));
    await flush();
    answers.get('abc-1-first')!.resolve(comparison(['first', 'b']));
    issues.get('ABC-1')!.resolve(jira('ABC-1', 'Premier'));
    await flush();
    expect(form.comparison?.commits[0].summary).toBe('second');
    expect(form.issue?.key).toBe('ABC-2');
    expect(form.title).toBe('ABC-2 Deuxième');

    answers.clear();
    form.chooseDestination('main');
    answers.get('abc-2-second')!.reject({ code: 'invalidName', message: '' });
    await flush();
    expect(form.comparison).toBeNull();
    expect(form.compareFailure).toMatch(/^Git n’accepte pas ce nom/u);
    expect(form.canSubmit).toBe(false);
  });

  it('publishes a branch without upstream first, and creates nothing when the push fails', async () => {
    const { form, send, createPullRequest } = setUp({
      branches: () => [branch('feature/x', { isCurrent: true, upstream: null })],
    });
    form.start();
    await flush();
    expect(form.push).toEqual({ kind: 'publish' });
    send.mockResolvedValueOnce(false);
    expect(await form.submit()).toBeNull();
    expect(send).toHaveBeenCalledWith('feature/x', 'origin');
    expect(form.failure).toBe('La branche n’a pas pu être envoyée : la pull request n’a pas été créée.');
    expect(createPullRequest).not.toHaveBeenCalled();
    expect(form.submitting).toBe(false);

    send.mockRejectedValueOnce(new Error('transfert en cours'));
    expect(await form.submit()).toBeNull();
    expect(createPullRequest).not.toHaveBeenCalled();
  });

  it('sends the trimmed title, the chosen reviewers and draft only where the service has one', async () => {
    const gitlab = setUp({ link: { forge: 'gitlab', remote: 'origin', workspace: 'g', slug: 'p' } });
    gitlab.form.start();
    await flush();
    gitlab.form.editTitle('  Fix  ');
    gitlab.form.addReviewer({ id: '12', name: 'Zoé' });
    gitlab.form.draft = true;
    gitlab.form.closeSource = false;
    expect(await gitlab.form.submit()).toEqual(created);
    expect(gitlab.send).not.toHaveBeenCalled();
    expect(gitlab.createPullRequest).toHaveBeenCalledWith(expect.objectContaining({ forge: 'gitlab' }), {
      title: 'Fix',
      description: '- Commit de feature/x',
      sourceBranch: 'feature/x',
      destinationBranch: 'develop',
      reviewers: ['12'],
      closeSourceBranch: false,
      draft: false,
    });

    const github = setUp();
    github.form.start();
    await flush();
    github.form.draft = true;
    await github.form.submit();
    expect(github.createPullRequest.mock.calls[0][1]).toMatchObject({ draft: true, closeSourceBranch: true });
  });

  it('shows the service’s own text for a refused creation', async () => {
    const { form, createPullRequest } = setUp({ link: { forge: 'azure', remote: 'origin', workspace: 'a/b', slug: 'r' } });
    createPullRequest.mockRejectedValueOnce({ code: 'forbidden', message: 'x' });
    form.start();
    await flush();
    expect(await form.submit()).toBeNull();
    expect(form.failure).toMatch(/^Votre compte Azure DevOps ne peut pas créer de pull request/u);
    form.editTitle('Autre');
    expect(form.failure).toBeNull();
  });

  it('puts the default reviewers before the chosen ones without listing anyone twice', async () => {
    const defaults = deferred<Member[]>();
    const { form } = setUp({
      atlassian: {
        createPullRequest: async () => created,
        defaultReviewers: () => defaults.promise,
        workspaceMembers: async () => [],
      },
    });
    form.start();
    form.addReviewer({ id: '2', name: 'Bea' });
    form.addReviewer({ id: '2', name: 'Bea' });
    defaults.resolve([
      { id: '1', name: 'Ann' },
      { id: '2', name: 'Bea' },
    ]);
    await flush();
    expect(form.reviewers.map((person) => person.id)).toEqual(['1', '2']);
    expect(form.reviewersLoaded).toBe(true);
    form.removeReviewer('1');
    expect(form.reviewers.map((person) => person.id)).toEqual(['2']);
  });

  it('asks for the people once, and again after a failure', async () => {
    const workspaceMembers = vi
      .fn<() => Promise<Member[]>>()
      .mockRejectedValueOnce({ code: 'rateLimited', message: '' })
      .mockResolvedValue([
        { id: '1', name: 'Ann' },
        { id: '2', name: 'Bea' },
      ]);
    const { form } = setUp({
      atlassian: { createPullRequest: async () => created, defaultReviewers: async () => [], workspaceMembers },
    });
    await form.loadMembers();
    expect(form.membersFailure).toMatch(/^Le service limite les appels/u);
    expect(form.members).toBeNull();
    await Promise.all([form.loadMembers(), form.loadMembers()]);
    await form.loadMembers();
    expect(workspaceMembers).toHaveBeenCalledTimes(2);
    form.addReviewer({ id: '2', name: 'Bea' });
    expect(form.addableMembers.map((person) => person.id)).toEqual(['1']);
  });
});
