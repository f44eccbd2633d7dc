import { describe, expect, it, vi } from 'vitest';
import { commandErrorText } from '../errors';
import { fakeIpc } from '../gateways/fakeIpc';
import { createHistoryGateway } from '../gateways/history';
import type { OperationKind } from '../gateways/types';
import { commitMenu } from './commitMenu';
import { candidate } from './fixtures';
import { foldCommonText, progressText, sideNames } from './conflict';
import { HistoryService, type HistoryCalls } from './historyService';
import { moveItem, planChanged, planItems, planProblem, planSteps, type PlanItem } from './plan';


// Newest first, as the candidates arrive.
const C = candidate('C');
const B = candidate('B', { body: 'Corps de B' });
const A = candidate('A');
const COMMITS = [C, B, A];

function withActions(...actions: PlanItem['action'][]): PlanItem[] {
  return planItems(COMMITS).map((item, n) => ({ ...item, action: actions[n] }));
}

describe('rebase plan', () => {
  it('starts as picks with the full message, unchanged, and sends oldest first', () => {
    const items = planItems(COMMITS);
    expect(items.map((item) => item.message)).toEqual(['C', 'B\n\nCorps de B', 'A']);
    expect(planChanged(COMMITS, items)).toBe(false);
    const reworded = withActions('pick', 'reword', 'pick');
    expect(planChanged(COMMITS, reworded)).toBe(true);
    expect(planSteps(reworded)).toEqual([
      { commit: A.id, action: 'pick', message: null },
      { commit: B.id, action: 'reword', message: 'B\n\nCorps de B' },
      { commit: C.id, action: 'pick', message: null },
    ]);
    expect(planChanged(COMMITS, moveItem(items, 2, 1))).toBe(true);
  });

  it.each([
    ['a pick, then a squash and a fixup above it', ['fixup', 'squash', 'pick'], null],
    ['a squash into a kept commit below', ['squash', 'pick', 'pick'], null],
    ['a fixup at the bottom', ['pick', 'pick', 'fixup'], '« A » n’a aucun commit précédent auquel se fusionner.'],
    ['a squash above only drops', ['pick', 'squash', 'drop'], '« B » n’a aucun commit précédent auquel se fusionner.'],
    ['a reword as the kept commit below', ['fixup', 'reword', 'drop'], null],
  ] as const)('checks %s', (_, actions, problem) => {
    expect(planProblem(COMMITS, withActions(...actions))).toBe(problem);
  });

  it('asks for a message only while the action is reword, and puts a merge first', () => {
    const items = withActions('pick', 'reword', 'pick');
    items[1].message = '  \n ';
    expect(planProblem(COMMITS, items)).toBe('Écrivez un message pour « B ».');
    items[1].action = 'pick';
    expect(planProblem(COMMITS, items)).toBeNull();
    const merged = [C, { ...B, isMerge: true }, A];
    expect(planProblem(merged, planItems(merged))).toBe(
      'Ces commits contiennent une fusion : ils ne peuvent pas être réécrits un par un.',
    );
  });

  it('moves by taking out and inserting, and ignores moves that go nowhere', () => {
    expect(moveItem(['c', 'b', 'a'], 2, 0)).toEqual(['a', 'c', 'b']);
    expect(moveItem(['c', 'b', 'a'], 0, 2)).toEqual(['b', 'a', 'c']);
    for (const [from, to] of [[1, 1], [-1, 0], [0, 3], [5, 1]]) {
      expect(moveItem(['c', 'b', 'a'], from, to)).toEqual(['c', 'b', 'a']);
    }
  });
});

describe('conflict texts', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, k) => `l${k + 1}`).join('\n') + '\n';

  it.each([
    ['a first segment of 10 lines', 10, true, false, { head: [], hidden: 7, tail: ['l8', 'l9', 'l10'] }],
    ['a middle segment of 7 lines', 7, false, false, { head: lines(7).trim().split('\n'), hidden: 0, tail: [] }],
    ['a middle segment of 8 lines', 8, false, false, { head: ['l1', 'l2', 'l3'], hidden: 2, tail: ['l6', 'l7', 'l8'] }],
    ['a last segment of 5 lines', 5, false, true, { head: ['l1', 'l2', 'l3'], hidden: 2, tail: [] }],
    ['a last segment of 4 lines', 4, false, true, { head: ['l1', 'l2', 'l3', 'l4'], hidden: 0, tail: [] }],
  ])('folds %s', (_, count, first, last, folded) => {
    expect(foldCommonText(lines(count), first, last)).toEqual(folded);
  });

  it('splits at CR LF as at LF, dropping one final line ending only', () => {
    expect(foldCommonText('a\r\nb\r\n\r\n', false, false)).toEqual({ head: ['a', 'b', ''], hidden: 0, tail: [] });
  });

  it.each([
    [0, 1, '1 conflit'],
    [1, 1, 'Conflit résolu'],
    [0, 3, '0 conflit sur 3 résolu'],
    [1, 3, '1 conflit sur 3 résolu'],
    [2, 3, '2 conflits sur 3 résolus'],
  ])('counts %i of %i as "%s"', (chosen, count, text) => {
    expect(progressText(chosen, count)).toBe(text);
  });

  it('names the sides after the operation, and the incoming side after its branch', () => {
    expect(sideNames('rebase', 'feature')).toEqual({ ours: 'Version de la base', theirs: 'Votre commit' });
    expect(sideNames('revert')).toEqual({ ours: 'Votre version', theirs: 'Version appliquée' });
    expect(sideNames('merge', '  feature ')).toEqual({ ours: 'Votre version', theirs: 'Version entrante (feature)' });
    expect(sideNames('none', '  ').theirs).toBe('Version entrante');
  });
});

function fakeCalls(confirmed: boolean) {
  return {
    operation: vi.fn(async () => 'none'),
    confirmAction: vi.fn(async () => confirmed),
    rebaseOnto: vi.fn(async () => null),
  } as unknown as HistoryCalls & { confirmAction: ReturnType<typeof vi.fn>; rebaseOnto: ReturnType<typeof vi.fn> };
}

describe('HistoryService', () => {
  it('rebases onto a reference only once the user confirms', async () => {
    const declined = fakeCalls(false);
    expect(await new HistoryService(declined, '/r').rebaseOnto('origin/main', 'feature')).toBe(false);
    expect(declined.confirmAction).toHaveBeenCalledWith({
      title: 'Rebaser feature sur origin/main ?',
      message:
        'Les commits propres à « feature » seront réécrits au-dessus de « origin/main ». S’ils ont déjà été envoyés, il faudra remplacer l’historique distant.',
      action: 'Rebaser',
    });
    expect(declined.rebaseOnto).not.toHaveBeenCalled();

    const accepted = fakeCalls(true);
    expect(await new HistoryService(accepted, '/r').rebaseOnto('origin/main', 'feature')).toBe(true);
    expect(accepted.rebaseOnto).toHaveBeenCalledWith('/r', 'origin/main');
  });

  it('starts no operation while another is stopped, and says so rather than keeping silent', async () => {
    let current: OperationKind = 'merge';
    const { ipc, calls } = fakeIpc({ repository_operation: () => current, confirm_action: () => true });
    const service = new HistoryService(createHistoryGateway(ipc), '/r');
    const id = 'c'.repeat(40);
    const starts = [
      () => service.merge('autre'),
      () => service.rebaseOnto('autre', 'main'),
      () => service.cherryPick(id),
      () => service.revert(id),
      () => service.runInteractiveRebase(id, id, []),
      () => service.rewordCommit(id, id, 'Résumé', ''),
    ];
    const started = () => calls.map((call) => call.name).filter((name) => !['repository_operation', 'confirm_action'].includes(name));
    for (const start of starts) {
      const refusal = await start().catch((error: unknown) => error);
      expect(commandErrorText(refusal)).toBe(
        'Une opération est déjà en cours dans ce dépôt : terminez-la ou annulez-la avec le bandeau en haut de la page, puis recommencez.',
      );
    }
    expect(started()).toEqual([]);
    current = 'none';
    for (const start of starts) await start();
    expect(started()).toEqual([
      'merge_reference', 'rebase_onto', 'cherry_pick_commit', 'revert_commit', 'run_interactive_rebase', 'reword_commit',
    ]);
  });
});

describe('commit menu', () => {
  const actions = () => ({
    locked: false,
    cherryPick: vi.fn(),
    revert: vi.fn(),
    reword: vi.fn(),
    interactiveRebase: vi.fn(),
    copyId: vi.fn(),
  });

  it('locks the history items while something runs, and leaves the name dialogs to the page', () => {
    const commit = { id: 'a'.repeat(40), shortId: 'aaaaaaa' };
    const free = commitMenu(commit, actions());
    expect(free.label).toBe('Actions du commit aaaaaaa');
    expect(free.items.filter((item) => item.disabled).map((item) => item.label)).toEqual([
      'Nouvelle branche à partir d’ici…',
      'Nouveau tag ici…',
    ]);
    const createTag = vi.fn();
    const locked = commitMenu(commit, { ...actions(), locked: true, createBranch: vi.fn(), createTag });
    expect(locked.items.filter((item) => !item.disabled).map((item) => item.label)).toEqual([
      'Nouvelle branche à partir d’ici…',
      'Nouveau tag ici…',
      'Copier l’identifiant',
    ]);
    locked.items[1].run();
    expect(createTag).toHaveBeenCalledWith(commit.id, 'aaaaaaa');
  });
});

