// Stand-ins for the hosting accounts and the build notifier, behind the interfaces the shell
// uses, until those features arrive.
import type { Forge, NotificationSettingsDto } from '../gateways/types';
import { TestNotifier } from './testNotifier.svelte';

export interface HostingAccounts {
  initialize(): Promise<void>;
  connectedTo(service: Forge): boolean;
  // The connected account's display name per service.
  displayName(service: Forge): string | null;
  openLink(url: string): void;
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
  // Sends a test notification; `refused` tells whether the system turned it down.
  sendTest(): Promise<void>;
  readonly refused: boolean;
}

export const FORGES: Forge[] = ['bitbucket', 'gitlab', 'github', 'azure'];

export function createHostingAccounts(openUrl: (url: string) => Promise<unknown>): HostingAccounts {
  return {
    initialize: () => Promise.resolve(),
    connectedTo: () => false,
    displayName: () => null,
    openLink: (url) => void openUrl(url).catch(() => {}),
  };
}

export function createBuildNotifier(
  send: (title: string, body: string) => Promise<boolean> = () => Promise.resolve(false),
): BuildNotifier {
  const tester = new TestNotifier(send);
  return {
    notices: [],
    update() {},
    focus: null,
    stop() {},
    sendTest: () => tester.send(),
    get refused() {
      return tester.refused;
    },
  };
}
