import { isCommandError } from './errors';
import type { WorkspaceGateway } from './gateways/workspace';
import type { RepositoryRecord } from './gateways/types';

type PickerGateway = Pick<
  WorkspaceGateway,
  'pickDirectory' | 'createRepository' | 'confirmNonEmptyFolder' | 'pickImage' | 'importRepositoryIcon'
>;

// The two additions that take more than one step: each answers null when the user cancels
// along the way, and throws any other failure.
export class RepositoryPickerService {
  #gateway: PickerGateway;

  constructor(gateway: PickerGateway) {
    this.#gateway = gateway;
  }

  async createRepository(): Promise<RepositoryRecord | null> {
    const folder = await this.#gateway.pickDirectory('Choisir le dossier du nouveau dépôt');
    if (folder === null) return null;
    try {
      return await this.#gateway.createRepository(folder, false);
    } catch (error) {
      if (!isCommandError(error) || error.code !== 'directoryNotEmpty') throw error;
    }
    if (!(await this.#gateway.confirmNonEmptyFolder(folder))) return null;
    return this.#gateway.createRepository(folder, true);
  }

  async importIcon(): Promise<{ file: string; src: string } | null> {
    const source = await this.#gateway.pickImage('Choisir une image');
    if (source === null) return null;
    return this.#gateway.importRepositoryIcon(source);
  }
}
