import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { CommitSearchDto, GraphModeDto, GraphRowDto, GraphSummaryDto } from './types';

export function createGraphGateway(ipc: Ipc = defaultIpc) {
  return {
    openGraph: (path: string, mode: GraphModeDto) =>
      ipc.invoke<GraphSummaryDto>('open_graph', { path, mode }),
    graphRows: (path: string, mode: GraphModeDto, offset: number, limit: number) =>
      ipc.invoke<GraphRowDto[]>('graph_rows', { path, mode, offset, limit }),
    searchCommits: (path: string, mode: GraphModeDto, query: string) =>
      ipc.invoke<CommitSearchDto>('search_commits', { path, mode, query }),
    locateCommit: (path: string, mode: GraphModeDto, commit: string) =>
      ipc.invoke<number | null>('locate_commit', { path, mode, commit }),
  };
}

export type GraphGateway = ReturnType<typeof createGraphGateway>;
