import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../gateways/fakeIpc';
import { createRemoteGateway } from '../gateways/remote';
import type { CredentialsDto } from '../gateways/types';
import { EMPTY_STEP_TEXT, listenProgress, TransferController } from './transferController.svelte';

const refusal = (code: string, message = '') => ({ code, message });
// A refusal for credentials by a server whose pair a helper of Git would keep.
const asked = (host?: string, save = 'available') => ({ code: 'authRequired', message: '', save, ...(host ? { host } : {}) });
const ann: CredentialsDto = { username: 'ann', password: 'pw', save: true };

// Each call of a command takes the next outcome: a refusal is thrown, a promise is awaited,
// anything else is the answer; when the list runs out the command answers null.
function queue(...outcomes: unknown[]) {
  return () => {
    const next = outcomes.shift() ?? null;
    if (typeof next === 'object' && next !== null && 'code' in next) throw next;
    return next;
  };
}

function deferred<T = null>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

function setup(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const fake = fakeIpc({ repository_operation: () => 'none', confirm_action: () => true, ...answers });
  const changed = vi.fn();
  const failure = vi.fn();
  const controller = new TransferController(createRemoteGateway(fake.ipc), '/r', { changed, failure });
  const sent = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);
  return { controller, fake, changed, failure, sent };
}

// Lets the flow run up to its next wait.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function credentialsAsked(controller: TransferController) {
  await vi.waitFor(() => expect(controller.credentialsRequest).not.toBeNull());
  return controller.credentialsRequest!;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('TransferController transfers', () => {
  it('stores progress of its own operation only, and forgets it when the transfer ends', async () => {
    const gate = deferred();
    const { controller, fake, changed } = setup({ fetch_remotes: () => gate.promise });
    const unlisten = listenProgress(createRemoteGateway(fake.ipc), controller);
    await settle();
    const running = controller.fetch();
    expect(controller.running).toBe('fetch');
    expect(controller.runningLabel).toBe('Récupération des changements');
    expect(controller.cancellable).toBe(true);
    const id = controller.operationId!;
    expect(id).toMatch(/^echange-\d+$/);
    fake.emit('remote-progress', { operationId: 'echange-0', stage: 'receiving', percent: 50 });
    expect(controller.progress).toBeNull();
    fake.emit('remote-progress', { operationId: id, stage: 'receiving', percent: 42 });
    expect(controller.progress).toEqual({ operationId: id, stage: 'receiving', percent: 42 });
    gate.resolve(null);
    await running;
    expect(controller.running).toBe('none');
    expect(controller.progress).toBeNull();
    fake.emit('remote-progress', { operationId: id, stage: 'receiving', percent: 90 });
    expect(controller.progress).toBeNull();
    expect(controller.doneMessage).toBe('Changements récupérés');
    expect(changed).toHaveBeenCalledTimes(1);
    unlisten();
    expect(fake.listening('remote-progress')).toBe(0);
  });

  it('gives each transfer a new id and ignores calls while one runs', async () => {
    const gate = deferred();
    const { controller, sent } = setup({ fetch_remotes: () => gate.promise });
    const first = controller.fetch();
    const id = controller.operationId;
    await controller.pull();
    await controller.local('Fusion en cours', async () => 'fait');
    await controller.removeRemote('origin');
    expect(sent('pull_branch')).toEqual([]);
    expect(sent('confirm_action')).toEqual([]);
    expect(controller.running).toBe('fetch');
    gate.resolve(null);
    await first;
    await controller.fetch();
    expect(controller.operationId).not.toBe(id);
  });

  it('asks again with the refusal after wrong credentials, on the same id, and ends quietly on giving up', async () => {
    const { controller, sent, failure } = setup({
      fetch_remotes: queue(asked(), asked()),
    });
    const running = controller.fetch();
    const first = await credentialsAsked(controller);
    expect(first).toMatchObject({ purpose: 'récupérer les changements', rejected: false });
    controller.answerCredentials(ann);
    await vi.waitFor(() => expect(controller.credentialsRequest?.rejected).toBe(true));
    controller.answerCredentials(null);
    await running;
    const calls = sent('fetch_remotes');
    expect(calls.map((call) => call.credentials)).toEqual([null, ann]);
    expect(calls[1].operationId).toBe(calls[0].operationId);
    expect(controller.credentialsRequest).toBeNull();
    expect(controller.doneMessage).toBeNull();
    expect(failure).not.toHaveBeenCalled();
  });

  it('sends each server only its own pair, and never asks one to keep what no helper keeps', async () => {
    const { controller, sent } = setup({
      fetch_remotes: queue(asked('http://a:1'), asked('http://b:2', 'noHelper'), asked('http://b:2', 'noHelper')),
    });
    const running = controller.fetch();
    expect(await credentialsAsked(controller)).toMatchObject({ host: 'http://a:1', save: 'available', rejected: false });
    controller.noticeProgress({ operationId: controller.operationId!, stage: 'receiving', percent: 100, remote: 'origin' });
    controller.answerCredentials(ann);
    await vi.waitFor(() => expect(controller.credentialsRequest?.host).toBe('http://b:2'));
    expect(controller.credentialsRequest).toMatchObject({ save: 'noHelper', rejected: false });
    expect(controller.progress).toBeNull();  // origin's last stage is not shown while the fork asks
    const bob = { username: 'bob', password: 'pw2', save: true };
    controller.answerCredentials(bob);
    await vi.waitFor(() => expect(sent('fetch_remotes')).toHaveLength(3));
    expect(controller.credentialsRequest).toMatchObject({ host: 'http://b:2', rejected: true });
    controller.answerCredentials({ ...bob, password: 'pw3' });
    await running;
    const forA = { ...ann, host: 'http://a:1' };
    expect(sent('fetch_remotes').map((call) => call.credentials)).toEqual([
      null,
      forA,
      { ...bob, save: false, host: 'http://b:2', others: [forA] },
      { ...bob, password: 'pw3', save: false, host: 'http://b:2', others: [forA] },
    ]);
  });

  it('reports failures with their text, except a stop or conflicts', async () => {
    for (const [code, shown] of [
      ['cancelled', null],
      ['operationConflict', null],
      ['localChangesConflict', 'Des modifications en cours seraient écrasées : validez-les ou mettez-les de côté.'],
      ['remoteUnreachable', 'Impossible de joindre le dépôt distant : délai dépassé'],
    ] as const) {
      const { controller, failure, changed } = setup({ pull_branch: queue(refusal(code, 'délai dépassé')) });
      await controller.pull();
      expect(failure.mock.calls.map((call) => call[0])).toEqual(shown === null ? [] : [shown]);
      expect(controller.doneMessage).toBeNull();
      expect(changed).toHaveBeenCalledTimes(1);
    }
  });

  it('pulls with a merge after asking, with a fresh credentials loop on the same id', async () => {
    const { controller, sent } = setup({
      pull_branch: queue(asked(), refusal('divergentBranches'), asked()),
    });
    const running = controller.pull();
    controller.answerCredentials((await credentialsAsked(controller)) && ann);
    await vi.waitFor(() => expect(sent('confirm_action')).toHaveLength(1));
    expect(sent('confirm_action')[0]).toEqual({
      title: 'Fusionner les changements ?',
      message:
        'Votre branche et la branche distante ont chacune des commits que l’autre n’a pas. Un commit de fusion peut les réunir.',
      action: 'Fusionner',
    });
    const again = await credentialsAsked(controller);
    expect(again.rejected).toBe(false);
    controller.answerCredentials(ann);
    await running;
    const pulls = sent('pull_branch');
    expect(pulls.map((call) => [call.mode, call.credentials])).toEqual([
      ['default', null],
      ['default', ann],
      ['merge', null],
      ['merge', ann],
    ]);
    expect(new Set(pulls.map((call) => call.operationId)).size).toBe(1);
    expect(controller.doneMessage).toBe('Branche mise à jour');
  });

  it('ends a declined merge pull quietly, and shows a merge pull that diverges again', async () => {
    const declined = setup({ pull_branch: queue(refusal('divergentBranches')), confirm_action: () => false });
    await declined.controller.pull();
    expect(declined.sent('pull_branch')).toHaveLength(1);
    expect(declined.failure).not.toHaveBeenCalled();
    const twice = setup({ pull_branch: queue(refusal('divergentBranches'), refusal('divergentBranches')) });
    await twice.controller.pull();
    expect(twice.failure).toHaveBeenCalledWith('Votre branche et la branche distante ont divergé.');
  });

  it('replaces the remote history only after confirmation of a rejected push', async () => {
    const { controller, sent, failure } = setup({ push_branch: queue(refusal('pushRejected'), null) });
    await controller.push({ name: 'main', upstream: 'origin/main' }, ['origin']);
    expect(sent('push_branch').map((call) => call.request)).toEqual([{ kind: 'current' }, { kind: 'forceWithLease' }]);
    const [asked] = sent('confirm_action');
    expect(asked.title).toBe('Envoi refusé par le dépôt distant');
    expect(asked.message).toBe(
      'Le dépôt distant contient des commits absents d’ici. Le plus souvent, il faut d’abord les récupérer avec Pull.\n\nSi vous avez modifié votre historique exprès, par exemple le dernier commit, vous pouvez le remplacer. Git refusera si quelqu’un a envoyé autre chose entre-temps.',
    );
    expect(asked.action).toBe('Remplacer l’historique distant');
    expect(controller.doneMessage).toBe('Changements envoyés');
    expect(failure).not.toHaveBeenCalled();
  });

  it('publishes a branch without upstream on origin, else the first remote, and never without a remote', async () => {
    for (const [remotes, proposed] of [
      [['up', 'origin'], 'origin'],
      [['up', 'miroir'], 'up'],
      [[], null],
    ] as const) {
      const { controller, sent, failure } = setup();
      // A branch of that name on another remote changes nothing.
      await controller.push({ name: 'feature/x', upstream: null }, remotes, ['miroir/feature/x', 'origin/feature']);
      if (proposed === null) {
        expect(sent('confirm_action')).toEqual([]);
        expect(sent('push_branch')).toEqual([]);
        expect(controller.doneMessage).toBeNull();
      } else {
        expect(sent('confirm_action')[0]).toEqual({
          title: 'Publier cette branche ?',
          message: `La branche « feature/x » n’existe pas encore à distance. Elle sera créée sur « ${proposed} », et suivie ensuite.`,
          action: 'Publier la branche',
        });
        expect(sent('push_branch')[0].request).toEqual({ kind: 'publish', remote: proposed, branch: 'feature/x' });
      }
      expect(failure).not.toHaveBeenCalled();
    }
  });

  it('offers to follow a remote branch of the same name that is already there, and pushes to it', async () => {
    const { controller, sent } = setup();
    await controller.push({ name: 'main', upstream: null }, ['up', 'origin'], ['up/main', 'origin/main']);
    expect(sent('confirm_action')).toEqual([
      {
        title: 'Suivre la branche distante ?',
        message: '« origin/main » existe déjà. La branche « main » la suivra désormais, et vos commits y seront envoyés.',
        action: 'Suivre et envoyer',
      },
    ]);
    expect(sent('push_branch').map((call) => call.request)).toEqual([{ kind: 'publish', remote: 'origin', branch: 'main' }]);
  });

  it('sends a branch, a tag and a remote-branch deletion with their requests', async () => {
    const { controller, sent } = setup({ push_branch: queue(null, null, null, asked()) });
    expect(await controller.sendBranch('topic', 'up')).toBe(true);
    await controller.pushTag('release-2', 'origin');
    expect(controller.doneMessage).toBe('Envoi terminé');
    await controller.deleteRemoteBranch('origin/feature/x', 'origin');
    expect(sent('push_branch').map((call) => call.request)).toEqual([
      { kind: 'publish', remote: 'up', branch: 'topic' },
      { kind: 'tag', remote: 'origin', name: 'release-2' },
      { kind: 'deleteBranch', remote: 'origin', branch: 'feature/x' },
    ]);
    expect(sent('confirm_action')).toEqual([
      {
        title: 'Supprimer cette branche distante ?',
        message: 'La branche « feature/x » sera supprimée de « origin », pour tout le monde.',
        action: 'Supprimer la branche distante',
      },
    ]);
    const sending = controller.sendBranch('topic', 'up');
    controller.answerCredentials((await credentialsAsked(controller)) && null);
    expect(await sending).toBe(false);
  });

  it('downloads submodules and LFS files as downloads with their purposes', async () => {
    const { controller, sent } = setup({ update_submodule: queue(asked()) });
    const running = controller.updateSubmodule('libs/core');
    expect(controller.runningLabel).toBe('Récupération des fichiers');
    expect((await credentialsAsked(controller)).purpose).toBe('récupérer ce sous-module');
    controller.answerCredentials(ann);
    await running;
    expect(sent('update_submodule').map((call) => [call.submodule, call.credentials])).toEqual([
      ['libs/core', null],
      ['libs/core', ann],
    ]);
    await controller.lfsPull();
    expect(sent('lfs_pull')).toEqual([{ path: '/r', credentials: null, operationId: controller.operationId }]);
    expect(controller.doneMessage).toBe('Fichiers récupérés');
  });

  it('stops the current operation and leaves its end to the command', async () => {
    const gate = deferred();
    const { controller, sent, failure } = setup({ push_branch: () => gate.promise });
    await controller.cancel();
    expect(sent('cancel_remote')).toEqual([]);
    const running = controller.push({ name: 'main', upstream: 'origin/main' }, ['origin']);
    await controller.cancel();
    expect(sent('cancel_remote')).toEqual([{ operationId: controller.operationId }]);
    expect(controller.running).toBe('push');
    gate.reject(refusal('cancelled'));
    await running;
    expect(controller.running).toBe('none');
    expect(controller.doneMessage).toBeNull();
    expect(failure).not.toHaveBeenCalled();
  });
});

describe('TransferController done message and local actions', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('shows the done message for 2,400 ms, and the next action clears it at once', async () => {
    const { controller } = setup();
    await controller.fetch();
    vi.advanceTimersByTime(2399);
    expect(controller.doneMessage).toBe('Changements récupérés');
    vi.advanceTimersByTime(1);
    expect(controller.doneMessage).toBeNull();
    await controller.fetch();
    const gate = deferred<string | null>();
    const local = controller.local('Fusion en cours', () => gate.promise);
    expect(controller.doneMessage).toBeNull();
    expect(controller.running).toBe('local');
    expect(controller.runningLabel).toBe('Fusion en cours');
    expect(controller.cancellable).toBe(false);
    vi.advanceTimersByTime(5000);
    gate.resolve('Fusion terminée');
    await local;
    expect(controller.doneMessage).toBe('Fusion terminée');
    // The older timer must not clear the newer message.
    vi.advanceTimersByTime(2399);
    expect(controller.doneMessage).toBe('Fusion terminée');
  });

  it('runs local actions without a new id, silent on conflicts, and without a message when none is given', async () => {
    const { controller, failure, changed } = setup();
    await controller.fetch();
    const id = controller.operationId;
    vi.advanceTimersByTime(2400);
    await controller.local('Rebase', async () => null);
    expect(controller.doneMessage).toBeNull();
    await controller.local('Rebase', () => Promise.reject(refusal('operationConflict')));
    await controller.local('Rebase', () => Promise.reject(refusal('git', 'refusé')));
    expect(controller.operationId).toBe(id);
    expect(failure.mock.calls).toEqual([['Git a signalé une erreur : refusé']]);
    expect(changed).toHaveBeenCalledTimes(4);
  });
});

describe('TransferController operation and simple actions', () => {
  it('reads the operation coalesced, and keeps no answer that lands while something runs', async () => {
    const reads = [deferred<string>(), deferred<string>(), deferred<string>()];
    let call = 0;
    const gate = deferred();
    const { controller } = setup({ repository_operation: () => reads[call++].promise, fetch_remotes: () => gate.promise });
    const first = controller.refresh();
    void controller.refresh();
    void controller.refresh();
    reads[0].resolve('merge');
    await settle();
    expect(controller.operation).toBe('merge');
    expect(call).toBe(2);
    const running = controller.fetch();
    reads[1].resolve('none');
    await first;
    expect(controller.operation).toBe('merge');
    gate.resolve(null);
    await running;
    reads[2].reject(refusal('notRepository'));
    await settle();
    expect(controller.operation).toBe('merge');
  });

  it('shows every failure of a simple action, conflicts included, and settles after each', async () => {
    const { controller, sent, failure, changed } = setup({
      repository_operation: () => 'rebase',
      continue_operation: queue(refusal('operationConflict')),
    });
    await controller.refresh();
    await controller.continueOperation();
    expect(sent('continue_operation')).toEqual([{ path: '/r', operation: 'rebase' }]);
    expect(failure).toHaveBeenCalledWith(
      'Des conflits sont à résoudre : corrigez les fichiers signalés, indexez-les, puis terminez l’opération.',
    );
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('says an empty cherry-pick or revert is to be skipped, and takes the text away once a banner action is carried out', async () => {
    for (const [kind, shown] of [
      ['revert', EMPTY_STEP_TEXT],
      ['cherryPick', EMPTY_STEP_TEXT],
      ['rebase', 'Des conflits sont à résoudre : corrigez les fichiers signalés, indexez-les, puis terminez l’opération.'],
    ] as const) {
      let confirm = false;
      const withdraw = vi.fn();
      const fake = fakeIpc({
        repository_operation: () => kind,
        confirm_action: () => confirm,
        continue_operation: queue(refusal('operationConflict')),
      });
      const failure = vi.fn();
      const controller = new TransferController(createRemoteGateway(fake.ipc), '/r', { changed: vi.fn(), failure, withdraw });
      await controller.refresh();
      await controller.continueOperation();
      expect(failure.mock.calls).toEqual([[shown]]);
      await controller.abortOperation();
      expect(withdraw).not.toHaveBeenCalled();
      confirm = true;
      await controller.abortOperation();
      expect(withdraw.mock.calls).toEqual([[shown]]);
      await controller.abortOperation();
      expect(withdraw).toHaveBeenCalledTimes(1);
    }
  });

  it('asks before skipping, aborting and removing a remote, and sends nothing when declined', async () => {
    let confirm = false;
    const { controller, sent, changed } = setup({
      repository_operation: () => 'cherryPick',
      confirm_action: () => confirm,
    });
    await controller.refresh();
    await controller.skipOperation();
    await controller.abortOperation();
    await controller.removeRemote('up');
    expect(sent('skip_operation')).toEqual([]);
    expect(sent('abort_operation')).toEqual([]);
    expect(sent('remove_remote')).toEqual([]);
    expect(changed).toHaveBeenCalledTimes(3);
    confirm = true;
    await controller.skipOperation();
    await controller.abortOperation();
    await controller.removeRemote('up');
    expect(sent('confirm_action').slice(3)).toEqual([
      {
        title: 'Passer ce commit ?',
        message: 'Ce commit ne sera pas appliqué, et les modifications en conflit seront perdues.',
        action: 'Passer ce commit',
      },
      {
        title: 'Annuler le cherry-pick ?',
        message: 'La branche revient à son état d’avant cette opération. Les conflits déjà résolus seront perdus.',
        action: 'Annuler le cherry-pick',
      },
      {
        title: 'Retirer ce dépôt distant ?',
        message:
          'Tarnbeck oubliera « up » pour ce dépôt, avec ses branches distantes. Rien n’est supprimé sur le serveur.',
        action: 'Retirer le dépôt distant',
      },
    ]);
    expect(sent('skip_operation')).toEqual([{ path: '/r', operation: 'cherryPick' }]);
    expect(sent('abort_operation')).toEqual([{ path: '/r', operation: 'cherryPick' }]);
    expect(sent('remove_remote')).toEqual([{ path: '/r', name: 'up' }]);
  });

  it('hands the failures of adding a remote and changing its address back to the caller', async () => {
    const { controller, sent, failure, changed } = setup({
      add_remote: queue(refusal('alreadyExists')),
      remote_url: () => 'https://h/app.git',
    });
    await expect(controller.addRemote('origin', 'https://h/app.git')).rejects.toMatchObject({ code: 'alreadyExists' });
    expect(changed).not.toHaveBeenCalled();
    await controller.setRemoteUrl('origin', 'https://h/autre.git');
    expect(sent('set_remote_url')).toEqual([{ path: '/r', name: 'origin', url: 'https://h/autre.git' }]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(await controller.remoteUrl('origin')).toBe('https://h/app.git');
    expect(failure).not.toHaveBeenCalled();
  });
});

describe('TransferController disposal', () => {
  it('answers a pending credentials request with none and reports nothing afterwards', async () => {
    const { controller, sent, failure, changed } = setup({ push_branch: queue(asked()) });
    const running = controller.push({ name: 'main', upstream: 'origin/main' }, ['origin']);
    await credentialsAsked(controller);
    controller.dispose();
    await running;
    expect(controller.credentialsRequest).toBeNull();
    expect(sent('push_branch')).toHaveLength(1);
    expect(failure).not.toHaveBeenCalled();
    expect(changed).not.toHaveBeenCalled();
    expect(controller.doneMessage).toBeNull();
    await controller.fetch();
    expect(sent('fetch_remotes')).toEqual([]);
  });

  it('drops an answer that lands after disposal', async () => {
    const gate = deferred();
    const { controller, failure, changed, sent } = setup({ pull_branch: () => gate.promise });
    const running = controller.pull();
    controller.dispose();
    gate.reject(refusal('divergentBranches'));
    await running;
    expect(sent('confirm_action')).toEqual([]);
    expect(failure).not.toHaveBeenCalled();
    expect(changed).not.toHaveBeenCalled();
  });
});
