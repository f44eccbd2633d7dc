import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { SvelteMap } from 'svelte/reactivity';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubTextRanges } from '../../lib/testAnimations';
import type { ChangesGrouping } from '../../lib/gateways/types';
import { BlameState } from '../../lib/inspect/blameState.svelte';
import { change, fakeTree, textDiffOf, type FakeTreeOptions } from '../../lib/workingTree/fixtures';
import { WorkingTreeModel } from '../../lib/workingTree/workingTreeModel.svelte';
import ChangesPanel from './ChangesPanel.svelte';
import WorkingFilePanel from './WorkingFilePanel.svelte';

const fr = (n: number) => new Intl.NumberFormat('fr-FR').format(n);

let animate: ReturnType<typeof vi.fn>;
beforeEach(() => {
  animate = vi.fn(function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0, playState: 'finished' };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  });
  Element.prototype.animate = animate as unknown as typeof Element.prototype.animate;
  Element.prototype.getAnimations = () => [];
  Element.prototype.scrollIntoView = () => {};
  stubTextRanges();
});
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

async function panel(options: FakeTreeOptions, extra: { grouping?: ChangesGrouping; subject?: string; hasCommits?: boolean } = {}) {
  const tree = fakeTree(options);
  const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: extra.subject ?? '', body: '', amend: false });
  const onprofile = vi.fn();
  const groupStates = new SvelteMap<string, boolean>();
  render(ChangesPanel, {
    model,
    width: 320,
    hasCommits: extra.hasCommits ?? true,
    grouping: extra.grouping ?? 'list',
    groupStates,
    ongrouping: () => {},
    onclose: () => {},
    onprofile,
  });
  await model.setActive(true);
  await waitFor(() => expect(model.loaded).toBe(true));
  return { tree, model, onprofile, groupStates };
}

const fileRow = (path: string, side = 'unstaged') =>
  [...document.querySelectorAll<HTMLElement>(`[data-nav="file"][data-side="${side}"]`)].find(
    (row) => row.dataset.path === path,
  ) ?? null;
const section = (label: string) => screen.getByRole('region', { name: label });

describe('ChangesPanel lists', () => {
  it('lists the first 2 000 of 2 500 untracked files, says so, and animates no row', async () => {
    const unstaged = Array.from({ length: 2000 }, (_, n) =>
      change(`nouveau/fichier-${n}.txt`, { untracked: true, status: 'added', additions: null, deletions: null }),
    );
    await panel({ unstaged, totals: { unstaged: 2500 } });
    const list = section('Fichiers non indexés');
    // A long list draws the rows near the visible part only; each says where it stands.
    await waitFor(() => expect(list.querySelector('[role="listitem"]')?.getAttribute('aria-setsize')).toBe('2000'));
    const drawn = list.querySelectorAll('[data-nav="file"]').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
    expect((list.querySelector('[role="list"]') as HTMLElement).style.height).toBe(`${2000 * 28}px`);
    expect(list.querySelector('.total')?.textContent).toBe(fr(2500));
    expect(list.querySelector('.cut')?.textContent).toBe(`Seuls les ${fr(2000)} premiers fichiers sont listés.`);
    expect(fileRow('nouveau/fichier-0.txt')!.textContent?.trim()).toMatch(/^A\s*fichier-0\.txt\s*nouveau$/);
    expect(within(fileRow('nouveau/fichier-0.txt')!).getByText('A').title).toBe('Non suivi');
    expect(animate).not.toHaveBeenCalled();
  }, 30_000);

  it('animates a row that passes to the other list while the lists are short', async () => {
    const { model } = await panel({ unstaged: [change('a'), change('b')] });
    animate.mockClear();
    await model.stageFile(model.changes.unstaged[0]);
    await waitFor(() => expect(fileRow('a', 'staged')).not.toBeNull());
    expect(animate).toHaveBeenCalled();
  });

  it('shows status letters, counts with the minus sign, and file names as text', async () => {
    await panel({
      unstaged: [
        change('src/<b>gras</b>.ts', { additions: 1234, deletions: 5 }),
        change('conflit.txt', { conflicted: true, additions: 3, deletions: 3 }),
      ],
      staged: [change('neuf.txt', { status: 'renamed', oldPath: 'vieux.txt', additions: 0, deletions: 2 })],
    });
    const bold = fileRow('src/<b>gras</b>.ts')!;
    expect(bold.querySelector('b')).toBeNull();
    expect(bold.querySelector('.plus')?.textContent).toBe(`+${fr(1234)}`);
    expect(bold.querySelector('.minus')?.textContent).toBe('−5');
    const conflict = fileRow('conflit.txt')!;
    expect(conflict.querySelector('.status')?.textContent).toBe('!');
    expect(conflict.querySelector('.plus, .minus')).toBeNull();
    const renamed = fileRow('neuf.txt', 'staged')!;
    expect(renamed.title).toBe('vieux.txt → neuf.txt');
    expect(renamed.querySelector('.plus')).toBeNull();
    expect(renamed.querySelector('.status')?.getAttribute('title')).toBe('Renommé');
  });

  it('says that everything is committed once both lists are empty', async () => {
    await panel({});
    screen.getByText('Aucune modification. Tout est enregistré dans le dernier commit.');
    expect(screen.queryByRole('region', { name: 'Fichiers non indexés' })).toBeNull();
  });
});

describe('ChangesPanel picking', () => {
  it('shows the diff on a plain click but not on Ctrl + click', async () => {
    const { tree, model } = await panel({ unstaged: [change('a'), change('b'), change('c')] });
    const diffs = () => tree.calls('working_diff').length;
    const before = diffs();
    await fireEvent.click(fileRow('b')!, { ctrlKey: true });
    expect(diffs()).toBe(before);
    expect(model.selected?.file.path).toBe('a');
    expect([...model.picked.paths]).toEqual(['a', 'b']);
    await fireEvent.click(fileRow('c')!);
    expect(diffs()).toBe(before + 1);
    expect(tree.calls('working_diff').at(-1)?.file).toBe('c');
    expect([...model.picked.paths]).toEqual(['c']);
  });

  it('stages two of three picked files when one is conflicted, each with the path it came from', async () => {
    const { tree } = await panel({
      unstaged: [change('a'), change('b', { status: 'renamed', oldPath: 'vieux-b' }), change('c', { conflicted: true })],
    });
    await fireEvent.click(fileRow('a')!);
    await fireEvent.click(fileRow('c')!, { shiftKey: true });
    const bar = screen.getByRole('toolbar', { name: 'Fichiers sélectionnés' });
    within(bar).getByText(`${fr(3)} sélectionnés`);
    const stage = within(bar).getByRole('button', { name: 'Indexer' });
    expect(stage.title).toBe('Indexer 2 fichiers');
    await fireEvent.click(stage);
    await waitFor(() => expect(tree.calls('stage_files')).toHaveLength(1));
    expect(tree.calls('stage_files')[0].files).toEqual({ kind: 'paths', paths: ['a', 'b', 'vieux-b'] });
  });

  it('offers no action for a pick of conflicted files only', async () => {
    await panel({ unstaged: [change('x', { conflicted: true }), change('y', { conflicted: true })] });
    await fireEvent.click(fileRow('x')!);
    await fireEvent.click(fileRow('y')!, { ctrlKey: true });
    const bar = screen.getByRole('toolbar', { name: 'Fichiers sélectionnés' });
    within(bar).getByText('Conflits à résoudre un par un');
    expect(within(bar).queryByRole('button', { name: 'Indexer' })).toBeNull();
  });

  it('discards nothing and shows no failure when "Tout annuler" is cancelled', async () => {
    const { tree } = await panel({ unstaged: [change('a'), change('b', { untracked: true })], confirm: false });
    await fireEvent.click(fileRow('a')!);
    await fireEvent.click(fileRow('b')!, { ctrlKey: true });
    await fireEvent.click(within(screen.getByRole('toolbar')).getByRole('button', { name: 'Annuler' }));
    await waitFor(() => expect(tree.calls('confirm_action')).toHaveLength(1));
    expect(tree.calls('confirm_action')[0].action).toBe('Tout annuler');
    expect(tree.calls('discard_files')).toHaveLength(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('picks only the clicked file when the anchor sits in a collapsed group', async () => {
    const { model } = await panel(
      { unstaged: [change('src/a.ts'), change('src/b.ts'), change('top.txt')] },
      { grouping: 'folder' },
    );
    await fireEvent.click(fileRow('src/a.ts')!);
    const group = document.querySelector<HTMLElement>('[data-nav="group"][data-group="folder:src"]')!;
    await fireEvent.click(group);
    expect(group.getAttribute('aria-expanded')).toBe('false');
    expect(fileRow('src/a.ts')).toBeNull();
    await fireEvent.click(fileRow('top.txt')!, { shiftKey: true });
    expect([...model.picked.paths]).toEqual(['top.txt']);

    // Visible again, the anchor makes a range.
    await fireEvent.click(group);
    await fireEvent.click(fileRow('src/a.ts')!);
    await fireEvent.click(fileRow('top.txt')!, { shiftKey: true });
    expect([...model.picked.paths].sort()).toEqual(['src/a.ts', 'src/b.ts', 'top.txt']);
  });

  it('picks every listed file of the side with Ctrl+A, shown or not, and Escape clears it', async () => {
    const { model } = await panel(
      { unstaged: [change('src/a.ts'), change('src/b.ts'), change('top.txt')], staged: [change('s.txt')] },
      { grouping: 'folder' },
    );
    await fireEvent.click(document.querySelector<HTMLElement>('[data-group="folder:src"]')!);
    const top = fileRow('top.txt')!;
    top.focus();
    await fireEvent.keyDown(top, { key: 'a', ctrlKey: true });
    expect(model.picked.side).toBe('unstaged');
    expect([...model.picked.paths].sort()).toEqual(['src/a.ts', 'src/b.ts', 'top.txt']);
    await fireEvent.keyDown(top, { key: 'Escape' });
    expect(model.picked.paths.size).toBe(0);
  });

  it('moves the focus with the arrows and opens and closes groups with Right and Left', async () => {
    const { model } = await panel({ unstaged: [change('src/a.ts'), change('src/b.ts')], staged: [change('s.txt')] }, { grouping: 'folder' });
    const group = document.querySelector<HTMLElement>('[data-group="folder:src"]')!;
    group.focus();
    await fireEvent.keyDown(group, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(fileRow('src/a.ts'));
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(group);
    await fireEvent.keyDown(group, { key: 'ArrowLeft' });
    expect(group.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.keyDown(group, { key: 'End' });
    expect(document.activeElement).toBe(fileRow('s.txt', 'staged'));
    await fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown', shiftKey: true });
    expect(document.activeElement).toBe(fileRow('src/b.ts'));
    expect([...model.picked.paths]).toEqual(['src/a.ts', 'src/b.ts']);
  });

  it('shows the row buttons of the row the arrows reach, and of no row once the focus leaves', async () => {
    await panel({ unstaged: [change('a'), change('b'), change('c')] });
    const buttons = (path: string) =>
      [...fileRow(path)!.closest('.row')!.querySelectorAll('.action')].map((button) => button.getAttribute('aria-label'));
    // "a" is selected, so its buttons show whatever the focus.
    expect(buttons('b')).toEqual([]);
    fileRow('a')!.focus();
    await fireEvent.keyDown(fileRow('a')!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(fileRow('b'));
    await waitFor(() => expect(buttons('b')).toContain('Indexer ce fichier'));
    await fireEvent.keyDown(fileRow('b')!, { key: 'ArrowDown' });
    await waitFor(() => expect(buttons('b')).toEqual([]));
    expect(buttons('c')).toContain('Indexer ce fichier');
    fileRow('c')!.blur();
    await waitFor(() => expect(buttons('c')).toEqual([]));
  });

  it('opens the file menu on a right click, picking that file without changing the diff', async () => {
    const { model, tree } = await panel({ unstaged: [change('a'), change('n', { untracked: true, status: 'added' })] });
    await fireEvent.contextMenu(fileRow('n')!, { clientX: 40, clientY: 50 });
    const menu = screen.getByRole('menu', { name: 'Actions sur les fichiers' });
    expect(within(menu).getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
      'Supprimer ce fichier',
      'Indexer ce fichier',
      'Sélectionner tous les fichiers non indexés',
    ]);
    expect([...model.picked.paths]).toEqual(['n']);
    expect(model.selected?.file.path).toBe('a');
    await fireEvent.click(within(menu).getByRole('menuitem', { name: 'Indexer ce fichier' }));
    await waitFor(() => expect(tree.calls('stage_files')[0]?.files).toEqual({ kind: 'paths', paths: ['n'] }));
  });
});

describe('ChangesPanel failures and commit form', () => {
  it('offers the profile after a commit refused for a missing identity, and "Fermer" clears it', async () => {
    const { onprofile } = await panel(
      {
        staged: [change('a')],
        answers: {
          create_commit: () => {
            throw { code: 'missingIdentity', message: 'le nom et l’adresse de l’auteur sont requis' };
          },
        },
      },
      { subject: 'Premier jet' },
    );
    const subject = screen.getByLabelText('Résumé');
    await fireEvent.submit(subject.closest('form')!);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('renseignez votre profil');
    await fireEvent.click(screen.getByRole('button', { name: 'Renseigner mon profil' }));
    expect(onprofile).toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.queryByRole('button', { name: 'Renseigner mon profil' })).toBeNull();
  });

  it('reads "Aucun fichier indexé" and stays disabled with nothing staged, unless amending', async () => {
    await panel({ unstaged: [change('a')] }, { subject: 'Sujet' });
    const button = screen.getByRole('button', { name: 'Aucun fichier indexé' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await fireEvent.click(screen.getByLabelText('Modifier le dernier commit'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Modifier le dernier commit' })).toBeTruthy());
    expect((screen.getByRole('button', { name: 'Modifier le dernier commit' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('commits with Enter in the subject and Ctrl+Enter in the description, then flashes "Commit créé"', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { tree, model } = await panel({ staged: [change('a'), change('b')] });
      const button = screen.getByRole('button', { name: `Valider ${fr(2)} fichiers` }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      const subject = screen.getByLabelText('Résumé') as HTMLInputElement;
      await fireEvent.input(subject, { target: { value: 'Corrige la somme' } });
      expect(button.disabled).toBe(false);
      expect(button.title).toBe('Ctrl + Entrée');
      await fireEvent.submit(subject.closest('form')!);
      await waitFor(() => expect(tree.calls('create_commit')).toHaveLength(1));
      await screen.findByText('Commit créé');
      expect(subject.value).toBe('');

      tree.tree.staged = [change('c')];
      await model.refresh();
      await fireEvent.input(subject, { target: { value: 'Deuxième' } });
      const body = screen.getByLabelText('Description (facultative)');
      await fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true, shiftKey: true });
      expect(tree.calls('create_commit')).toHaveLength(1);
      await fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
      await waitFor(() => expect(tree.calls('create_commit')).toHaveLength(2));
      expect(tree.calls('create_commit')[1]).toMatchObject({ subject: 'Deuxième', amend: false });
      vi.advanceTimersByTime(2500);
      await waitFor(() => expect(screen.queryByText('Commit créé')).toBeNull());
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the subject length past 50 characters, in the removal colour past 72', async () => {
    await panel({ staged: [change('a')] });
    const subject = screen.getByLabelText('Résumé');
    await fireEvent.input(subject, { target: { value: 'x'.repeat(50) } });
    expect(document.querySelector('.length')).toBeNull();
    await fireEvent.input(subject, { target: { value: 'x'.repeat(51) } });
    expect(document.querySelector('.length')?.textContent).toBe('51');
    expect(document.querySelector('.length.over')).toBeNull();
    await fireEvent.input(subject, { target: { value: 'é'.repeat(73) } });
    expect(document.querySelector('.length.over')?.textContent).toBe('73');
  });

  it('points to the banner while an operation is in progress', async () => {
    const tree = fakeTree({ staged: [change('a')] });
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Fusion', body: '', amend: false });
    await model.refresh();
    render(ChangesPanel, {
      model, width: 320, hasCommits: true, operation: 'merge', grouping: 'list', groupStates: new SvelteMap<string, boolean>(),
      ongrouping: () => {}, onclose: () => {}, onprofile: () => {},
    });
    const button = screen.getByRole('button', { name: 'Valider 1 fichier' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Terminez d’abord l’opération en cours, depuis le bandeau');
  });
});

describe('WorkingFilePanel', () => {
  async function filePanel(options: FakeTreeOptions) {
    const tree = fakeTree(options);
    const model = new WorkingTreeModel(tree.gateway, '/depot');
    const blame = new BlameState({ commitDetails: vi.fn(), fileDiff: vi.fn(), fileBlame: vi.fn(async () => ({ kind: 'lines' as const, lines: [] })) }, '/depot');
    await model.setActive(true);
    render(WorkingFilePanel, { model, blame });
    return { tree, model };
  }

  it.each([
    ['an added file', change('neuf.txt', { status: 'added' }), true],
    ['an untracked file', change('neuf.txt', { status: 'added', untracked: true }), true],
    ['a deleted file', change('neuf.txt', { status: 'deleted' }), true],
    ['a modified file', change('neuf.txt'), false],
  ])('offers blame or not for %s', async (_, entry, disabled) => {
    await filePanel({ unstaged: [entry] });
    const button = screen.getByRole('button', { name: 'Blame' }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(button.title).toBe(disabled ? 'Ce fichier n’a pas encore d’historique à montrer' : 'Voir l’origine de chaque ligne');
  });

  it('blames the working file, again for each new diff of it', async () => {
    const tree = fakeTree({ unstaged: [change('a.txt')] });
    const model = new WorkingTreeModel(tree.gateway, '/depot');
    await model.setActive(true);
    const fileBlame = vi.fn(async () => ({
      kind: 'lines' as const,
      lines: [{ commit: null, shortId: null, author: '', timestamp: 0, summary: '', content: 'ligne' }],
    }));
    const blame = new BlameState({ commitDetails: vi.fn(), fileDiff: vi.fn(), fileBlame }, '/depot');
    render(WorkingFilePanel, { model, blame });
    await fireEvent.click(screen.getByRole('button', { name: 'Blame' }));
    await waitFor(() => expect(fileBlame).toHaveBeenCalledWith('/depot', null, 'a.txt'));
    expect(screen.getByRole('button', { name: 'Blame' }).getAttribute('aria-pressed')).toBe('true');
    tree.tree.diffs.set('unstaged\0a.txt', textDiffOf('a.txt', 'autre'));
    await model.refresh();
    await waitFor(() => expect(fileBlame).toHaveBeenCalledTimes(2));
  });

  it('turns the file buttons into line buttons while lines are picked', async () => {
    const { model, tree } = await filePanel({ unstaged: [change('a')] });
    screen.getByText('Cliquez dans la marge pour choisir des lignes');
    screen.getByRole('button', { name: 'Indexer le fichier' });
    screen.getByRole('button', { name: 'Annuler le fichier' });
    model.setLineSelection(new Set([2, 3]));
    await fireEvent.click(await screen.findByRole('button', { name: 'Indexer 2 lignes' }));
    screen.getByRole('button', { name: 'Annuler ces lignes' });
    await waitFor(() => expect(tree.calls('apply_lines')).toHaveLength(1));
    expect(tree.calls('apply_lines')[0].lines).toHaveLength(2);
  });

  it('draws the conflict resolver for a conflicted file', async () => {
    const tree = fakeTree({ unstaged: [change('c.txt', { conflicted: true })] });
    const model = new WorkingTreeModel(tree.gateway, '/depot');
    await model.setActive(true);
    const blame = new BlameState({ commitDetails: vi.fn(), fileDiff: vi.fn(), fileBlame: vi.fn() }, '/depot');
    const { createRawSnippet } = await import('svelte');
    const conflict = createRawSnippet((file: () => { path: string }) => ({ render: () => `<p class="resolver">${file().path}</p>` }));
    render(WorkingFilePanel, { model, blame, conflict });
    expect(document.querySelector('.resolver')?.textContent).toBe('c.txt');
    screen.getByRole('button', { name: 'Marquer comme résolu' });
    expect(screen.queryByRole('button', { name: 'Annuler le fichier' })).toBeNull();
  });
});
