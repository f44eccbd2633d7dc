import { describe, expect, it, vi } from 'vitest';
import { createReferenceGateway } from '../gateways/reference';
import { failure, local, refs, scriptedIpc, stash, target } from './fixtures';
import { ReferenceActions, ReferenceModel, stashLabel } from './referenceModel.svelte';
import { isValidLfsPattern, isValidRefName, isValidRemoteUrl } from './rules';

const PATH = '/w/app';

function actions(answers: Parameters<typeof scriptedIpc>[0], confirms: boolean[] = []) {
  const fake = scriptedIpc(answers, confirms);
  return { fake, actions: new ReferenceActions(createReferenceGateway(fake.ipc), PATH) };
}

function model(answers: Parameters<typeof scriptedIpc>[0], confirms: boolean[] = []) {
  const fake = scriptedIpc(answers, confirms);
  const onChanged = vi.fn();
  const onFailure = vi.fn();
  const references = new ReferenceModel(createReferenceGateway(fake.ipc), PATH, onChanged, onFailure);
  return { fake, references, onChanged, onFailure };
}

describe('ReferenceActions', () => {
  it('offers to stash when local edits block a switch; accepting stashes with untracked files and switches', async () => {
    const { fake, actions: a } = actions({ switch_branch: [failure('localChangesConflict'), null] }, [true]);
    expect(await a.switchTo('feature')).toBe(true);
    expect(fake.sent('confirm_action')).toEqual([
      {
        title: 'Mettre vos modifications de côté ?',
        message:
          'Changer vers « feature » écraserait des modifications en cours. Elles peuvent être mises de côté dans un stash, pour les reprendre plus tard.',
        action: 'Mettre de côté et changer',
      },
    ]);
    expect(fake.sent('stash_save')).toEqual([{ path: PATH, message: 'Avant de passer à feature', includeUntracked: true }]);
    expect(fake.names()).toEqual(['switch_branch', 'confirm_action', 'stash_save', 'switch_branch']);
  });

  it('changes nothing when the stash offer is declined, and offers nothing for other failures', async () => {
    const declined = actions({ switch_branch: [failure('localChangesConflict')] }, [false]);
    expect(await declined.actions.switchTo('feature')).toBe(false);
    expect(declined.fake.names()).toEqual(['switch_branch', 'confirm_action']);

    const other = actions({ switch_branch: [failure('git', 'boom')] });
    await expect(other.actions.switchTo('feature')).rejects.toEqual(failure('git', 'boom'));
    expect(other.fake.names()).toEqual(['switch_branch']);
  });

  it('checks out a remote branch as its existing local branch, or tracks it', async () => {
    const listing = refs({ local: [local('main', { isCurrent: true }), local('feature')] });
    const existing = actions({ switch_branch: [null] });
    await existing.actions.checkoutRemote(target('origin/feature'), 'origin', listing);
    expect(existing.fake.names()).toEqual(['switch_branch']);
    expect(existing.fake.sent('switch_branch')).toEqual([{ path: PATH, name: 'feature' }]);

    const fresh = actions({ track_remote_branch: [null] });
    await fresh.actions.checkoutRemote(target('up/feature/x'), 'up', refs({ local: [local('feature')] }));
    expect(fresh.fake.sent('track_remote_branch')).toEqual([{ path: PATH, name: 'up/feature/x' }]);
  });

  it('gives no stash offer when tracking a remote branch meets local edits', async () => {
    const { fake, actions: a } = actions({ track_remote_branch: [failure('localChangesConflict')] }, [true]);
    await expect(a.checkoutRemote(target('origin/new'), 'origin', refs())).rejects.toEqual(failure('localChangesConflict'));
    expect(fake.names()).toEqual(['track_remote_branch']);
  });

  it.each([
    ['declining the first question', [false], ['confirm_action'], false],
    ['declining the second question keeps the branch', [true, false], ['confirm_action', 'delete_branch', 'confirm_action'], false],
    ['accepting both forces the deletion', [true, true], ['confirm_action', 'delete_branch', 'confirm_action', 'delete_branch'], true],
  ])('deletes an unmerged branch only after two questions: %s', async (_, confirms, calls, done) => {
    const { fake, actions: a } = actions({ delete_branch: [failure('branchNotMerged'), null] }, confirms);
    expect(await a.deleteBranch('essai')).toBe(done);
    expect(fake.names()).toEqual(calls);
    expect(fake.sent('delete_branch').map((args) => args.force)).toEqual(done ? [false, true] : calls.includes('delete_branch') ? [false] : []);
    if (confirms.length === 2) expect(fake.sent('confirm_action')[1].title).toBe('Cette branche n’a pas été fusionnée');
  });

  it('drops a stash by position and id after asking with its label; applies and pops without asking', async () => {
    const entry = stash(1, 'On main: réglages');
    const { fake, actions: a } = actions({ stash_apply: [null] }, [true]);
    await a.applyStash(entry);
    await a.popStash(entry);
    await a.dropStash(entry);
    expect(fake.sent('stash_apply').map((args) => args.action)).toEqual(['apply', 'pop', 'drop']);
    expect(fake.sent('stash_apply')[2]).toEqual({ path: PATH, index: 1, id: entry.id, action: 'drop' });
    expect(fake.sent('confirm_action')).toEqual([
      {
        title: 'Supprimer ce stash ?',
        message: 'Les modifications mises de côté dans « réglages » seront définitivement perdues.',
        action: 'Supprimer le stash',
      },
    ]);
  });
});

describe('stashLabel', () => {
  it.each([
    ['WIP on main: 1a2b3c4 msg', 'Sans titre, sur main'],
    ['WIP on feature/x: 1a2b3c4 msg', 'Sans titre, sur feature/x'],
    ['On main: a\nb', 'a\nb'],
    ['On main: Avant de passer à feature', 'Avant de passer à feature'],
    ['On main: ratio: 2:1', 'ratio: 2:1'],
    ['autosave', 'autosave'],
    ['WIP sur main', 'WIP sur main'],
  ])('%j → %j', (message, label) => expect(stashLabel(message)).toBe(label));
});

describe('ReferenceModel', () => {
  it('keeps the listing when a read fails, reports the text and counts as loaded', async () => {
    const first = refs({ local: [local('main', { isCurrent: true })] });
    const { references, onFailure } = model({ repository_refs: [first, failure('notRepository')] });
    expect(references.loaded).toBe(false);
    await references.refresh();
    expect(references.current?.name).toBe('main');
    await references.refresh();
    expect(references.refs).toBe(first);
    expect(references.loaded).toBe(true);
    expect(onFailure).toHaveBeenCalledWith('Ce dossier n’est pas un dépôt Git.');
  });

  it('marks loaded after a first failed read too, and assigns nothing once disposed', async () => {
    const { references, onFailure } = model({ repository_refs: [failure('git', 'x')] });
    await references.refresh();
    expect(references.loaded).toBe(true);
    expect(references.refs.local).toEqual([]);

    let release!: (value: unknown) => void;
    const late = model({ repository_refs: () => new Promise((resolve) => (release = resolve)) });
    const reading = late.references.refresh();
    late.references.dispose();
    release(refs({ local: [local('main')] }));
    await reading;
    expect(late.references.refs.local).toEqual([]);
    expect(onFailure).toHaveBeenCalledTimes(1);
  });

  it('runs one action at a time, reports its failure, then re-reads and asks the page to refresh', async () => {
    let release!: () => void;
    const { fake, references, onChanged, onFailure } = model({
      repository_refs: [refs()],
      switch_branch: () => new Promise<void>((_, reject) => (release = () => reject(failure('git', 'verrou')))),
    });
    const first = references.switchTo('a');
    expect(references.busy).toBe(true);
    await references.switchTo('b');
    expect(fake.sent('switch_branch')).toEqual([{ path: PATH, name: 'a' }]);
    release();
    await first;
    expect(onFailure).toHaveBeenCalledWith('Git a signalé une erreur : verrou');
    expect(fake.sent('repository_refs')).toHaveLength(1);
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(references.busy).toBe(false);
  });

  it('hands a failed submission back to the dialog without re-reading; a good one settles', async () => {
    const { fake, references, onChanged, onFailure } = model({
      repository_refs: [refs()],
      create_branch: [failure('alreadyExists'), null],
    });
    await expect(references.createBranch('feat', 'a'.repeat(40), true)).rejects.toEqual(failure('alreadyExists'));
    expect(references.busy).toBe(false);
    expect(fake.sent('repository_refs')).toEqual([]);
    expect(onFailure).not.toHaveBeenCalled();
    await references.createBranch('feat', 'a'.repeat(40), true);
    expect(fake.sent('create_branch')[1]).toEqual({ path: PATH, name: 'feat', start: 'a'.repeat(40), switch: true });
    expect(fake.sent('repository_refs')).toHaveLength(1);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('sends an empty stash message as typed', async () => {
    const { fake, references } = model({ repository_refs: [refs()], stash_save: [null] });
    await references.stashSave('', true);
    expect(fake.sent('stash_save')).toEqual([{ path: PATH, message: '', includeUntracked: true }]);
  });
});

describe('the interface’s rules', () => {
  it.each([
    ['feature/login', true],
    ['v1.0', true],
    ['a b', false],
    ['', false],
    ['@', false],
    ['HEAD', false],
    ['-x', false],
    ['/x', false],
    ['x/', false],
    ['x.', false],
    ['a..b', false],
    ['a@{1}', false],
    ['a~1', false],
    ['a^', false],
    ['a:b', false],
    ['a?', false],
    ['a*', false],
    ['a[', false],
    ['a\\b', false],
    ['a\u007f', false],
    ['a\tb', false],
    ['a//b', false],
    ['a/.b', false],
    ['a/b.lock', false],
    ['@x', true],
    // The back end refuses C1 controls; the interface lets them through.
    ['a\u0085b', true],
  ])('name %j → %s', (name, valid) => expect(isValidRefName(name)).toBe(valid));

  it.each([
    ['https://example.org/r.git', true],
    ['git@example.org:r.git', true],
    ['/srv/git/r', true],
    ['file:///srv/git/r', true],
    ['SSH://host/r', true],
    ['ftp://host/r', false],
    ['ext::sh -c evil', false],
    ['https://', false],
    ['-u', false],
    ['', false],
  ])('address %j → %s', (url, valid) => expect(isValidRemoteUrl(url)).toBe(valid));

  it.each([
    ['*.psd', true],
    ['  *.psd  ', true],
    ['#x', false],
    ['-x', false],
    ['a\nb', false],
    ['   ', false],
  ])('pattern %j → %s', (pattern, valid) => expect(isValidLfsPattern(pattern)).toBe(valid));
});
