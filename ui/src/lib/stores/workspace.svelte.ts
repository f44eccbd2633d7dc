import { SvelteMap } from 'svelte/reactivity';
import { commandErrorText, isCommandError } from '../errors';
import type { WorkspaceGateway } from '../gateways/workspace';
import type {
  ChangesGrouping,
  Forge,
  GitStatus,
  GraphModeDto,
  GraphRowDto,
  IconChoiceDto,
  NotificationSettingsDto,
  PanelsDto,
  RepositoryRecord,
  Theme,
} from '../gateways/types';
import { RepositoryPickerService } from '../repositoryPicker';

export type View = { kind: 'home' } | { kind: 'settings' } | { kind: 'repository'; path: string };

// A clone asked from outside the home page: an address to type, or a hosting service to browse.
export type CloneRequest = 'address' | Forge;

export interface CommitDraft {
  subject: string;
  body: string;
  amend: boolean;
}

// What a repository's page remembers while the program runs, so that it reopens where it was.
export interface GraphViewState {
  mode: GraphModeDto;
  top: number;
  selectedId: string | null;
  selectedRow: GraphRowDto | null;
  changesSelected: boolean;
  workingSelection: unknown;
  draft: CommitDraft;
  sections: Record<string, boolean>;
}

export const DEFAULT_NOTIFICATIONS: NotificationSettingsDto = {
  enabled: true,
  myBranchPipelines: true,
  allPipelines: false,
  myPullRequests: true,
  reviewPullRequests: false,
  onSuccess: true,
  onFailure: true,
  onStop: false,
  allRepositories: false,
  keepInTray: false,
};

export const DEFAULT_PANELS: PanelsDto = {
  right: true,
  bottom: true,
  rightWidth: 320,
  bottomHeight: 300,
  leftWidth: 232,
};

const GROUPINGS: readonly string[] = ['list', 'folder', 'status', 'module', 'nature'];

export interface SizeRange {
  min: number;
  max: number;
}

// Ranges of the resizable panels for the current window (W) or page area (A, H).
export const leftWidthRange = (windowWidth: number): SizeRange => ({
  min: 160,
  max: Math.max(160, Math.min(480, windowWidth - 620)),
});
export const rightWidthRange = (areaWidth: number): SizeRange => ({
  min: 240,
  max: Math.max(240, Math.min(900, areaWidth - 480)),
});
// Above the bottom card the history keeps its header, a filter bar on two lines, the column
// header, the changes row and three commit rows.
const HISTORY_MIN_HEIGHT = 340;
export const bottomHeightRange = (areaHeight: number): SizeRange => ({
  min: 120,
  max: Math.max(120, Math.min(900, areaHeight - HISTORY_MIN_HEIGHT)),
});

// A stored size is only shown within the range of the moment; it changes when the user resizes.
export const shownSize = (value: number, range: SizeRange): number =>
  Math.round(Math.min(range.max, Math.max(range.min, value)));

export const FILE_CHANGE_REFRESH_MS = 1500;

type AdditionResult = RepositoryRecord | null;

// The one store of workspace state. Setting changes show at once and are sent in the
// background; every save of one kind goes through its own queue, so that an older value can
// never be written after a newer one.
export class WorkspaceStore {
  git = $state.raw<GitStatus | null>(null);
  repositories = $state.raw<RepositoryRecord[]>([]);
  tabs = $state.raw<string[]>([]);
  view = $state.raw<View>({ kind: 'home' });
  theme = $state<Theme>('system');
  automaticUpdates = $state(true);
  changesGrouping = $state<ChangesGrouping>('list');
  notifications = $state.raw<NotificationSettingsDto>(DEFAULT_NOTIFICATIONS);
  panels = $state.raw<PanelsDto>(DEFAULT_PANELS);
  untrustedFolder = $state<string | null>(null);
  ready = $state(false);
  busy = $state(false);
  refreshCount = $state(0);
  fileChangeCount = $state(0);
  pendingClone = $state<CloneRequest | null>(null);
  settingsSection = $state<string | null>(null);
  customizing = $state<string | null>(null);
  #failure = $state<string | null>(null);

  readonly gateway: WorkspaceGateway;
  readonly service: RepositoryPickerService;
  requestedFolder: string | null = null;
  #lastRefresh = 0;
  #fileChangeTimer: ReturnType<typeof setTimeout> | null = null;
  #graphViews = new Map<string, GraphViewState>();
  #changeGroupStates = new Map<string, SvelteMap<string, boolean>>();
  #groupingSaves: Promise<void> = Promise.resolve();
  #notificationSaves: Promise<void> = Promise.resolve();
  #tabSaves: Promise<void> = Promise.resolve();
  #panelSaves: Promise<void> = Promise.resolve();

  constructor(gateway: WorkspaceGateway) {
    this.gateway = gateway;
    this.service = new RepositoryPickerService(gateway);
  }

  get failure(): string | null {
    return this.#failure;
  }

  // A new failure replaces the trust offer of an older one.
  set failure(text: string | null) {
    this.#failure = text;
    this.untrustedFolder = null;
  }

  get gitAvailable(): boolean {
    return this.git?.available ?? false;
  }

  get activeRepository(): RepositoryRecord | null {
    const view = this.view;
    return view.kind === 'repository' ? this.find(view.path) : null;
  }

  find(path: string): RepositoryRecord | null {
    return this.repositories.find((record) => record.path === path) ?? null;
  }

  #fail(error: unknown): void {
    this.failure = commandErrorText(error);
  }

  async initialize(report: (stage: 'git' | 'workspace') => void): Promise<void> {
    this.failure = null;
    try {
      report('git');
      const git = this.gateway.gitStatus();
      // The workspace does not depend on git's answer: it is asked at once, and the stages are
      // still reported in their order. When git fails first, its answer is dropped.
      const saved = this.gateway.loadWorkspace();
      saved.catch(() => {});
      this.git = await git;
      report('workspace');
      const workspace = await saved;
      this.repositories = workspace.repositories;
      this.tabs = workspace.openTabs;
      this.theme = workspace.theme;
      this.automaticUpdates = workspace.automaticUpdates;
      this.changesGrouping = GROUPINGS.includes(workspace.changesGrouping)
        ? (workspace.changesGrouping as ChangesGrouping)
        : 'list';
      this.notifications = workspace.notifications ?? DEFAULT_NOTIFICATIONS;
      this.panels = workspace.panels;
    } catch (error) {
      this.#fail(error);
    }
    this.ready = true;
  }

  async refresh(): Promise<void> {
    const noted = ++this.#lastRefresh;
    try {
      const [git, workspace] = await Promise.all([
        this.gateway.gitStatus(),
        this.gateway.loadWorkspace(),
      ]);
      if (noted !== this.#lastRefresh) return;
      this.git = git;
      this.repositories = workspace.repositories;
      this.refreshCount += 1;
    } catch (error) {
      if (noted === this.#lastRefresh) this.#fail(error);
    }
  }

  // A burst of changes gives one re-read, 1.5 s after its first change.
  noticeFileChange(path: string): void {
    if (this.activeRepository?.path !== path) return;
    this.fileChangeCount += 1;
    if (this.#fileChangeTimer !== null) return;
    this.#fileChangeTimer = setTimeout(() => {
      this.#fileChangeTimer = null;
      void this.refresh();
    }, FILE_CHANGE_REFRESH_MS);
  }

  showHome(): void {
    this.view = { kind: 'home' };
    void this.refresh();
  }

  showSettings(section: string | null = null): void {
    this.settingsSection = section;
    this.view = { kind: 'settings' };
  }

  requestClone(request: CloneRequest): void {
    this.pendingClone = request;
    this.showHome();
  }

  openRepository(path: string): void {
    if (!this.tabs.includes(path)) this.setTabs([...this.tabs, path]);
    this.view = { kind: 'repository', path };
  }

  closeRepository(path: string): void {
    const tabs = this.#closeTab(path);
    if (tabs) this.setTabs(tabs);
  }

  // Moves the view off the tab and answers the list without it, or null when the path was
  // not a tab.
  #closeTab(path: string): string[] | null {
    const index = this.tabs.indexOf(path);
    if (index === -1) return null;
    const tabs = this.tabs.filter((tab) => tab !== path);
    if (this.view.kind === 'repository' && this.view.path === path) {
      const next = tabs[index] ?? tabs[index - 1];
      this.view = next === undefined ? { kind: 'home' } : { kind: 'repository', path: next };
    }
    return tabs;
  }

  setTabs(tabs: string[]): void {
    if (tabs === this.tabs) return;
    this.tabs = tabs;
    this.#tabSaves = this.#tabSaves.then(() =>
      this.gateway.setOpenTabs(tabs).then(
        () => {},
        (error) => this.#fail(error),
      ),
    );
  }

  async #addWith(action: () => Promise<AdditionResult>): Promise<boolean> {
    if (this.busy) return false;
    this.busy = true;
    this.failure = null;
    this.requestedFolder = null;
    let succeeded = true;
    try {
      const record = await action();
      if (record) {
        const listed = this.repositories.some((r) => r.path === record.path);
        this.repositories = listed
          ? this.repositories.map((r) => (r.path === record.path ? record : r))
          : [...this.repositories, record];
        this.openRepository(record.path);
      }
    } catch (error) {
      succeeded = false;
      this.#fail(error);
      if (isCommandError(error) && error.code === 'unsafeRepository') {
        this.untrustedFolder = this.requestedFolder;
      }
    } finally {
      this.busy = false;
    }
    return succeeded;
  }

  #addFolder(path: string): Promise<RepositoryRecord> {
    this.requestedFolder = path;
    return this.gateway.addExistingRepository(path);
  }

  async openExisting(): Promise<void> {
    await this.#addWith(async () => {
      const path = await this.gateway.pickDirectory('Ouvrir un dépôt');
      return path === null ? null : this.#addFolder(path);
    });
  }

  async openFolder(path: string): Promise<void> {
    await this.#addWith(() => this.#addFolder(path));
  }

  async createNew(): Promise<void> {
    await this.#addWith(() => this.service.createRepository());
  }

  async trustRepository(path: string): Promise<void> {
    if (await this.#addWith(() => this.gateway.trustRepository(path))) await this.refresh();
  }

  addCloned(record: RepositoryRecord): void {
    if (!this.find(record.path)) this.repositories = [...this.repositories, record];
    this.openRepository(record.path);
  }

  async pickFolder(title: string): Promise<string | null> {
    try {
      return await this.gateway.pickDirectory(title);
    } catch (error) {
      this.#fail(error);
      return null;
    }
  }

  async removeRepository(path: string): Promise<void> {
    this.failure = null;
    try {
      await this.gateway.removeRepository(path);
    } catch (error) {
      this.#fail(error);
      return;
    }
    // The command has already taken the path out of the saved tabs.
    const tabs = this.#closeTab(path);
    if (tabs) this.tabs = tabs;
    this.repositories = this.repositories.filter((record) => record.path !== path);
    if (this.customizing === path) this.customizing = null;
  }

  startCustomizing(path: string): void {
    if (this.find(path)) this.customizing = path;
  }

  stopCustomizing(): void {
    this.customizing = null;
  }

  importIcon(): Promise<{ file: string; src: string } | null> {
    return this.service.importIcon();
  }

  // Its failure goes to the dialog that asked.
  async customizeRepository(path: string, displayName: string, icon: IconChoiceDto): Promise<void> {
    const answer = await this.gateway.customizeRepository(path, displayName, icon);
    // A re-read already in flight would bring back the old name.
    this.#lastRefresh += 1;
    this.repositories = this.repositories.map((record) =>
      record.path === path
        ? {
            ...record,
            displayName: answer.displayName,
            icon: answer.icon,
            name: answer.displayName ?? record.folderName,
          }
        : record,
    );
  }

  async setTheme(theme: Theme): Promise<void> {
    const previous = this.theme;
    this.theme = theme;
    try {
      await this.gateway.setTheme(theme);
    } catch (error) {
      this.theme = previous;
      this.#fail(error);
    }
  }

  async setAutomaticUpdates(enabled: boolean): Promise<void> {
    const previous = this.automaticUpdates;
    this.automaticUpdates = enabled;
    try {
      await this.gateway.setAutomaticUpdates(enabled);
    } catch (error) {
      this.automaticUpdates = previous;
      this.#fail(error);
    }
  }

  setChangesGrouping(grouping: ChangesGrouping): Promise<void> {
    const previous = this.changesGrouping;
    this.changesGrouping = grouping;
    this.#groupingSaves = this.#groupingSaves.then(async () => {
      try {
        await this.gateway.setChangesGrouping(grouping);
      } catch (error) {
        // A later choice is not undone.
        if (this.changesGrouping === grouping) this.changesGrouping = previous;
        this.#fail(error);
      }
    });
    return this.#groupingSaves;
  }

  setNotifications(changes: Partial<NotificationSettingsDto>): Promise<void> {
    const settings = { ...this.notifications, ...changes };
    this.notifications = settings;
    this.#notificationSaves = this.#notificationSaves.then(() =>
      this.gateway.setNotifications(settings).then(
        () => {},
        (error) => this.#fail(error),
      ),
    );
    return this.#notificationSaves;
  }

  togglePanel(key: 'right' | 'bottom'): void {
    this.panels = { ...this.panels, [key]: !this.panels[key] };
    this.savePanels();
  }

  resizePanel(sizes: Partial<Pick<PanelsDto, 'leftWidth' | 'rightWidth' | 'bottomHeight'>>): void {
    this.panels = { ...this.panels, ...sizes };
  }

  savePanels(): void {
    const panels = this.panels;
    this.#panelSaves = this.#panelSaves.then(() =>
      this.gateway.setPanels(panels).then(
        () => {},
        (error) => this.#fail(error),
      ),
    );
  }

  dismissFailure(): void {
    this.failure = null;
  }

  graphView(path: string): GraphViewState {
    const known = this.#graphViews.get(path);
    if (known) return known;
    const state = $state<GraphViewState>({
      mode: { kind: 'all' },
      top: 0,
      selectedId: null,
      selectedRow: null,
      changesSelected: false,
      workingSelection: null,
      draft: { subject: '', body: '', amend: false },
      sections: {},
    });
    this.#graphViews.set(path, state);
    return state;
  }

  changeGroups(path: string): SvelteMap<string, boolean> {
    let groups = this.#changeGroupStates.get(path);
    if (!groups) {
      groups = new SvelteMap();
      this.#changeGroupStates.set(path, groups);
    }
    return groups;
  }

  // Drops the pending re-read; nothing else outlives the store.
  dispose(): void {
    if (this.#fileChangeTimer !== null) clearTimeout(this.#fileChangeTimer);
    this.#fileChangeTimer = null;
  }
}
