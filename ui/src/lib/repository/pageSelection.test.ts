import { describe, expect, it } from 'vitest';
import type { GraphRowDto, StashDto } from '../gateways/types';
import { makeRow } from '../graph/fixtures';
import { cardKey, PageSelection } from './pageSelection.svelte';

const stash = (index: number, id: string, message = 'On main: essai'): StashDto => ({ index, id, message, timestamp: 0 });

function routed({ changesSelected = false, selectedRow = null as GraphRowDto | null } = {}) {
  const log: string[] = [];
  const memory = { selectedRow, changesSelected };
  let rightShown = false;
  const selection = new PageSelection({
    memory,
    commit: {
      select: (row) => log.push(`select ${row.id}`),
      selectCommit: (id) => log.push(`selectCommit ${id}`),
    },
    working: { setActive: (flag) => log.push(`active ${flag}`) },
    pulls: () => ({ select: (id) => log.push(`pull ${id}`) }),
    runs: () => ({ select: (id) => log.push(`run ${id}`) }),
    showRight: () => (rightShown = true),
  });
  log.length = 0;
  return { selection, memory, log, rightShown: () => rightShown };
}

describe('page selection', () => {
  it('lets a graph row change only the remembered row while a stash is shown', () => {
    const { selection, memory, log } = routed();
    selection.selectStash(stash(0, 's'.repeat(40)));
    log.length = 0;
    const row = makeRow(4);
    selection.rowSelected(row);
    expect(memory.selectedRow).toBe(row);
    expect(log).toEqual([]);
    expect(selection.stash?.index).toBe(0);
    // The explicit return to the commit shows the remembered row again.
    selection.backToCommit();
    expect(selection.stash).toBeNull();
    expect(log).toEqual(['pull null', 'run null', 'active false', `select ${row.id}`]);
  });

  it('keeps the changes when the graph hands over its first row after they were chosen', () => {
    const { selection, memory, log } = routed();
    selection.selectChanges();
    selection.rowSelected(makeRow(0));
    expect(selection.changesSelected).toBe(true);
    expect(memory.changesSelected).toBe(true);
    expect(log).toEqual(['pull null', 'run null', 'active true', `select ${makeRow(0).id}`]);
  });

  it('selects the changes when an operation starts, and only then', () => {
    const { selection } = routed();
    selection.operationChanged('none');
    expect(selection.changesSelected).toBe(false);
    selection.operationChanged('merge');
    expect(selection.changesSelected).toBe(true);
    selection.backToCommit();
    // Still in the merge, or moving from one kind to another, is no new start.
    selection.operationChanged('merge');
    selection.operationChanged('rebase');
    expect(selection.changesSelected).toBe(false);
    selection.operationChanged('none');
    selection.operationChanged('cherryPick');
    expect(selection.changesSelected).toBe(true);
  });

  it('follows the shown stash through a new listing by its id, or goes back to the commit', () => {
    const row = makeRow(2);
    const { selection, log } = routed({ selectedRow: row });
    const shown = stash(1, 'b'.repeat(40), 'On main: deux');
    selection.selectStash(shown);
    // Listings before the references are loaded say nothing.
    selection.stashesChanged([], false);
    expect(selection.stash).toBe(shown);
    const moved = stash(0, 'b'.repeat(40), 'On main: deux');
    selection.stashesChanged([moved, stash(1, 'c'.repeat(40))], true);
    expect(selection.stash).toBe(moved);
    log.length = 0;
    selection.stashesChanged([stash(0, 'c'.repeat(40))], true);
    expect(selection.stash).toBeNull();
    expect(log.at(-1)).toBe(`select ${row.id}`);
  });

  it('clears the other subjects when a pull request or a pipeline is chosen, opening the card', () => {
    const { selection, log, rightShown } = routed({ changesSelected: true });
    selection.selectStash(stash(0, 'a'.repeat(40)));
    log.length = 0;
    selection.selectPull(7);
    expect(log).toEqual(['active false', 'run null', 'pull 7']);
    expect([selection.stash, selection.changesSelected, rightShown()]).toEqual([null, false, true]);
    log.length = 0;
    selection.selectRun('42');
    expect(log).toEqual(['active false', 'pull null', 'run 42']);
  });

  it.each([
    [true, { id: 3 }, null, 'changes'],
    [false, { id: 3 }, { id: '9' }, 'pull:3'],
    [false, null, { id: '9' }, 'pipeline:9'],
    [false, null, null, 'commit'],
  ] as const)('keys the right card (changes %s, pull %o, run %o) as %s', (changes, pull, run, key) => {
    expect(cardKey(changes, pull, run)).toBe(key);
  });
});
