import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { FoundUpdate, ShellGateway } from './shell';

export function createUpdateGateway(shell: ShellGateway, ipc: Ipc = defaultIpc) {
  let found: FoundUpdate | null = null;
  return {
    supported: () => ipc.invoke<boolean>('updates_supported'),
    // Remembers the release so that `install` puts exactly that one in place.
    async check(): Promise<FoundUpdate | null> {
      const answer = await shell.checkUpdate();
      found = answer ? { version: answer.version, notes: answer.notes ?? null } : null;
      return found;
    },
    async install(
      onProgress: (downloaded: number, total: number | null) => void,
      onFinished: () => void,
    ): Promise<void> {
      if (!found) throw new Error('Aucune mise à jour à installer.');
      let downloaded = 0;
      let total: number | null = null;
      await shell.downloadAndInstall(found.version, (progress) => {
        if (progress.event === 'Started') {
          total = progress.contentLength ?? null;
        } else if (progress.event === 'Progress') {
          downloaded += progress.chunkLength;
          onProgress(downloaded, total);
        }
      });
      onFinished();
      await shell.restart();
    },
  };
}

export type UpdateGateway = ReturnType<typeof createUpdateGateway>;
