import { ipc as defaultIpc, type Ipc } from '../ipc';

// Operations of the desktop shell itself, reached through the same bridge as the commands.
// This is the only place that names them.
export const SHELL = {
  minimize: 'shell:window.minimize',
  toggleMaximize: 'shell:window.toggleMaximize',
  close: 'shell:window.close',
  startDragging: 'shell:window.startDragging',
  startResizeDragging: 'shell:window.startResizeDragging',
  isMaximized: 'shell:window.isMaximized',
  isFocused: 'shell:window.isFocused',
  isDecorated: 'shell:window.isDecorated',
  show: 'shell:window.show',
  setFocus: 'shell:window.setFocus',
  version: 'shell:app.version',
  open: 'shell:opener.open',
  restart: 'shell:process.restart',
  emit: 'shell:event.emit',
  updateCheck: 'shell:updater.check',
  updateDownloadAndInstall: 'shell:updater.downloadAndInstall',
  notificationPermission: 'shell:notification.permission',
  requestNotificationPermission: 'shell:notification.requestPermission',
  showNotification: 'shell:notification.show',
} as const;

// Sent by the shell while `updateDownloadAndInstall` runs.
export const UPDATER_PROGRESS_EVENT = 'updater-progress';

export type UpdaterProgress =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export type ResizeEdge =
  | 'North'
  | 'South'
  | 'East'
  | 'West'
  | 'NorthEast'
  | 'NorthWest'
  | 'SouthEast'
  | 'SouthWest';

export interface FoundUpdate {
  version: string;
  notes: string | null;
}

// Permission answers may come as a flag or as the web's permission words.
export type PermissionAnswer = boolean | 'granted' | 'denied' | 'default';

export function createShellGateway(ipc: Ipc = defaultIpc) {
  return {
    minimize: () => ipc.invoke<null>(SHELL.minimize),
    toggleMaximize: () => ipc.invoke<null>(SHELL.toggleMaximize),
    close: () => ipc.invoke<null>(SHELL.close),
    startDragging: () => ipc.invoke<null>(SHELL.startDragging),
    // The window has no frame: its edges are dragged from the page.
    startResizeDragging: (edge: ResizeEdge) => ipc.invoke<null>(SHELL.startResizeDragging, { edge }),
    isMaximized: () => ipc.invoke<boolean>(SHELL.isMaximized),
    isFocused: () => ipc.invoke<boolean>(SHELL.isFocused),
    isDecorated: () => ipc.invoke<boolean>(SHELL.isDecorated),
    show: () => ipc.invoke<null>(SHELL.show),
    setFocus: () => ipc.invoke<null>(SHELL.setFocus),
    version: () => ipc.invoke<string>(SHELL.version),
    openUrl: (url: string) => ipc.invoke<null>(SHELL.open, { url }),
    restart: () => ipc.invoke<null>(SHELL.restart),
    emit: (event: string, payload: unknown) => ipc.invoke<null>(SHELL.emit, { event, payload }),
    checkUpdate: () =>
      ipc.invoke<{ version: string; notes?: string | null } | null>(SHELL.updateCheck),
    // Resolves once the package is downloaded, verified and installed.
    downloadAndInstall: (version: string, onProgress: (progress: UpdaterProgress) => void) => {
      const unlisten = ipc.listen<UpdaterProgress>(UPDATER_PROGRESS_EVENT, onProgress);
      return ipc
        .invoke<null>(SHELL.updateDownloadAndInstall, { version })
        .finally(() => unlisten());
    },
    notificationPermission: () => ipc.invoke<PermissionAnswer>(SHELL.notificationPermission),
    requestNotificationPermission: () =>
      ipc.invoke<PermissionAnswer>(SHELL.requestNotificationPermission),
    showNotification: (title: string, body: string) =>
      ipc.invoke<boolean>(SHELL.showNotification, { title, body }),
  };
}

export type ShellGateway = ReturnType<typeof createShellGateway>;
