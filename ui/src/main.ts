import { mount } from 'svelte';
import './styles/global.css';
import App from './App.svelte';
import { startErrorReports } from './lib/errorReports';
import { createGateways } from './lib/gateways';
import { ipc } from './lib/ipc';

// Error reports are set up on the side; the shell never waits for them.
void startErrorReports(ipc);

const app = mount(App, {
  target: document.getElementById('app')!,
  props: { gateways: createGateways(ipc) },
});

export default app;
