import { describe, expect, it, vi } from 'vitest';
import { createExtrasGateway } from '../gateways/extras';
import { failure, scriptedIpc, worktree } from '../references/fixtures';
import { defaultWorktreeFolder, ExtrasModel, worktreeLabel } from './extrasModel.svelte';

const PATH = '/home/u/dev/app';

function model(answers: Parameters<typeof scriptedIpc>[0], confirms: boolean[] = []) {
  const fake = scriptedIpc(
    { submodules: [[]], worktrees: [[]], lfs_status: [{ installed: true, patterns: [] }], ...answers },
    confirms,
  );
  const onChanged = vi.fn();
  const onFailure = vi.fn();
  const extras = new ExtrasModel(createExtrasGateway(fake.ipc), PATH, onChanged, onFailure);
  return { fake, extras, onChanged, onFailure };
}

describe('worktree names and folders', () => {
  it.each([
    ['/home/u/dev/app', 'feature/login', '/home/u/dev/app-feature-login'],
    ['C:\\dev\\app', 'feature/login', 'C:\\dev\\app-feature-login'],
    ['/home/u/dev/app', '  a//b\\c  ', '/home/u/dev/app-a-b-c'],
    ['/home/u/dev/app', '   ', ''],
    ['/app', 'x', '/app/app-x'],
  ])('%s with %j → %j', (repository, branch, folder) => expect(defaultWorktreeFolder(repository, branch)).toBe(folder));

  it('names a worktree on a detached HEAD after its folder', () => {
    expect(worktreeLabel(worktree('/home/u/dev/app-essai/', { branch: null }))).toBe('app-essai');
    expect(worktreeLabel(worktree('C:\\dev\\app-x\\'))).toBe('app-x');
    expect(worktreeLabel(worktree('/x/y', { branch: 'feature/login' }))).toBe('feature/login');
  });
});

describe('ExtrasModel', () => {
  it('reads the three lists together; a failed one keeps its previous value silently', async () => {
    const main = worktree(PATH, { branch: 'main', isMain: true, isCurrent: true });
    const { extras, onFailure } = model({
      worktrees: [[main], failure('git', 'x')],
      lfs_status: [{ installed: false, patterns: ['*.psd'] }],
      submodules: [failure('notRepository')],
    });
    await extras.refresh();
    await extras.refresh();
    expect(extras.worktrees).toEqual([main]);
    expect(extras.lfs).toEqual({ installed: false, patterns: ['*.psd'] });
    expect(extras.submodules).toEqual([]);
    expect(onFailure).not.toHaveBeenCalled();
  });

  it('removes a dirty worktree only after a second question; refusing it shows no failure', async () => {
    const entry = worktree('/home/u/dev/app-essai');
    const refused = model({ remove_worktree: [failure('worktreeDirty')] }, [true, false]);
    await refused.extras.removeWorktree(entry);
    expect(refused.fake.sent('remove_worktree')).toEqual([{ path: PATH, target: entry.path, force: false }]);
    expect(refused.fake.sent('confirm_action').map((args) => args.title)).toEqual([
      'Retirer ce worktree ?',
      'Ce worktree contient des modifications',
    ]);
    expect(refused.fake.sent('confirm_action')[0].message).toBe(
      'Le dossier « /home/u/dev/app-essai » sera supprimé. La branche « app-essai » et ses commits sont conservés.',
    );
    expect(refused.onFailure).not.toHaveBeenCalled();
    expect(refused.onChanged).toHaveBeenCalledTimes(1);

    const forced = model({ remove_worktree: [failure('worktreeDirty'), null] }, [true, true]);
    await forced.extras.removeWorktree(entry);
    expect(forced.fake.sent('remove_worktree').map((args) => args.force)).toEqual([false, true]);
  });

  it('reports a refused removal in the banner, and hands a failed addition back to the dialog', async () => {
    const { extras, fake, onFailure, onChanged } = model(
      { remove_worktree: [failure('git', 'locked')], add_worktree: [failure('alreadyExists')] },
      [true],
    );
    await extras.removeWorktree(worktree('/x'));
    expect(onFailure).toHaveBeenCalledWith('Git a signalé une erreur : locked');
    expect(onChanged).toHaveBeenCalledTimes(1);
    await expect(extras.addWorktree('/x', 'feat', true)).rejects.toEqual(failure('alreadyExists'));
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(fake.sent('add_worktree')).toEqual([{ path: PATH, target: '/x', branch: 'feat', createBranch: true }]);
  });

  it('stops tracking a pattern only when confirmed', async () => {
    const { extras, fake } = model({ lfs_untrack: [null] }, [false, true]);
    await extras.lfsUntrack('*.psd');
    await extras.lfsUntrack('*.psd');
    expect(fake.sent('lfs_untrack')).toEqual([{ path: PATH, pattern: '*.psd' }]);
    expect(fake.sent('confirm_action')[0]).toEqual({
      title: 'Ne plus suivre ce motif ?',
      message: 'Les prochains fichiers « *.psd » ne passeront plus par Git LFS. Ceux déjà enregistrés ne changent pas.',
      action: 'Ne plus suivre',
    });
  });
});
