import { ipc as defaultIpc, type Ipc } from '../ipc';
import type {
  ChangesGrouping,
  GitStatus,
  IconChoiceDto,
  NotificationSettingsDto,
  PanelsDto,
  RepositoryIconDto,
  RepositoryRecord,
  Theme,
  WorkspaceDto,
} from './types';

export function createWorkspaceGateway(ipc: Ipc = defaultIpc) {
  return {
    gitStatus: () => ipc.invoke<GitStatus>('git_status'),
    loadWorkspace: () => ipc.invoke<WorkspaceDto>('get_workspace'),
    setOpenTabs: (tabs: string[]) => ipc.invoke<null>('set_open_tabs', { tabs }),
    setTheme: (theme: Theme) => ipc.invoke<null>('set_theme', { theme }),
    setAutomaticUpdates: (enabled: boolean) =>
      ipc.invoke<null>('set_automatic_updates', { enabled }),
    setChangesGrouping: (grouping: ChangesGrouping) =>
      ipc.invoke<null>('set_changes_grouping', { grouping }),
    setNotifications: (settings: NotificationSettingsDto) =>
      ipc.invoke<null>('set_notifications', { settings }),
    setPanels: (panels: PanelsDto) => ipc.invoke<null>('set_panels', { panels }),
    // Resolves with null when the user cancels the picker.
    pickDirectory: (title: string) => ipc.invoke<string | null>('pick_directory', { title }),
    addExistingRepository: (path: string) =>
      ipc.invoke<RepositoryRecord>('add_existing_repository', { path }),
    trustRepository: (path: string) => ipc.invoke<RepositoryRecord>('trust_repository', { path }),
    createRepository: (path: string, allowNonEmpty: boolean) =>
      ipc.invoke<RepositoryRecord>('create_repository', { path, allowNonEmpty }),
    confirmNonEmptyFolder: (path: string) =>
      ipc.invoke<boolean>('confirm_non_empty_folder', { path }),
    removeRepository: (path: string) => ipc.invoke<null>('remove_repository', { path }),
    pickImage: (title: string) => ipc.invoke<string | null>('pick_icon_image', { title }),
    importRepositoryIcon: (source: string) =>
      ipc.invoke<{ file: string; src: string }>('import_repository_icon', { source }),
    customizeRepository: (path: string, displayName: string, icon: IconChoiceDto) =>
      ipc.invoke<{ displayName: string | null; icon: RepositoryIconDto | null }>(
        'customize_repository',
        { path, displayName, icon },
      ),
  };
}

export type WorkspaceGateway = ReturnType<typeof createWorkspaceGateway>;
