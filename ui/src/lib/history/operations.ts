// What the operation banner says for each kind of operation in progress.
import type { OperationKind } from '../gateways/types';

export interface OperationTexts {
  title: string;
  help: string;
  continueLabel: string;
  abortLabel: string;
  canSkip: boolean;
}

const RESOLVE_THEN_CONTINUE = 'Résolvez les conflits et indexez les fichiers, puis continuez.';

export const OPERATION_TEXTS: Record<Exclude<OperationKind, 'none'>, OperationTexts> = {
  merge: {
    title: 'Fusion en cours',
    help: 'Résolvez les conflits et indexez les fichiers, puis terminez.',
    continueLabel: 'Terminer la fusion',
    abortLabel: 'Annuler la fusion',
    canSkip: false,
  },
  rebase: {
    title: 'Rebase en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: 'Annuler le rebase',
    canSkip: true,
  },
  cherryPick: {
    title: 'Cherry-pick en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: 'Annuler le cherry-pick',
    canSkip: true,
  },
  revert: {
    title: 'Annulation d’un commit en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: 'Abandonner l’annulation',
    canSkip: true,
  },
};

export const SKIP_CONFIRMATION = {
  title: 'Passer ce commit ?',
  message: 'Ce commit ne sera pas appliqué, et les modifications en conflit seront perdues.',
  action: 'Passer ce commit',
};

export function abortConfirmation(kind: Exclude<OperationKind, 'none'>) {
  const label = OPERATION_TEXTS[kind].abortLabel;
  return {
    title: `${label} ?`,
    message: 'La branche revient à son état d’avant cette opération. Les conflits déjà résolus seront perdus.',
    action: label,
  };
}
