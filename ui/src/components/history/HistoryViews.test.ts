import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { createRemoteGateway } from '../../lib/gateways/remote';
import type { ConflictDocument, OperationKind, RebaseCandidateDto, RebaseCandidates } from '../../lib/gateways/types';
import type { MenuCommit } from '../../lib/history/commitMenu';
import { candidate } from '../../lib/history/fixtures';
import type { HistoryService } from '../../lib/history/historyService';
import { stubAnimations } from '../../lib/testAnimations';
import { TransferController } from '../../lib/transfer/transferController.svelte';
import ConflictPanel from './ConflictPanel.svelte';
import HistoryDialogs from './HistoryDialogs.svelte';
import OperationBanner from './OperationBanner.svelte';
import RebaseEditor from './RebaseEditor.svelte';
import RewordDialog from './RewordDialog.svelte';

beforeAll(() => {
  stubAnimations();
  // jsdom has no pointer events: a mouse event with an id carries the positions the rows read.
  window.PointerEvent ??= class extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  } as unknown as typeof PointerEvent;
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const settle = async () => {
  for (let n = 0; n < 5; n += 1) await tick();
  await new Promise((resolve) => setTimeout(resolve));
  await tick();
};

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

const C = candidate('Troisième');
const B = candidate('Deuxième');
const A = candidate('Premier');
const HEAD = C.id;

function candidatesOf(commits: RebaseCandidateDto[]) {
  return { rebaseCandidates: vi.fn(async (): Promise<RebaseCandidates> => ({ head: HEAD, commits })) };
}

async function openEditor(commits = [C, B, A]) {
  const onsubmit = vi.fn();
  const onclose = vi.fn();
  render(RebaseEditor, { history: candidatesOf(commits), from: A.id, onsubmit, onclose });
  await settle();
  return { onsubmit, onclose };
}

const subjects = () => [...document.querySelectorAll('.plan .subject')].map((element) => element.textContent);
const action = (subject: string) => screen.getByLabelText(`Action pour ${subject}`) as HTMLSelectElement;

describe('RebaseEditor', () => {
  it('sends the rows from the bottom up once the plan changes', async () => {
    const { onsubmit } = await openEditor();
    expect(subjects()).toEqual(['Troisième', 'Deuxième', 'Premier']);
    expect(button('Lancer le rebase').disabled).toBe(true);

    await fireEvent.change(action('Deuxième'), { target: { value: 'reword' } });
    const message = screen.getByLabelText('Nouveau message de Deuxième') as HTMLTextAreaElement;
    expect(message.value).toBe('Deuxième');
    await fireEvent.input(message, { target: { value: 'Deuxième, mieux dit' } });
    await fireEvent.click(button('Lancer le rebase'));
    expect(onsubmit).toHaveBeenCalledWith(HEAD, [
      { commit: A.id, action: 'pick', message: null },
      { commit: B.id, action: 'reword', message: 'Deuxième, mieux dit' },
      { commit: C.id, action: 'pick', message: null },
    ]);
  });

  it('refuses a fixup with nothing below it, and a plan back to where it started', async () => {
    await openEditor();
    await fireEvent.click(button('Monter Premier'));
    expect(subjects()).toEqual(['Troisième', 'Premier', 'Deuxième']);
    expect(button('Lancer le rebase').disabled).toBe(false);
    await fireEvent.change(action('Deuxième'), { target: { value: 'fixup' } });
    expect(screen.getByRole('alert').textContent).toBe('« Deuxième » n’a aucun commit précédent auquel se fusionner.');
    expect(button('Lancer le rebase').disabled).toBe(true);

    await fireEvent.change(action('Deuxième'), { target: { value: 'pick' } });
    await fireEvent.click(button('Descendre Premier'));
    expect(subjects()).toEqual(['Troisième', 'Deuxième', 'Premier']);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Lancer le rebase').disabled).toBe(true);
    expect(button('Monter Troisième').disabled).toBe(true);
    expect(button('Descendre Premier').disabled).toBe(true);

    // Up twice from the keyboard: at the top the focus goes to the row's other button.
    button('Monter Premier').focus();
    await fireEvent.click(button('Monter Premier'));
    expect(document.activeElement).toBe(button('Monter Premier'));
    await fireEvent.click(button('Monter Premier'));
    await tick();
    expect(subjects()).toEqual(['Premier', 'Troisième', 'Deuxième']);
    expect(document.activeElement).toBe(button('Descendre Premier'));
  });

  it('moves the dragged row to each row the pointer passes over', async () => {
    await openEditor();
    const rows = () => [...document.querySelectorAll<HTMLElement>('.plan .item')];
    const handle = rows()[2].querySelector('.handle')!;
    await fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientY: 100 });
    expect(rows()[2].classList.contains('dragged')).toBe(true);
    await fireEvent.pointerEnter(rows()[1], { clientY: 80 });
    // The row it displaced glides down under the pointer, which still goes up.
    await fireEvent.pointerEnter(rows()[2], { clientY: 75 });
    expect(subjects()).toEqual(['Troisième', 'Premier', 'Deuxième']);
    await fireEvent.pointerEnter(rows()[0], { clientY: 40 });
    expect(subjects()).toEqual(['Premier', 'Troisième', 'Deuxième']);
    expect(rows()[0].classList.contains('dragged')).toBe(true);
    await fireEvent.pointerEnter(rows()[1], { clientY: 60 });
    expect(subjects()).toEqual(['Troisième', 'Premier', 'Deuxième']);
    await fireEvent.pointerUp(window);
    await fireEvent.pointerEnter(rows()[2], { clientY: 90 });
    expect(subjects()).toEqual(['Troisième', 'Premier', 'Deuxième']);
    expect(document.querySelector('.dragged')).toBeNull();
  });

  it('notes pushed commits, blocks merges and closes without sending', async () => {
    const { onsubmit, onclose } = await openEditor([{ ...C, pushed: true, isMerge: true }, { ...B, pushed: true }, A]);
    expect(screen.getByText('2 commits ont déjà été envoyés : il faudra remplacer l’historique distant.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(
      'Ces commits contiennent une fusion : ils ne peuvent pas être réécrits un par un.',
    );
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(onsubmit).not.toHaveBeenCalled();
  });
});

async function openReword(commits: RebaseCandidateDto[], trackedChanges = false) {
  const onsubmit = vi.fn();
  render(RewordDialog, {
    history: candidatesOf(commits),
    commit: { id: commits[commits.length - 1].id, shortId: commits[commits.length - 1].shortId },
    trackedChanges,
    onsubmit,
    onclose: vi.fn(),
  });
  expect(screen.getByText('Lecture du commit…')).toBeTruthy();
  await settle();
  return onsubmit;
}

describe('RewordDialog', () => {
  it('rewords HEAD whatever the working tree holds, on Enter in the summary', async () => {
    const onsubmit = await openReword([{ ...C, body: 'Le corps.', pushed: true }], true);
    const summary = screen.getByLabelText('Résumé') as HTMLInputElement;
    expect(summary.value).toBe('Troisième');
    expect((screen.getByLabelText('Description') as HTMLTextAreaElement).value).toBe('Le corps.');
    expect(screen.queryByText(/qui suit/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText(/Ce commit est déjà envoyé : il faudra ensuite remplacer l’historique distant \(push forcé\)\./)).toBeTruthy();
    expect(button('Modifier le message').disabled).toBe(true);

    await fireEvent.input(summary, { target: { value: 'Troisième  ' } });
    expect(button('Modifier le message').disabled).toBe(true);
    await fireEvent.input(summary, { target: { value: 'Troisième, corrigé' } });
    await fireEvent.submit(summary.form!);
    expect(onsubmit).toHaveBeenCalledWith(HEAD, 'Troisième, corrigé', 'Le corps.');
  });

  it('blocks an older commit behind merges first, then behind tracked changes', async () => {
    await openReword([{ ...C, isMerge: true }, B], true);
    expect(screen.getByRole('alert').textContent).toBe(
      'Des fusions suivent ce commit : son message ne peut pas être modifié ici sans les défaire.',
    );
    cleanup();
    await openReword([C, B], true);
    expect(screen.getByRole('alert').textContent).toBe(
      'Validez ou mettez de côté vos modifications : les commits qui suivent doivent être rejoués.',
    );
    await fireEvent.input(screen.getByLabelText('Résumé'), { target: { value: 'Autre' } });
    expect(button('Modifier le message').disabled).toBe(true);
  });

  it('tells how many commits are replayed, and submits on Ctrl+Enter', async () => {
    const onsubmit = await openReword([C, B, A]);
    expect(screen.getByText('Les 2 commits qui suivent seront rejoués à l’identique (rebase) : leurs identifiants changeront.')).toBeTruthy();
    const description = screen.getByLabelText('Description');
    await fireEvent.keyDown(description, { key: 'Enter', ctrlKey: true });
    expect(onsubmit).not.toHaveBeenCalled();
    await fireEvent.input(description, { target: { value: 'Pourquoi.' } });
    await fireEvent.keyDown(description, { key: 'Enter', ctrlKey: true });
    expect(onsubmit).toHaveBeenCalledWith(HEAD, 'Premier', 'Pourquoi.');
  });
});

// The banner over the real transfer controller, whose gateway answers from a table.
async function bannerFor(operation: OperationKind, confirmed: boolean, conflicted: boolean) {
  const { ipc, calls } = fakeIpc({ repository_operation: () => operation, confirm_action: () => confirmed });
  const controller = new TransferController(createRemoteGateway(ipc), '/r', { changed: () => {}, failure: () => {} });
  await controller.refresh();
  render(OperationBanner, { controller, conflicted });
  const sent = () => calls.map((call) => call.name).filter((name) => name !== 'repository_operation');
  return { sent, calls };
}

describe('OperationBanner', () => {
  it('finishes a merge, never skips it, and sends no abort when the user keeps it', async () => {
    const { sent, calls } = await bannerFor('merge', false, false);
    expect(screen.getByRole('status').textContent).toContain('Fusion en cours');
    expect(screen.queryByRole('button', { name: 'Passer ce commit' })).toBeNull();
    await fireEvent.click(button('Annuler la fusion'));
    await settle();
    expect(calls.find((call) => call.name === 'confirm_action')?.args.title).toBe('Annuler la fusion ?');
    expect(sent()).toEqual(['confirm_action']);
    await fireEvent.click(button('Terminer la fusion'));
    await settle();
    expect(calls).toContainEqual({ name: 'continue_operation', args: { path: '/r', operation: 'merge' } });
  });

  it('holds its buttons while an action is on its way, so a second click sends nothing', async () => {
    let finish!: () => void;
    const { ipc, calls } = fakeIpc({
      repository_operation: () => 'merge',
      continue_operation: () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    });
    const controller = new TransferController(createRemoteGateway(ipc), '/r', { changed: () => {}, failure: () => {} });
    await controller.refresh();
    render(OperationBanner, { controller, conflicted: false });
    await fireEvent.click(button('Terminer la fusion'));
    await fireEvent.click(button('Terminer la fusion'));
    await settle();
    expect(button('Terminer la fusion').disabled).toBe(true);
    expect(button('Annuler la fusion').disabled).toBe(true);
    finish();
    await settle();
    expect(calls.filter((call) => call.name === 'continue_operation')).toHaveLength(1);
    expect(button('Terminer la fusion').disabled).toBe(false);
  });

  it('holds Continue while files are conflicted, and skips once confirmed', async () => {
    const { sent } = await bannerFor('rebase', true, true);
    expect(screen.getByRole('status').textContent).toContain('Rebase en cours');
    expect(button('Continuer').disabled).toBe(true);
    expect(button('Continuer').title).toBe('Résolvez d’abord les fichiers en conflit');
    await fireEvent.click(button('Passer ce commit'));
    await settle();
    expect(sent()).toEqual(['confirm_action', 'skip_operation']);
  });
});

// Ten common lines, one conflict, seven common lines, one more conflict, two lines.
const lines = (prefix: string, n: number) => Array.from({ length: n }, (_, k) => `${prefix}${k + 1}\n`).join('');
function conflictDocument(blocks = 2): ConflictDocument {
  const block = (n: number) => ({ kind: 'conflict' as const, ours: `a${n}\n`, theirs: n === 1 ? '' : `b${n}\n`, base: null, oursLabel: 'HEAD', theirsLabel: 'feature' });
  const segments = [{ kind: 'text' as const, text: lines('t', 10) }, block(1)];
  if (blocks === 2) segments.push({ kind: 'text', text: lines('m', 7) }, block(2), { kind: 'text', text: lines('z', 2) });
  return { segments, fingerprint: '0123456789abcdef', hasOurs: true, hasTheirs: true };
}

function openPanel(reads: ConflictDocument[], operation: OperationKind = 'merge', apply = vi.fn(async () => null)) {
  const history = {
    readConflict: vi.fn(async () => reads.shift() ?? conflictDocument()),
    resolveSide: vi.fn(async () => null),
    applyResolution: apply,
  };
  const onresolved = vi.fn();
  render(ConflictPanel, { history, file: { path: 'notes.txt' }, operation, onresolved });
  return { history, onresolved };
}

describe('ConflictPanel', () => {
  it('counts one conflict, toggles its choice and applies it', async () => {
    const { history, onresolved } = openPanel([conflictDocument(1)]);
    await settle();
    expect(screen.getByText('1 conflit')).toBeTruthy();
    expect(button('Appliquer').disabled).toBe(true);
    expect(button('Appliquer').title).toBe('Choisissez d’abord une version par conflit');
    const block = within(screen.getByRole('group', { name: 'Conflit 1' }));
    expect(block.getByText('(vide)')).toBeTruthy();
    await fireEvent.click(block.getAllByRole('button', { name: 'Garder' })[0]);
    expect(screen.getByText('Conflit résolu')).toBeTruthy();
    await fireEvent.click(block.getByRole('button', { name: 'Gardée' }));
    expect(screen.getByText('1 conflit')).toBeTruthy();
    expect(button('Appliquer').disabled).toBe(true);
    await fireEvent.click(block.getAllByRole('button', { name: 'Garder' })[1]);
    expect(button('Appliquer').disabled).toBe(false);
    // A double click: the second press comes while the first is still on its way.
    void fireEvent.click(button('Appliquer'));
    await fireEvent.click(button('Appliquer'));
    await settle();
    expect(history.applyResolution).toHaveBeenCalledTimes(1);
    expect(history.applyResolution).toHaveBeenCalledWith('notes.txt', ['theirs'], '0123456789abcdef');
    expect(onresolved).toHaveBeenCalledTimes(1);
  });

  it('folds the common text and names the sides after a merge’s branch', async () => {
    openPanel([conflictDocument()]);
    await settle();
    const common = [...document.querySelectorAll('.common')].map((element) =>
      [...element.children].map((line) => line.textContent).join(' '),
    );
    expect(common).toEqual([
      '7 lignes communes t8 t9 t10',
      'm1 m2 m3 m4 m5 m6 m7',
      'z1 z2',
    ]);
    expect(screen.getByText('0 conflit sur 2 résolu')).toBeTruthy();
    expect(screen.getAllByText('Version entrante (feature)')).toHaveLength(2);
    expect(button('Tout garder : version entrante')).toBeTruthy();
  });

  it('names the sides of a rebase, and re-reads and resets after a stale file', async () => {
    const stale = vi.fn(async () => Promise.reject({ code: 'staleDiff', message: '' }));
    const { history } = openPanel([conflictDocument(), conflictDocument()], 'rebase', stale);
    await settle();
    const first = within(screen.getByRole('group', { name: 'Conflit 1' }));
    expect(first.getByText('Version de la base')).toBeTruthy();
    expect(first.getByText('Votre commit')).toBeTruthy();
    await fireEvent.click(first.getAllByRole('button', { name: 'Garder' })[0]);
    await fireEvent.click(within(screen.getByRole('group', { name: 'Conflit 2' })).getByRole('button', { name: 'Garder les deux' }));
    expect(screen.getByText('Les deux sont gardées')).toBeTruthy();
    await fireEvent.click(button('Appliquer'));
    await settle();
    expect(history.applyResolution).toHaveBeenCalledWith('notes.txt', ['ours', 'both'], '0123456789abcdef');
    expect(history.readConflict).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('alert').textContent).toBe(
      'Ce fichier a changé entre-temps : vérifiez la différence, puis recommencez.',
    );
    expect(screen.getByText('0 conflit sur 2 résolu')).toBeTruthy();
  });

  it('offers the whole file when it cannot be compared, saying which side deletes it', async () => {
    const { history } = openPanel([{ segments: null, fingerprint: '', hasOurs: true, hasTheirs: false }], 'cherryPick');
    await settle();
    expect(screen.getByText(/Ce fichier a été modifié d’un côté et supprimé de l’autre\./)).toBeTruthy();
    await fireEvent.click(button('Garder : version appliquée (supprime le fichier)'));
    await settle();
    expect(history.resolveSide).toHaveBeenCalledWith('notes.txt', 'theirs');
    expect(button('Garder : votre version')).toBeTruthy();
  });
});

describe('HistoryDialogs', () => {
  function host(operation: OperationKind = 'none') {
    const local = vi.fn(async (_label: string, _action: () => Promise<string | null>) => {});
    const history = {
      ...candidatesOf([C, B, A]),
      cherryPick: vi.fn(async () => null),
      runInteractiveRebase: vi.fn(async () => null),
    } as unknown as HistoryService;
    const onfailure = vi.fn();
    const view = render(HistoryDialogs, {
      history,
      controller: { running: 'none', operation, local },
      trackedChanges: false,
      onfailure,
    });
    return {
      local,
      history,
      onfailure,
      dialogs: view.component as unknown as { openCommitMenu: (c: MenuCommit, x: number, y: number) => void },
    };
  }

  it('copies the id from the menu, and says so when the clipboard refuses it', async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { dialogs, onfailure } = host();
    for (const refused of [false, true]) {
      if (refused) writeText.mockRejectedValueOnce(new DOMException('refusé', 'NotAllowedError'));
      dialogs.openCommitMenu({ id: B.id, shortId: B.shortId }, 10, 10);
      await tick();
      await fireEvent.click(screen.getByRole('menuitem', { name: 'Copier l’identifiant' }));
      await settle();
      expect(writeText).toHaveBeenLastCalledWith(B.id);
      expect(onfailure.mock.calls).toEqual(
        refused ? [['Impossible de copier l’identifiant : le presse-papiers a refusé la copie.']] : [],
      );
    }
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it('runs a cherry-pick and a submitted rebase as local actions with their texts', async () => {
    const { local, history, dialogs } = host();
    dialogs.openCommitMenu({ id: B.id, shortId: B.shortId }, 10, 10);
    await tick();
    expect(screen.getByRole('menu', { name: `Actions du commit ${B.shortId}` })).toBeTruthy();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Reprendre ce commit ici (cherry-pick)' }));
    expect(local).toHaveBeenCalledWith('Cherry-pick en cours', expect.any(Function));
    expect(await local.mock.calls[0][1]()).toBe('Commit repris');
    expect(history.cherryPick).toHaveBeenCalledWith(B.id);

    dialogs.openCommitMenu({ id: A.id, shortId: A.shortId }, 10, 10);
    await tick();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Rebase interactif à partir d’ici…' }));
    await settle();
    await fireEvent.change(action('Premier'), { target: { value: 'drop' } });
    await fireEvent.click(button('Lancer le rebase'));
    await settle();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(local).toHaveBeenLastCalledWith('Rebase interactif en cours', expect.any(Function));
    expect(await local.mock.calls[1][1]()).toBe('Rebase terminé');
    expect(history.runInteractiveRebase).toHaveBeenCalledWith(A.id, HEAD, [
      { commit: A.id, action: 'drop', message: null },
      { commit: B.id, action: 'pick', message: null },
      { commit: C.id, action: 'pick', message: null },
    ]);
  });

  it('locks the history items while an operation is in progress', async () => {
    const { dialogs } = host('rebase');
    dialogs.openCommitMenu({ id: B.id, shortId: B.shortId }, 10, 10);
    await tick();
    const item = screen.getByRole('menuitem', { name: 'Modifier le message…' }) as HTMLButtonElement;
    expect(item.disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: 'Copier l’identifiant' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
