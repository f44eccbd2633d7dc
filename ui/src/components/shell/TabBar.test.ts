import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { createWorkspaceGateway } from '../../lib/gateways/workspace';
import type { RepositoryRecord } from '../../lib/gateways/types';
import { WorkspaceStore } from '../../lib/stores/workspace.svelte';
import TabBar from './TabBar.svelte';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const PATHS = ['/w/a', '/w/b', '/w/c', '/w/d'];

// jsdom lays nothing out: the strip spans 0..300 and the tabs stand 120 px apart.
function layOut(scroll = 0) {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const index = PATHS.indexOf(this.dataset.tab ?? '');
    const left = index === -1 ? 0 : index * 120 - scroll;
    const width = index === -1 ? 300 : 110;
    return { left, right: left + width, top: 0, bottom: 40, width, height: 40, x: left, y: 0 } as DOMRect;
  });
}

function setup(active: string) {
  const workspace = new WorkspaceStore(createWorkspaceGateway(fakeIpc().ipc));
  workspace.repositories = PATHS.map((path) => ({ path, name: path.slice(3) }) as RepositoryRecord);
  workspace.tabs = PATHS;
  workspace.openRepository(active);
  const oninset = vi.fn();
  const quickOpen = createRawSnippet(() => ({ render: () => '<span></span>' }));
  render(TabBar, { workspace, oninset, quickOpen });
  return { workspace, oninset };
}

describe('TabBar', () => {
  it('counts the tabs beyond the strip and lists them, the view’s tab checked', async () => {
    layOut();
    const { workspace, oninset } = setup('/w/d');
    // c (240..350) and d (360..470) stand beyond the right edge; d is the view and out of sight.
    const button = await screen.findByRole('button', { name: /2 autres/ });
    expect(oninset).toHaveBeenLastCalledWith(null);
    await fireEvent.click(button);
    const menu = screen.getByRole('menu', { name: 'Onglets cachés' });
    const items = [...menu.querySelectorAll('[role="menuitemcheckbox"]')];
    expect(items.map((item) => [item.textContent?.trim(), item.getAttribute('aria-checked')])).toEqual([
      ['c', 'false'],
      ['d', 'true'],
    ]);
    await fireEvent.click(items[0]);
    expect(workspace.view).toEqual({ kind: 'repository', path: '/w/c' });
  });

  it('publishes the active tab’s distance from the strip start', async () => {
    layOut();
    const { oninset } = setup('/w/b');
    await screen.findByRole('button', { name: /autres/ });
    expect(oninset).toHaveBeenLastCalledWith(120);
  });

  it('closes a tab with the middle button and offers its actions on a right click', async () => {
    layOut();
    const { workspace } = setup('/w/a');
    const tab = document.querySelector('[data-tab="/w/b"]')!;
    await fireEvent(tab, new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
    expect(workspace.tabs).toEqual(['/w/a', '/w/c', '/w/d']);
    await fireEvent.contextMenu(document.querySelector('[data-tab="/w/c"]')!, { clientX: 40, clientY: 30 });
    const menu = screen.getByRole('menu', { name: 'Actions pour c' });
    expect([...menu.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent?.trim())).toEqual([
      'Personnaliser…',
      'Fermer l’onglet',
      'Retirer de la liste',
    ]);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Personnaliser…' }));
    expect(workspace.customizing).toBe('/w/c');
  });
});
