import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubTextRanges } from '../../lib/testAnimations';
import { deferred } from '../../lib/graph/fixtures';
import type { BlameLineDto, FileDiffDto, FileEntry } from '../../lib/gateways/types';
import { BlameState } from '../../lib/inspect/blameState.svelte';
import { CommitSelection } from '../../lib/inspect/commitSelection.svelte';
import { blameOf, commitId, makeDetails, makeFile, textDiff } from '../../lib/inspect/fixtures';
import BlamePanel from './BlamePanel.svelte';
import BlameView from './BlameView.svelte';
import CommitDetailsPanel from './CommitDetailsPanel.svelte';
import CommitFilePanel from './CommitFilePanel.svelte';
import DiffPanel from './DiffPanel.svelte';
import DiffView from './DiffView.svelte';

// jsdom lays nothing out and animates nothing.
beforeEach(() => {
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  stubTextRanges();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function gateway(diff: (entry: FileEntry, full: boolean) => FileDiffDto = (entry) => textDiff(entry.path)) {
  return {
    commitDetails: vi.fn(async (_path: string, id: string) => makeDetails(id)),
    fileDiff: vi.fn(async (_path: string, _id: string, entry: FileEntry, full: boolean) => diff(entry, full)),
    fileBlame: vi.fn(async (_path: string, _id: string | null, file: string) => blameOf(`blame de ${file}`)),
  };
}

async function shown(selection: CommitSelection, id: string) {
  selection.selectCommit(id);
  await waitFor(() => expect(selection.diffLoading).toBe(false));
  await waitFor(() => expect(selection.diff).not.toBeNull());
}

describe('DiffPanel', () => {
  it('names binary diffs and unchanged files, and says when there is nothing to show', () => {
    const { rerender } = render(DiffPanel, { diff: { kind: 'binary' }, viewKey: 'a' });
    screen.getByText('Fichier binaire : aperçu non disponible.');
    rerender({ diff: { kind: 'text', hunks: [] }, viewKey: 'a' });
    screen.getByText('Le contenu de ce fichier n’a pas changé.');
    rerender({ diff: null, viewKey: 'a', loading: false });
    screen.getByText('Sélectionnez un fichier.');
    rerender({ diff: textDiff('x'), viewKey: 'a', failure: 'Git a signalé une erreur : non' });
    expect(screen.getByRole('alert').textContent).toBe('Git a signalé une erreur : non');
  });

  it('draws hunks with their numbers and signs', async () => {
    const { container } = render(DiffPanel, { diff: textDiff('<b>nouveau</b>'), viewKey: 'a' });
    await waitFor(() => expect(container.querySelector('.cm-content')).not.toBeNull());
    const lines = [...container.querySelectorAll('.cm-line')].map((line) => line.textContent);
    expect(lines).toEqual(['@@ -1 +1 @@', 'ancien', '<b>nouveau</b>']);
    expect(container.querySelector('.cm-content b')).toBeNull();
    expect(container.querySelectorAll('.diff-removed')).toHaveLength(1);
    expect(container.querySelectorAll('.diff-added')).toHaveLength(1);
    const signs = [...container.querySelectorAll('.sign-gutter .cm-gutterElement')].map((e) => e.textContent);
    expect(signs).toContain('−');
    expect(signs).toContain('+');
  });
});

describe('DiffView', () => {
  it('tints picked lines from a new selection without rebuilding its document', async () => {
    const hunks = (textDiff('nouveau') as Extract<FileDiffDto, { kind: 'text' }>).hunks;
    const { container, rerender } = render(DiffView, { hunks, selectable: true, selection: new Set<number>() });
    await waitFor(() => expect(container.querySelector('.cm-editor')).not.toBeNull());
    const editor = container.querySelector('.cm-editor');
    expect(container.querySelectorAll('.pick-mark.picked')).toHaveLength(0);
    await rerender({ selection: new Set([2]) });
    await waitFor(() => expect(container.querySelector('.diff-picked')?.textContent).toBe('nouveau'));
    expect(container.querySelectorAll('.pick-mark.picked')).toHaveLength(1);
    expect(container.querySelector('.cm-editor')).toBe(editor);
  });
});

describe('CommitFilePanel', () => {
  it('asks a too-large diff again in full', async () => {
    const commits = gateway((_entry, full) => (full ? textDiff('tout') : { kind: 'tooLarge' }));
    const selection = new CommitSelection(commits, '/depot');
    render(CommitFilePanel, { selection, blame: new BlameState(commits, '/depot') });
    await shown(selection, commitId(1));
    screen.getByText('Cette différence est très grande et peut ralentir l’affichage.');
    await fireEvent.click(screen.getByRole('button', { name: 'Afficher quand même' }));
    expect(commits.fileDiff).toHaveBeenLastCalledWith(
      '/depot',
      commitId(1),
      { path: 'src/a.ts', oldPath: null },
      true,
    );
    await waitFor(() => expect(selection.diff).toEqual(textDiff('tout')));
  });

  it('brings the blame back with the commit it was turned on for', async () => {
    const commits = gateway();
    const selection = new CommitSelection(commits, '/depot');
    const { container } = render(CommitFilePanel, { selection, blame: new BlameState(commits, '/depot') });
    await shown(selection, commitId(1));
    const button = screen.getByRole('button', { name: 'Blame' });
    await fireEvent.click(button);
    await waitFor(() => expect(container.textContent).toContain('blame de src/a.ts'));
    expect(button.getAttribute('aria-pressed')).toBe('true');

    await shown(selection, commitId(2));
    await waitFor(() => expect(container.querySelector('.diff-added')?.textContent).toBe('src/a.ts'));
    expect(button.getAttribute('aria-pressed')).toBe('false');

    await shown(selection, commitId(1));
    await waitFor(() => expect(container.textContent).toContain('blame de src/a.ts'));
    expect(commits.fileBlame).toHaveBeenCalledTimes(1);
  });

  it('disables blame for a deleted file', async () => {
    const commits = gateway();
    commits.commitDetails.mockImplementation(async (_p, id) =>
      makeDetails(id, { files: [makeFile('parti.txt', { status: 'deleted' })] }),
    );
    const selection = new CommitSelection(commits, '/depot');
    render(CommitFilePanel, { selection, blame: new BlameState(commits, '/depot') });
    await shown(selection, commitId(1));
    const button = screen.getByRole('button', { name: 'Blame' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Ce fichier n’existe plus dans ce commit');
  });
});

describe('BlamePanel', () => {
  it('shows that a blame is loading, but keeps the lines of the same file while they reload', async () => {
    const commits = gateway();
    const blame = new BlameState(commits, '/depot');
    const { container } = render(BlamePanel, { blame, viewKey: 'a.txt' });
    const loading = () => screen.queryByRole('status', { name: 'Chargement du blame' });

    const first = deferred<ReturnType<typeof blameOf>>();
    commits.fileBlame.mockImplementationOnce(() => first.promise);
    const shown = blame.show(null, 'a.txt');
    await waitFor(() => expect(loading()).not.toBeNull());
    first.resolve(blameOf('lignes de a'));
    await shown;
    await waitFor(() => expect(container.textContent).toContain('lignes de a'));
    expect(loading()).toBeNull();

    const again = deferred<ReturnType<typeof blameOf>>();
    commits.fileBlame.mockImplementationOnce(() => again.promise);
    void blame.show(null, 'a.txt');
    await Promise.resolve();
    expect(loading()).toBeNull();
    expect(container.textContent).toContain('lignes de a');

    // Another file: a's lines are not left under b's name.
    const other = deferred<ReturnType<typeof blameOf>>();
    commits.fileBlame.mockImplementationOnce(() => other.promise);
    void blame.show(null, 'b.txt');
    await waitFor(() => expect(loading()).not.toBeNull());
    expect(container.textContent).not.toContain('lignes de a');
  });
});

describe('BlameView', () => {
  const line = (commit: string | null, content: string): BlameLineDto => ({
    commit,
    shortId: commit?.slice(0, 7) ?? null,
    author: 'Élise Martin',
    timestamp: 1_700_000_000,
    summary: 'Premier commit',
    content,
  });

  it('marks only where another commit takes over, with separators between runs', async () => {
    const one = [line('a'.repeat(40), 'un'), line('a'.repeat(40), 'deux'), line('a'.repeat(40), 'trois')];
    const { container, unmount } = render(BlameView, { lines: one });
    await waitFor(() => expect(container.querySelector('.cm-content')).not.toBeNull());
    expect(container.querySelectorAll('.origin')).toHaveLength(1);
    expect(container.querySelector('.origin-id')?.textContent).toBe('aaaaaaa');
    expect((container.querySelector('.origin') as HTMLElement).title).toBe('Premier commit\nÉlise Martin');
    expect(container.querySelectorAll('.blame-separator')).toHaveLength(0);
    unmount();

    const mixed = [line('b'.repeat(40), 'un'), line(null, 'deux'), line(null, 'trois'), line('b'.repeat(40), 'quatre')];
    const view = render(BlameView, { lines: mixed });
    await waitFor(() => expect(view.container.querySelector('.cm-content')).not.toBeNull());
    const marks = [...view.container.querySelectorAll('.origin')].map((mark) => mark.textContent);
    expect(marks).toHaveLength(3);
    expect(marks[1]).toBe('Pas encore validé');
    expect(view.container.querySelectorAll('.blame-separator')).toHaveLength(2);
  });
});

describe('CommitDetailsPanel', () => {
  it('shows the commit, its files with their counts, and selects a file on click', async () => {
    const commits = gateway();
    commits.commitDetails.mockImplementation(async (_p, id) =>
      makeDetails(id, {
        subject: 'Corrige <script>alert(1)</script>',
        parents: ['1111111', '2222222'],
        committer: { name: 'Robot', email: 'robot@example.org' },
        totalFiles: 2500,
        files: [
          makeFile('src/a.ts', { additions: 3, deletions: 0 }),
          makeFile('img/logo.png', { status: 'added', additions: null, deletions: null }),
          makeFile('docs/new.md', { status: 'renamed', oldPath: 'docs/old.md', additions: 0, deletions: 2 }),
        ],
      }),
    );
    const selection = new CommitSelection(commits, '/depot');
    const oncreatebranch = vi.fn();
    const { container } = render(CommitDetailsPanel, { selection, width: 320, oncreatebranch });
    await shown(selection, commitId(5));
    screen.getByRole('heading', { name: 'Corrige <script>alert(1)</script>' });
    expect(container.querySelector('h2 script')).toBeNull();
    screen.getByText('1111111, 2222222');
    screen.getByText('Comparé au premier parent.');
    screen.getByText('Robot');
    screen.getByText('2 500');
    screen.getByText('Seuls les 3 premiers fichiers sont listés.');
    const files = screen.getAllByRole('button', { name: /\.(ts|png|md)/ });
    expect(files.map((file) => file.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'M a.ts src +3',
      'A logo.png img binaire',
      'R new.md docs −2',
    ]);
    expect(files[2].title).toBe('docs/old.md → docs/new.md');
    expect(files[0].getAttribute('aria-current')).toBe('true');
    await fireEvent.click(files[2]);
    await waitFor(() => expect(files[2].getAttribute('aria-current')).toBe('true'));
    await fireEvent.click(screen.getByRole('button', { name: 'Créer une branche ici' }));
    expect(oncreatebranch).toHaveBeenCalledWith(commitId(5), commitId(5).slice(0, 7));
  });

  it('copies the full id and says so for a moment', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const commits = gateway();
    const selection = new CommitSelection(commits, '/depot');
    render(CommitDetailsPanel, { selection, width: 320 });
    selection.selectCommit(commitId(6));
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Copier l’identifiant complet' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith(commitId(6));
    expect(screen.getByRole('button', { name: 'Copier l’identifiant complet' }).title).toBe('Copié');
    await vi.advanceTimersByTimeAsync(1400);
    expect(screen.getByRole('button', { name: 'Copier l’identifiant complet' }).title).toBe(
      'Copier l’identifiant complet',
    );
    vi.useRealTimers();
  });

  it('reads its relative date again every minute while it stays on screen', async () => {
    vi.useFakeTimers();
    const shownAt = Math.floor(Date.now() / 1000);
    const commits = gateway();
    commits.commitDetails.mockImplementation(async (_path, id) => makeDetails(id, { authoredAt: shownAt }));
    const selection = new CommitSelection(commits, '/depot');
    const { container } = render(CommitDetailsPanel, { selection, width: 320 });
    selection.selectCommit(commitId(6));
    await vi.advanceTimersByTimeAsync(0);
    const when = () => container.textContent ?? '';
    expect(when()).toContain('à l’instant');
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(when()).toContain('il y a 20 min');
    vi.useRealTimers();
  });

  it('says when the clipboard refuses the id', async () => {
    const writeText = vi.fn(async () => Promise.reject(new DOMException('refusé', 'NotAllowedError')));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const selection = new CommitSelection(gateway(), '/depot');
    render(CommitDetailsPanel, { selection, width: 320 });
    selection.selectCommit(commitId(6));
    const copy = await screen.findByRole('button', { name: 'Copier l’identifiant complet' });
    await fireEvent.click(copy);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Le presse-papiers a refusé la copie.'));
    expect(copy.title).toBe('Le presse-papiers a refusé la copie.');
  });

  it('offers a retry after a failed load', async () => {
    const commits = gateway();
    commits.commitDetails.mockRejectedValueOnce({ code: 'invalidCommit', message: '' });
    const selection = new CommitSelection(commits, '/depot');
    render(CommitDetailsPanel, { selection, width: 320 });
    selection.selectCommit(commitId(7));
    await screen.findByText('Cet identifiant de commit n’est pas valide.');
    await fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('heading', { name: makeDetails(commitId(7)).subject });
  });
});
