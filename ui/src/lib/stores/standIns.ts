// Stand-ins for the hosting accounts, the build notifier and the update controller, behind the
// interfaces the shell uses, until those features arrive.
import type { HostedRepository } from '../clone';
import type { Forge, NotificationSettingsDto } from '../gateways/types';

export interface HostedList {
  // None before the first load.
  repositories: HostedRepository[] | null;
  failure: string | null;
}

export interface HostingAccounts {
  initialize(): Promise<void>;
  connectedTo(service: Forge): boolean;
  // The connected account's display name per service.
  displayName(service: Forge): string | null;
  openLink(url: string): void;
  hosted(service: Forge): HostedList;
  // Loads the service's repositories unless a load runs or already happened; `force` loads again.
  loadHosted(service: Forge, force?: boolean): void;
}

export interface NotifierTarget {
  path: string;
  name: string;
  link: string;
}

export interface BuildNotice {
  path: string;
  url: string;
}

export interface BuildNotifierInput {
  settings: NotificationSettingsDto;
  me: Partial<Record<Forge, string | null>>;
  connected: Partial<Record<Forge, boolean>>;
  targets: NotifierTarget[];
}

export interface BuildNotifier {
  readonly notices: BuildNotice[];
  update(input: BuildNotifierInput): void;
  focus: BuildNotice | null;
  stop(): void;
}

export interface UpdateController {
  readonly supported: boolean;
  start(automatic: boolean): void;
  check(): void;
  stop(): void;
}

export const FORGES: Forge[] = ['bitbucket', 'gitlab', 'github', 'azure'];

export function createHostingAccounts(openUrl: (url: string) => Promise<unknown>): HostingAccounts {
  return {
    initialize: () => Promise.resolve(),
    connectedTo: () => false,
    displayName: () => null,
    openLink: (url) => void openUrl(url).catch(() => {}),
    hosted: () => ({ repositories: null, failure: null }),
    loadHosted: () => {},
  };
}

export function createBuildNotifier(): BuildNotifier {
  return { notices: [], update() {}, focus: null, stop() {} };
}

export function createUpdateController(): UpdateController {
  return { supported: false, start() {}, check() {}, stop() {} };
}
