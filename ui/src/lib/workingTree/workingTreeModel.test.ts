import { describe, expect, it, vi } from 'vitest';
import { createChangeEvents } from '../gateways/changeEvents';
import { fakeIpc } from '../gateways/fakeIpc';
import { createWorkingTreeGateway } from '../gateways/workingTree';
import type { WorkingChangesDto, WorkingDiffDto } from '../gateways/types';
import { change, fakeTree, held, textDiffOf } from './fixtures';
import { discardFilesRequest } from './workingTreeClient';
import { WorkingTreeModel } from './workingTreeModel.svelte';

const DRAFT = { subject: '', body: '', amend: false };

async function activeModel(tree: ReturnType<typeof fakeTree>, onchange = vi.fn()) {
  const model = new WorkingTreeModel(tree.gateway, '/depot', { ...DRAFT }, null, onchange);
  await model.setActive(true);
  return model;
}

describe('WorkingTreeModel reading', () => {
  it('answers three file changes during one read with exactly one more read', async () => {
    const first = held<WorkingChangesDto>();
    let reads = 0;
    const bridge = fakeIpc({
      working_changes: () => (++reads === 1 ? first.promise : { staged: [], unstaged: [], totalStaged: 0, totalUnstaged: 0 }),
    });
    const model = new WorkingTreeModel(createWorkingTreeGateway(bridge.ipc), '/depot');
    const events = createChangeEvents(bridge.ipc);
    await events.onChange(() => void model.refresh());
    const done = model.refresh();
    for (let n = 0; n < 3; n++) bridge.emit('working-tree-changed', '/depot');
    first.release({ staged: [], unstaged: [change('a.txt')], totalStaged: 0, totalUnstaged: 1 });
    await done;
    expect(reads).toBe(2);
    expect(model.loaded).toBe(true);
  });

  it.each([
    ['the file now at its place', ['a', 'b', 'c'], 'b', 'unstaged', 'c'],
    ['the last one when it was last', ['a', 'b', 'c'], 'c', 'unstaged', 'b'],
    ['the first staged file when nothing unstaged is left', ['a'], 'a', 'staged', 's'],
  ])('staging the selected file shows %s', async (_, paths, staged, side, shown) => {
    const tree = fakeTree({ unstaged: paths.map((p) => change(p)), staged: [change('s')] });
    const model = await activeModel(tree);
    await model.selectFile(model.changes.unstaged.find((e) => e.path === staged)!, 'unstaged');
    await model.stageFile(model.selected!.file);
    expect(model.selected?.side).toBe(side);
    expect(model.selected?.file.path).toBe(shown);
    expect(model.shownKey).toBe(`${side}\0${shown}`);
    expect(tree.calls('working_diff').at(-1)).toMatchObject({ file: shown, side, full: false });
  });

  it('keeps the picked lines when a refresh finds the same diff, and drops them when it changed', async () => {
    const tree = fakeTree({ unstaged: [change('a')] });
    const model = await activeModel(tree);
    const shown = model.diff;
    model.setLineSelection(new Set([2]));
    await model.refresh();
    expect(model.diff).toBe(shown);
    expect([...model.lineSelection]).toEqual([2]);

    tree.tree.diffs.set('unstaged\0a', textDiffOf('a', 'autre'));
    await model.refresh();
    expect(model.diff?.fingerprint).toBe('autre');
    expect(model.lineSelection.size).toBe(0);
  });

  it('keeps a full diff the user asked for when a refresh answers that it is too large', async () => {
    const tree = fakeTree({ unstaged: [change('grand')] });
    const large: WorkingDiffDto = { diff: { kind: 'tooLarge' }, fingerprint: '', linesSelectable: false };
    tree.tree.diffs.set('unstaged\0grand', large);
    const model = await activeModel(tree);
    expect(model.diff?.diff.kind).toBe('tooLarge');
    tree.handlers.working_diff = (args) => (args.full ? textDiffOf('grand') : large);
    await model.selectFile(model.selected!.file, 'unstaged', true);
    expect(model.diff?.diff.kind).toBe('text');
    await model.refresh();
    expect(model.diff?.diff.kind).toBe('text');
    expect(tree.calls('working_diff').at(-1)?.full).toBe(false);
  });

  it('keeps the same records when a read brings the same changes', async () => {
    const tree = fakeTree({ unstaged: [change('a'), change('b')], staged: [change('a')] });
    const model = await activeModel(tree);
    const before = model.changes;
    await model.refresh();
    expect(model.changes).toBe(before);
    // A partly staged file counts once.
    expect(model.count).toBe(2);
  });

  it('keeps the previous changes on a failed read and clears its failure on the next good one', async () => {
    const tree = fakeTree({ unstaged: [change('a')] });
    const model = await activeModel(tree);
    tree.handlers.working_changes = () => {
      throw { code: 'notRepository', message: 'x' };
    };
    await model.refresh();
    expect(model.failure).toBe('Ce dossier n’est pas un dépôt Git.');
    expect(model.changes.unstaged).toHaveLength(1);
    tree.handlers.working_changes = () => ({ staged: [], unstaged: [], totalStaged: 0, totalUnstaged: 0 });
    await model.refresh();
    expect(model.failure).toBeNull();
    expect(model.selected).toBeNull();
  });

  it('drops every answer that arrives after dispose', async () => {
    const read = held<WorkingChangesDto>();
    const commit = held<null>();
    const tree = fakeTree({ answers: { working_changes: () => read.promise, create_commit: () => commit.promise } });
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Fix', body: 'Détail', amend: false });
    void model.setActive(true);
    const committing = model.commit();
    model.dispose();
    read.release({ staged: [], unstaged: [change('a')], totalStaged: 0, totalUnstaged: 1 });
    commit.release(null);
    await committing;
    expect(model.loaded).toBe(false);
    expect(model.changes.unstaged).toHaveLength(0);
    expect(model.subject).toBe('Fix');
    expect(model.body).toBe('Détail');
    expect(model.commitCount).toBe(0);
  });

  it('leaves the diff alone while inactive and shows it once active', async () => {
    const tree = fakeTree({ unstaged: [change('a')] });
    const model = new WorkingTreeModel(tree.gateway, '/depot');
    await model.refresh();
    expect(model.count).toBe(1);
    expect(tree.calls('working_diff')).toHaveLength(0);
    await model.setActive(true);
    expect(model.selected?.file.path).toBe('a');
  });
});

describe('WorkingTreeModel actions', () => {
  it('ignores an action while another runs, then re-reads and asks for a workspace refresh', async () => {
    const stage = held<null>();
    const tree = fakeTree({ unstaged: [change('a'), change('b')], answers: { stage_files: () => stage.promise } });
    const onchange = vi.fn();
    const model = await activeModel(tree, onchange);
    const first = model.stageFile(model.changes.unstaged[0]);
    await model.stageAll();
    expect(tree.calls('stage_files')).toHaveLength(1);
    stage.release(null);
    await first;
    expect(onchange).toHaveBeenCalledTimes(1);
    expect(model.busy).toBe(false);
  });

  it('sends a rename with the path it came from', async () => {
    const tree = fakeTree({ staged: [change('b.txt', { status: 'renamed', oldPath: 'a.txt' }), change('c.txt')] });
    const model = await activeModel(tree);
    await model.unstageFiles(model.changes.staged);
    expect(tree.calls('unstage_files')[0].files).toEqual({ kind: 'paths', paths: ['b.txt', 'a.txt', 'c.txt'] });
  });

  it('discards nothing and shows no failure when the confirmation is declined', async () => {
    const tree = fakeTree({ unstaged: [change('a'), change('n', { untracked: true, status: 'added' })], confirm: false });
    const onchange = vi.fn();
    const model = await activeModel(tree, onchange);
    await model.discardFiles(model.changes.unstaged);
    expect(tree.calls('confirm_action')).toHaveLength(1);
    expect(tree.calls('discard_files')).toHaveLength(0);
    expect(model.failure).toBeNull();
    expect(onchange).not.toHaveBeenCalled();

    tree.tree.confirm = true;
    await model.discardFiles(model.changes.unstaged);
    expect(tree.calls('discard_files')[0]).toEqual({ path: '/depot', tracked: ['a'], untracked: ['n'] });
  });

  it('sends the picked changed lines in row order with the shown fingerprint', async () => {
    const tree = fakeTree({ unstaged: [change('a')] });
    const model = await activeModel(tree);
    // Rows: 0 header, 1 context, 2 removed, 3 added.
    model.setLineSelection(new Set([3, 1, 2]));
    await model.applyToLines('stage');
    expect(tree.calls('apply_lines')[0]).toEqual({
      path: '/depot',
      file: 'a',
      action: 'stage',
      lines: [
        { hunk: 0, line: 1 },
        { hunk: 0, line: 2 },
      ],
      fingerprint: 'fp-a',
    });

    tree.tree.confirm = false;
    model.setLineSelection(new Set([2]));
    await model.applyToLines('discard');
    expect(tree.calls('confirm_action').at(-1)).toEqual({
      title: 'Annuler 1 ligne ?',
      message: 'Ces modifications de « a » seront définitivement perdues.',
      action: 'Annuler les lignes',
    });
    expect(tree.calls('apply_lines')).toHaveLength(1);
  });

  it('reports a stale diff like any other failure', async () => {
    const tree = fakeTree({
      unstaged: [change('a')],
      answers: {
        apply_lines: () => {
          throw { code: 'staleDiff', message: 'le fichier a changé depuis son affichage' };
        },
      },
    });
    const model = await activeModel(tree);
    model.setLineSelection(new Set([3]));
    await model.applyToLines('stage');
    expect(model.failure).toBe('Ce fichier a changé entre-temps : vérifiez la différence, puis recommencez.');
    expect(tree.calls('working_changes').length).toBeGreaterThan(1);
  });
});

describe('WorkingTreeModel commit message', () => {
  it('loads the last message when amending and gives the typed one back when unticked', async () => {
    const tree = fakeTree({ lastMessage: 'Corrige le calcul\n\nLa somme était fausse.' });
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Mon sujet', body: 'Mon texte', amend: false });
    await model.setAmend(true);
    expect([model.subject, model.body, model.amend]).toEqual(['Corrige le calcul', 'La somme était fausse.', true]);
    await model.setAmend(false);
    expect([model.subject, model.body, model.amend]).toEqual(['Mon sujet', 'Mon texte', false]);

    tree.tree.lastMessage = '  Sans corps  ';
    await model.setAmend(true);
    expect([model.subject, model.body]).toEqual(['Sans corps', '']);
  });

  it('unticks amending in a repository without commits, and on a failure', async () => {
    const tree = fakeTree({ lastMessage: null });
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Sujet', body: '', amend: false });
    await model.setAmend(true);
    expect(model.amend).toBe(false);
    expect(model.subject).toBe('Sujet');

    tree.handlers.last_commit_message = () => {
      throw { code: 'notRepository', message: '' };
    };
    await model.setAmend(true);
    expect(model.amend).toBe(false);
    expect(model.failure).toBe('Ce dossier n’est pas un dépôt Git.');
  });

  it('ignores a last message that arrives after amending was unticked', async () => {
    const answer = held<string | null>();
    const tree = fakeTree({ answers: { last_commit_message: () => answer.promise } });
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Tapé', body: '', amend: false });
    const ticking = model.setAmend(true);
    await model.setAmend(false);
    answer.release('Ancien');
    await ticking;
    expect([model.subject, model.amend]).toEqual(['Tapé', false]);
  });

  it('empties the message after a commit and marks a missing identity', async () => {
    const tree = fakeTree({ staged: [change('a')] });
    const onchange = vi.fn();
    const model = new WorkingTreeModel(tree.gateway, '/depot', { subject: 'Fix', body: 'Détail', amend: false }, null, onchange);
    await model.commit();
    expect(tree.calls('create_commit')[0]).toEqual({ path: '/depot', subject: 'Fix', body: 'Détail', amend: false });
    expect([model.subject, model.body, model.amend, model.commitCount]).toEqual(['', '', false, 1]);
    expect(onchange).toHaveBeenCalledTimes(1);

    tree.handlers.create_commit = () => {
      throw { code: 'missingIdentity', message: 'le nom et l’adresse de l’auteur sont requis' };
    };
    model.subject = 'Encore';
    await model.commit();
    expect(model.needsIdentity).toBe(true);
    expect(model.failure).toContain('renseignez votre profil');
    expect(model.subject).toBe('Encore');
    model.dismissFailure();
    expect([model.failure, model.needsIdentity]).toEqual([null, false]);
  });
});

describe('discard confirmations', () => {
  it.each([
    [[change('a.txt', { untracked: true })], 'Supprimer ce fichier ?', '« a.txt » n’est pas suivi par Git : il sera supprimé définitivement.', 'Supprimer le fichier'],
    [[change('a.txt')], 'Annuler ces modifications ?', 'Les modifications non indexées de « a.txt » seront définitivement perdues.', 'Annuler les modifications'],
    [
      [change('a'), change('b'), change('c', { untracked: true })],
      'Annuler les modifications de 3 fichiers ?',
      'Les modifications non indexées de 2 fichiers seront définitivement perdues. Un fichier non suivi par Git sera supprimé définitivement.',
      'Tout annuler',
    ],
    [
      [change('c', { untracked: true }), change('d', { untracked: true })],
      'Annuler les modifications de 2 fichiers ?',
      '2 fichiers non suivis par Git seront supprimés définitivement.',
      'Tout annuler',
    ],
  ])('%#: %s', (entries, title, message, action) => {
    expect(discardFilesRequest(entries)).toEqual({ title, message, action });
  });

  it('writes large counts in the French number format', () => {
    const many = Array.from({ length: 1200 }, (_, n) => change(`f${n}`));
    const n = new Intl.NumberFormat('fr-FR').format(1200);
    expect(discardFilesRequest(many).title).toBe(`Annuler les modifications de ${n} fichiers ?`);
  });
});
