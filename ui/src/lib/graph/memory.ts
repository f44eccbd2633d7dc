import type { GraphModeDto, GraphRowDto } from '../gateways/types';

// What the graph view keeps of a repository between two showings: the workspace store holds
// one such record per path (with further members of its own) and the view updates it in place.
export interface GraphMemory {
  mode: GraphModeDto;
  // The virtual scroll position, in pixels.
  top: number;
  selectedId: string | null;
  // The row last handed to the page as selected.
  selectedRow: GraphRowDto | null;
}

export function freshGraphMemory(): GraphMemory {
  return { mode: { kind: 'all' }, top: 0, selectedId: null, selectedRow: null };
}
