// A stand-in for the build notifier, behind the interface the shell uses, until it arrives.
import type { Forge, NotificationSettingsDto } from '../gateways/types';
import { TestNotifier } from './testNotifier.svelte';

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
