import { ipc as defaultIpc, type Ipc } from '../ipc';
import { createAboutGateway } from './about';
import { createChangeEvents } from './changeEvents';
import { createCommitGateway } from './commit';
import { createExtrasGateway } from './extras';
import { createGraphGateway } from './graph';
import { createHistoryGateway } from './history';
import { createHostingGateway } from './hosting';
import { createIdentityGateway } from './identity';
import { createNotifier } from './notifier';
import { createReferenceGateway } from './reference';
import { createRemoteGateway } from './remote';
import { sendingSnapshots } from './snapshot.svelte';
import { createShellGateway } from './shell';
import { createStartupGateway } from './startup';
import { createUpdateGateway } from './update';
import { createWindowGateway } from './window';
import { createWorkingTreeGateway } from './workingTree';
import { createWorkspaceGateway } from './workspace';

// Created once by the root component and handed to the shell under these names.
export function createGateways(bridge: Ipc = defaultIpc) {
  const ipc = sendingSnapshots(bridge);
  const shell = createShellGateway(ipc);
  return {
    gateway: createWorkspaceGateway(ipc),
    graphGateway: createGraphGateway(ipc),
    commitGateway: createCommitGateway(ipc),
    workingTreeGateway: createWorkingTreeGateway(ipc),
    referenceGateway: createReferenceGateway(ipc),
    remoteGateway: createRemoteGateway(ipc),
    historyGateway: createHistoryGateway(ipc),
    extrasGateway: createExtrasGateway(ipc),
    identityGateway: createIdentityGateway(ipc),
    changeEvents: createChangeEvents(ipc),
    updateGateway: createUpdateGateway(shell, ipc),
    aboutGateway: createAboutGateway(shell),
    atlassianGateway: createHostingGateway(shell, ipc),
    notifier: createNotifier(shell),
    windowGateway: createWindowGateway(shell),
    startupGateway: createStartupGateway(ipc),
  };
}

export type Gateways = ReturnType<typeof createGateways>;
