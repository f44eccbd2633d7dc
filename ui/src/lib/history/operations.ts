// What the operation banner says for each kind of operation in progress.
import type { OperationKind } from '../gateways/types';
import { ABORT_LABELS } from '../transfer/transferController.svelte';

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
    abortLabel: ABORT_LABELS.merge,
    canSkip: false,
  },
  rebase: {
    title: 'Rebase en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: ABORT_LABELS.rebase,
    canSkip: true,
  },
  cherryPick: {
    title: 'Cherry-pick en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: ABORT_LABELS.cherryPick,
    canSkip: true,
  },
  revert: {
    title: 'Annulation d’un commit en cours',
    help: RESOLVE_THEN_CONTINUE,
    continueLabel: 'Continuer',
    abortLabel: ABORT_LABELS.revert,
    canSkip: true,
  },
};
