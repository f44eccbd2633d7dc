import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../../lib/graph/fixtures';
import type { IssueSource } from '../../lib/hosting/jiraIssues';
import type { JiraIssue } from '../../lib/hosting/types';
import JiraIssueCard from './JiraIssueCard.svelte';
import JiraIssuesSection from './JiraIssuesSection.svelte';
import JiraKeyChip from './JiraKeyChip.svelte';

afterEach(cleanup);

const issue = (key: string, more: Partial<JiraIssue> = {}): JiraIssue => ({
  key,
  summary: `Résumé de ${key}`,
  description: 'Un <b>court</b> texte.',
  status: 'En cours',
  category: 'inProgress',
  issueType: 'Bug',
  priority: 'High',
  assignee: 'Zoé Martin Durand',
  parent: { key: 'ABC-1', summary: 'Épopée de connexion' },
  url: 'https://team.example/browse/' + key,
  ...more,
});

function source(answer: (key: string) => Promise<JiraIssue> = async (key) => issue(key)) {
  return { issue: vi.fn(answer), openLink: vi.fn(async () => {}) } satisfies IssueSource;
}

describe('JiraKeyChip', () => {
  it('shows one key, or the count of several with all of them in the tooltip', () => {
    const one = render(JiraKeyChip, { keys: ['ABC-12'] });
    expect(one.container.textContent?.trim()).toBe('ABC-12');
    expect(one.container.querySelector('[title]')?.getAttribute('title')).toBe('Ticket Jira ABC-12');
    cleanup();
    const two = render(JiraKeyChip, { keys: ['ABC-12', 'WEB-7'] });
    expect(two.container.textContent?.trim()).toBe('+2');
    expect(two.container.querySelector('[title]')?.getAttribute('title')).toBe('2 tickets Jira : ABC-12, WEB-7');
  });
});

describe('JiraIssuesSection', () => {
  it('shows nothing without keys, and one card per key in order', async () => {
    const empty = render(JiraIssuesSection, { keys: [], store: source() });
    expect(empty.container.textContent?.trim()).toBe('');
    cleanup();
    render(JiraIssuesSection, { keys: ['WEB-7', 'ABC-12'], store: source() });
    const section = screen.getByRole('region', { name: 'Tickets Jira' });
    expect(within(section).getByRole('heading').textContent).toBe('Tickets Jira (2)');
    expect(within(section).getAllByRole('article').map((card) => card.getAttribute('aria-label'))).toEqual([
      'Ticket WEB-7',
      'Ticket ABC-12',
    ]);
    cleanup();
    render(JiraIssuesSection, { keys: ['ABC-12'], store: source() });
    expect(screen.getByRole('heading').textContent).toBe('Ticket Jira');
  });
});

describe('JiraIssueCard', () => {
  it('shows a skeleton, then the issue as text with its facts', async () => {
    const answer = deferred<JiraIssue>();
    const store = source(() => answer.promise);
    render(JiraIssueCard, { issueKey: 'ABC-12', store });
    const card = screen.getByRole('article', { name: 'Ticket ABC-12' });
    expect(within(card).getByRole('status', { name: 'Chargement du ticket' })).toBeTruthy();
    answer.resolve(issue('ABC-12'));
    await flush();
    expect(within(card).getByText('Résumé de ABC-12')).toBeTruthy();
    expect(within(card).getByText('Un <b>court</b> texte.')).toBeTruthy();
    expect(card.querySelector('b')).toBeNull();
    expect(within(card).getByText('En cours').classList.contains('inProgress')).toBe(true);
    expect(within(card).getByText('Zoé Martin Durand')).toBeTruthy();
    expect(within(card).getByText('ZD')).toBeTruthy();
    expect(within(card).getByTitle('Épopée de connexion').textContent).toBe('Épopée de connexion');
    expect(within(card).getByText('Bug · priorité high')).toBeTruthy();
    expect(within(card).queryByRole('button', { name: 'Afficher toute la description' })).toBeNull();

    await fireEvent.click(within(card).getByRole('button', { name: 'Ouvrir dans Jira ↗' }));
    expect(store.openLink).toHaveBeenCalledWith('https://team.example/browse/ABC-12');
  });

  it('shows what is missing in words', async () => {
    const store = source(async (key) =>
      issue(key, { description: '', assignee: null, parent: null, issueType: '', status: '' }),
    );
    render(JiraIssueCard, { issueKey: 'ABC-12', store });
    await flush();
    const card = screen.getByRole('article');
    expect(within(card).getByText('Aucune description.')).toBeTruthy();
    expect(within(card).getByText('Personne')).toBeTruthy();
    expect(within(card).getByText('Aucun')).toBeTruthy();
    expect(within(card).queryByText('Type')).toBeNull();
    expect(card.querySelector('.status')).toBeNull();
  });

  it('offers the whole description beyond 180 characters, counted as code points', async () => {
    const at = `😀${'a'.repeat(179)}`; // 181 UTF-16 units, 180 characters
    for (const [description, toggled] of [
      [at, false],
      [`${at}b`, true],
    ] as const) {
      render(JiraIssueCard, { issueKey: 'ABC-12', store: source(async (key) => issue(key, { description })) });
      await flush();
      const toggle = screen.queryByRole('button', { name: 'Afficher toute la description' });
      expect(toggle !== null).toBe(toggled);
      if (toggle) {
        await fireEvent.click(toggle);
        expect(screen.getByRole('button', { name: 'Réduire la description' })).toBeTruthy();
      }
      cleanup();
    }
  });

  it('shows the failure with a retry that asks again', async () => {
    const store = source();
    store.issue.mockRejectedValueOnce({ code: 'notFound', message: '' });
    render(JiraIssueCard, { issueKey: 'ABC-12', store });
    await flush();
    expect(screen.getByText('Introuvable : la ressource n’existe plus, ou votre compte ne la voit pas.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await flush();
    expect(store.issue).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Résumé de ABC-12')).toBeTruthy();
  });

  it('ignores an answer for a key it no longer shows', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<JiraIssue>>>();
    const store = source((key) => answers.set(key, deferred()).get(key)!.promise);
    const card = render(JiraIssueCard, { issueKey: 'ABC-1', store });
    await card.rerender({ issueKey: 'ABC-2', store });
    answers.get('ABC-2')!.resolve(issue('ABC-2'));
    await flush();
    answers.get('ABC-1')!.resolve(issue('ABC-1'));
    await flush();
    expect(screen.getByText('Résumé de ABC-2')).toBeTruthy();
    expect(screen.queryByText('Résumé de ABC-1')).toBeNull();
  });

  it('says so when the browser cannot open the issue', async () => {
    const store = source();
    store.openLink.mockRejectedValueOnce(new Error('refusé'));
    render(JiraIssueCard, { issueKey: 'ABC-12', store });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Ouvrir dans Jira ↗' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Le navigateur n’a pas pu ouvrir cette page.');
  });
});
