// The requests the name dialog answers, and what it shows for each.
export type NameRequest =
  | { kind: 'createBranch'; start: string; startLabel: string }
  | { kind: 'renameBranch'; name: string }
  | { kind: 'createTag'; target: string; targetLabel: string }
  | { kind: 'stash' }
  | { kind: 'addRemote'; suggestedName: string }
  | { kind: 'editRemoteUrl'; name: string; url: string }
  | { kind: 'lfsTrack' };

export interface NameValues {
  name: string;
  url: string;
  pattern: string;
  message: string;
  option: boolean;
}

export interface NameDialogLayout {
  title: string;
  subtitle: string;
  nameLabel: string | null;
  url: { label: string } | null;
  pattern: { label: string } | null;
  message: { label: string; placeholder: string } | null;
  checkbox: string | null;
  action: string;
}

const layout = (parts: Partial<NameDialogLayout> & Pick<NameDialogLayout, 'title' | 'subtitle' | 'action'>) => ({
  nameLabel: null,
  url: null,
  pattern: null,
  message: null,
  checkbox: null,
  ...parts,
});

export function nameDialogLayout(request: NameRequest): NameDialogLayout {
  switch (request.kind) {
    case 'createBranch':
      return layout({
        title: 'Nouvelle branche',
        subtitle: `À partir de ${request.startLabel}`,
        nameLabel: 'Nom de la branche',
        checkbox: 'Changer vers cette branche',
        action: 'Créer la branche',
      });
    case 'renameBranch':
      return layout({
        title: 'Renommer la branche',
        subtitle: `Nom actuel : ${request.name}`,
        nameLabel: 'Nouveau nom',
        action: 'Renommer',
      });
    case 'createTag':
      return layout({
        title: 'Nouveau tag',
        subtitle: `Sur ${request.targetLabel}`,
        nameLabel: 'Nom du tag',
        message: { label: 'Message (facultatif)', placeholder: 'Avec un message, le tag est annoté.' },
        action: 'Créer le tag',
      });
    case 'stash':
      return layout({
        title: 'Mettre de côté',
        subtitle: 'Vos modifications sont retirées des fichiers et gardées dans un stash.',
        message: { label: 'Message (facultatif)', placeholder: 'Décrivez ce que vous mettez de côté.' },
        checkbox: 'Inclure les fichiers non suivis',
        action: 'Mettre de côté',
      });
    case 'addRemote':
      return layout({
        title: 'Ajouter un dépôt distant',
        subtitle: 'Pour échanger des commits avec ce dépôt.',
        nameLabel: 'Nom',
        url: { label: 'Adresse du dépôt' },
        action: 'Ajouter',
      });
    case 'editRemoteUrl':
      return layout({
        title: 'Modifier l’adresse du dépôt distant',
        subtitle: `Dépôt distant « ${request.name} »`,
        url: { label: 'Nouvelle adresse' },
        action: 'Modifier l’adresse',
      });
    case 'lfsTrack':
      return layout({
        title: 'Suivre des fichiers avec Git LFS',
        subtitle: 'Les fichiers de ce type iront dans Git LFS. Le fichier .gitattributes sera modifié.',
        pattern: { label: 'Motif de fichiers' },
        action: 'Suivre',
      });
  }
}

export function initialName(request: NameRequest): string {
  if (request.kind === 'renameBranch') return request.name;
  if (request.kind === 'addRemote') return request.suggestedName;
  return '';
}

export const initialUrl = (request: NameRequest): string => (request.kind === 'editRemoteUrl' ? request.url : '');
