import { textHash } from '../avatar';

// Every commit row, and the working-changes row above them, is this high (CSS pixels).
export const ROW_HEIGHT = 36;
// Rows built beyond the visible ones, above and below.
export const OVERSCAN = 4;
// The largest height given to the scrolling content; web views lose precision or refuse
// taller boxes, so longer histories scroll proportionally.
export const SCROLL_HEIGHT_CAP = 15_000_000;

export const FIRST_LANE_X = 14;
export const LANE_SPACING = 16;
export const GRAPH_COLUMN_MIN = 84;
export const GRAPH_COLUMN_MAX = 360;

export interface RowWindow {
  // The virtual scroll position: row i's top edge lies at 36 × i − top in the viewport.
  top: number;
  // Rows first to end − 1 are built.
  first: number;
  end: number;
}

export function scrollHeight(rowCount: number): number {
  return Math.min(rowCount * ROW_HEIGHT, SCROLL_HEIGHT_CAP);
}

function extents(viewportHeight: number, rowCount: number) {
  return {
    maxScroll: Math.max(0, scrollHeight(rowCount) - viewportHeight),
    maxTop: Math.max(0, rowCount * ROW_HEIGHT - viewportHeight),
  };
}

export function virtualWindow(scroll: number, viewportHeight: number, rowCount: number): RowWindow {
  const { maxScroll, maxTop } = extents(viewportHeight, rowCount);
  const clamped = Math.min(Math.max(0, scroll), maxScroll);
  // Below the cap the mapping is the identity; computing it would only add rounding errors.
  const top = maxScroll === 0 ? 0 : maxScroll === maxTop ? clamped : (clamped / maxScroll) * maxTop;
  return {
    top,
    first: Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN),
    end: Math.min(rowCount, Math.ceil((top + viewportHeight) / ROW_HEIGHT) + OVERSCAN),
  };
}

export function physicalScrollTop(top: number, viewportHeight: number, rowCount: number): number {
  const { maxScroll, maxTop } = extents(viewportHeight, rowCount);
  if (maxTop === 0) return 0;
  const clamped = Math.max(0, Math.min(top, maxTop));
  return maxScroll === maxTop ? clamped : (clamped / maxTop) * maxScroll;
}

export function laneX(lane: number): number {
  return FIRST_LANE_X + LANE_SPACING * lane;
}

// The width that every lane needs; wider than the column on histories with many lanes, whose
// graph then scrolls sideways inside the column.
export function graphContentWidth(laneCount: number): number {
  return laneX(laneCount - 1) + FIRST_LANE_X;
}

// The columns of the commit table beside the graph and the message.
export const AUTHOR_COLUMN = 124;
export const DATE_COLUMN = 72;
export const COMMIT_COLUMN = 60;
// The message is what a row is read for: the graph column gives way before it goes below this.
export const MESSAGE_MIN = 320;
// The rows' margin on either side of the table.
export const TABLE_MARGIN = 8;

export interface TableColumns {
  graph: number;
  author: boolean;
  commit: boolean;
  // The value of `grid-template-columns` for the header and the rows.
  template: string;
}

// The columns for a view `viewWidth` px wide (0 while it is not laid out): the commit column
// goes at most 860 px, the author column at most 640 px, and the graph column, which scrolls
// sideways anyway, narrows to leave the message its room.
export function tableColumns(viewWidth: number, laneCount: number): TableColumns {
  const commit = viewWidth === 0 || viewWidth > 860;
  const author = viewWidth === 0 || viewWidth > 640;
  const fixed = DATE_COLUMN + (author ? AUTHOR_COLUMN : 0) + (commit ? COMMIT_COLUMN : 0);
  const room = viewWidth === 0 ? GRAPH_COLUMN_MAX : viewWidth - 2 * TABLE_MARGIN - fixed - MESSAGE_MIN;
  const graph = Math.min(graphColumnWidth(laneCount), Math.max(GRAPH_COLUMN_MIN, room));
  const template = [
    `${graph}px`,
    'minmax(0, 1fr)',
    author ? `${AUTHOR_COLUMN}px` : null,
    `${DATE_COLUMN}px`,
    commit ? `${COMMIT_COLUMN}px` : null,
  ]
    .filter((column) => column !== null)
    .join(' ');
  return { graph, author, commit, template };
}

export function graphColumnWidth(laneCount: number): number {
  return Math.min(GRAPH_COLUMN_MAX, Math.max(GRAPH_COLUMN_MIN, graphContentWidth(laneCount)));
}

// A stable colour number (1 to 8) for a branch name; the usual trunk names take the first.
export function branchColorIndex(name: string): number {
  if (name === 'main' || name === 'master') return 1;
  return (textHash(name) % 7) + 2;
}

// The CSS colour of lane colour j (0 to 7), the token numbered j + 1.
export function laneColorVar(color: number): string {
  return `var(--color-lane-${(color % 8) + 1})`;
}
