// A hosting store over the real gateway and a recording bridge, for component tests.
import { fakeIpc } from '../gateways/fakeIpc';
import { createHostingGateway } from '../gateways/hosting';
import { createShellGateway } from '../gateways/shell';
import type { Forge } from '../gateways/types';
import { defaultHostingSettings, HostingStore } from './hostingStore.svelte';
import type { HostingSettingsDto } from './types';

export function hostingStoreForTests(
  answers: Parameters<typeof fakeIpc>[0] = {},
  settings: Partial<HostingSettingsDto> = {},
) {
  const bridge = fakeIpc(answers);
  const store = new HostingStore(createHostingGateway(createShellGateway(bridge.ipc), bridge.ipc));
  store.settings = { ...defaultHostingSettings, ...settings };
  return { store, bridge };
}

// Connected accounts named Ann, for views that only ask whether a service is connected.
export function connectedAs(forges: Forge[]): Partial<HostingSettingsDto> {
  const account = { email: '', organization: 'halvorne', displayName: 'Ann', method: 'token' as const };
  return Object.fromEntries(forges.map((forge) => [forge, account]));
}
