import { describe, expect, it } from 'vitest';
import { commandErrorText, isCommandError } from './errors';

const GENERAL = 'Une erreur inattendue est survenue.';

// Every code the back end can send.
const CODES = [
  'gitNotInstalled', 'notRepository', 'alreadyRepository', 'directoryNotEmpty',
  'unsafeRepository', 'invalidPath', 'unknownBranch', 'invalidCommit', 'missingIdentity',
  'invalidIdentity', 'emptyMessage', 'emptySelection', 'staleDiff', 'invalidName',
  'localChangesConflict', 'branchNotMerged', 'alreadyExists', 'mergeConflict', 'nothingToStash',
  'staleStash', 'invalidRemoteUrl', 'authRequired', 'sshAuthFailed', 'unknownHost',
  'remoteUnreachable', 'pushRejected', 'noUpstream', 'divergentBranches', 'operationConflict',
  'cancelled', 'staleHistory', 'invalidRebasePlan', 'rebaseOverMerge', 'worktreeDirty',
  'invalidPattern', 'invalidSite', 'invalidAccount', 'invalidReference', 'notConnected',
  'unauthorized', 'oauthUnavailable', 'authorizationDenied', 'authorizationExpired',
  'callbackUnavailable', 'noJiraSite', 'forbidden', 'notFound', 'serviceUnreachable',
  'rateLimited', 'invalidDisplayName', 'unsupportedImage', 'imageTooLarge', 'service', 'git',
  'storage',
];
const CARRIED = ['remoteUnreachable', 'serviceUnreachable', 'service', 'git', 'storage'];

describe('commandErrorText', () => {
  it('gives every code a text of its own, written with typographic apostrophes', () => {
    const texts = CODES.map((code) => commandErrorText({ code, message: 'détail' }));
    expect(new Set(texts).size).toBe(CODES.length);
    for (const [index, text] of texts.entries()) {
      expect(text, CODES[index]).not.toBe(GENERAL);
      expect(text, CODES[index]).not.toContain("'");
      if (!CARRIED.includes(CODES[index])) expect(text, CODES[index]).toMatch(/\.$/);
    }
  });

  it('shows the back end’s message only for the kinds that carry one', () => {
    expect(commandErrorText({ code: 'git', message: 'fatal: bad object' })).toBe(
      'Git a signalé une erreur : fatal: bad object',
    );
    expect(commandErrorText({ code: 'storage', message: 'disque plein' })).toBe(
      'Impossible d’enregistrer vos réglages : disque plein',
    );
    expect(commandErrorText({ code: 'remoteUnreachable', message: '' })).toBe(
      'Impossible de joindre le dépôt distant : ',
    );
    expect(commandErrorText({ code: 'serviceUnreachable' })).toBe('Service injoignable : ');
    expect(commandErrorText({ code: 'staleDiff', message: 'le diff a changé' })).toBe(
      'Ce fichier a changé entre-temps : vérifiez la différence, puis recommencez.',
    );
  });

  it('keeps the texts whose punctuation is easy to get wrong', () => {
    expect(commandErrorText({ code: 'invalidName' })).toBe(
      'Git n’accepte pas ce nom : évitez notamment les espaces et les caractères ~ ^ : ? * [ \\.',
    );
    expect(commandErrorText({ code: 'alreadyRepository' })).toBe(
      'Ce dossier est déjà un dépôt Git : utilisez plutôt « Ouvrir un dépôt ».',
    );
    expect(commandErrorText({ code: 'unknownHost' })).toMatch(
      /^Ce serveur SSH n’est pas encore connu de cette machine : connectez-vous-y une fois depuis un terminal, par exemple avec « ssh -T \S+@\S+ », pour vérifier et accepter son empreinte\.$/,
    );
    expect(commandErrorText({ code: 'invalidSite' })).toMatch(
      /^Cette adresse n’est pas acceptée : indiquez l’adresse de votre site Jira, comme https:\/\/\S+\.atlassian\.net\.$/,
    );
    expect(commandErrorText({ code: 'mergeConflict' })).not.toBe(
      commandErrorText({ code: 'operationConflict' }),
    );
  });

  it.each([
    ['a plain text that looks like a code', 'staleDiff'],
    ['a shell refusal', 'argument manquant : path'],
    ['null', null],
    ['undefined', undefined],
    ['a thrown error', new Error('boom')],
    ['a number', 42],
    ['an unknown code', { code: 'somethingNew', message: 'x' }],
    ['a code that is not text', { code: 7, message: 'x' }],
    ['a code named like an object member', { code: 'toString' }],
  ])('gives the general text for %s', (_, value) => {
    expect(commandErrorText(value)).toBe(GENERAL);
  });
});

describe('isCommandError', () => {
  it('is true exactly for non-null objects with a code member', () => {
    expect(isCommandError({ code: 'git', message: '' })).toBe(true);
    expect(isCommandError({ code: undefined })).toBe(true);
    expect(isCommandError({ message: 'x' })).toBe(false);
    expect(isCommandError('git')).toBe(false);
    expect(isCommandError(null)).toBe(false);
  });
});
