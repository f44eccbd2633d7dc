import type { GraphRowDto } from '../gateways/types';
import { branchColorIndex, laneX, ROW_HEIGHT } from './geometry';

const HALF_ROW = ROW_HEIGHT / 2;
const LINE_WIDTH = 2;
const DOT_RADIUS = 6;
const DOT_OUTLINE = 2;
const LINK_STUB_X = 44;
const LINK_STUB_SPACING = 14;
const LINK_STUBS_PER_ROW = 3;
// Lines stop this far before the column's right edge, clear of the message text.
export const EDGE_GAP = 4;
// Control-point offsets that make a lane change read as a soft S rather than a kink.
const CURVE_FAR = 11.52;
const CURVE_NEAR = 7.92;

export interface LanePalette {
  // Lane colour j is lanes[j], j from 0 to 7.
  lanes: string[];
  // Drawn around each dot so that it stands clear of the lines behind it.
  outline: string;
}

export interface DrawParams {
  first: number;
  end: number;
  top: number;
  width: number;
  height: number;
  // How far the lanes are scrolled sideways: lane x is drawn at laneX − left.
  left?: number;
  row: (index: number) => GraphRowDto | undefined;
  // Set in single-branch mode: every line and dot takes this colour.
  singleColor: number | null;
  palette: LanePalette;
}

export function readLanePalette(element: Element): LanePalette {
  const style = getComputedStyle(element);
  const lanes = [];
  for (let n = 1; n <= 8; n++) lanes.push(style.getPropertyValue(`--color-lane-${n}`).trim());
  return { lanes, outline: style.getPropertyValue('--color-card').trim() };
}

export function drawGraph(ctx: CanvasRenderingContext2D, params: DrawParams): void {
  const { first, end, top, width, height, row, singleColor, palette } = params;
  const left = params.left ?? 0;
  const colorOf = (k: number) => palette.lanes[(singleColor ?? k) % 8];
  const visibleEnd = width - EDGE_GAP;

  ctx.clearRect(0, 0, width, height);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, visibleEnd, height);
  ctx.clip();
  ctx.translate(-left, 0);
  ctx.lineWidth = LINE_WIDTH;
  ctx.lineCap = 'round';

  const stroke = (color: string, path: () => void) => {
    ctx.beginPath();
    path();
    ctx.strokeStyle = color;
    ctx.stroke();
  };

  for (let i = first; i < end; i++) {
    const r = row(i);
    if (!r) continue;
    const y0 = ROW_HEIGHT * i - top;
    const y1 = y0 + ROW_HEIGHT;
    const ym = y0 + HALF_ROW;
    const x = laneX(r.lane);

    for (const edge of r.through) {
      const xe = laneX(edge.lane);
      // Straight lines outside the column would only be clipped; curves still reach into it.
      if (xe - left > width || xe - left < 0) continue;
      stroke(colorOf(edge.color), () => {
        ctx.moveTo(xe, y0);
        ctx.lineTo(xe, y1);
      });
    }
    for (const edge of r.into) {
      const xe = laneX(edge.lane);
      stroke(colorOf(edge.color), () => {
        ctx.moveTo(xe, y0);
        ctx.bezierCurveTo(xe, y0 + CURVE_FAR, x, ym - CURVE_NEAR, x, ym);
      });
    }
    for (const edge of r.out) {
      const xe = laneX(edge.lane);
      stroke(colorOf(edge.color), () => {
        ctx.moveTo(x, ym);
        ctx.bezierCurveTo(x, ym + CURVE_NEAR, xe, y1 - CURVE_FAR, xe, y1);
      });
    }
    r.links.slice(0, LINK_STUBS_PER_ROW).forEach((link, n) => {
      const d = link.merged ? 1 : -1;
      const xt = LINK_STUB_X + LINK_STUB_SPACING * n;
      const k = link.branch === null ? 7 : branchColorIndex(link.branch) - 1;
      const color = palette.lanes[k % 8];
      stroke(color, () => {
        ctx.moveTo(x, ym);
        ctx.bezierCurveTo(x, ym + 13 * d, xt, ym + 7 * d, xt, ym + 20 * d);
      });
      ctx.setLineDash([2, 3]);
      ctx.lineCap = 'butt';
      stroke(color, () => {
        ctx.moveTo(xt, ym + 20 * d);
        ctx.lineTo(xt, ym + 32 * d);
      });
      ctx.setLineDash([]);
      ctx.lineCap = 'round';
    });
  }

  // Dots last, so that they cover every line. A dot whose lane is scrolled out of the column
  // sits half shown on the edge it lies beyond: no commit is shown without its dot.
  ctx.restore();
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, visibleEnd, height);
  ctx.clip();
  for (let i = first; i < end; i++) {
    const r = row(i);
    if (!r) continue;
    const x = Math.min(Math.max(laneX(r.lane) - left, 0), visibleEnd);
    ctx.beginPath();
    ctx.arc(x, ROW_HEIGHT * i - top + HALF_ROW, DOT_RADIUS, 0, Math.PI * 2);
    ctx.fillStyle = colorOf(r.color);
    ctx.fill();
    ctx.lineWidth = DOT_OUTLINE;
    ctx.strokeStyle = palette.outline;
    ctx.stroke();
    ctx.lineWidth = LINE_WIDTH;
  }
  ctx.restore();
}

// Sizes the canvas to the device's pixels (lines stay sharp on dense displays) and draws.
export function paintGraph(
  canvas: HTMLCanvasElement,
  params: Omit<DrawParams, 'palette'>,
  ratio: number = window.devicePixelRatio || 1,
): void {
  const pixelWidth = Math.round(params.width * ratio);
  const pixelHeight = Math.round(params.height * ratio);
  // Assigning a size clears the canvas and its state even when unchanged.
  if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
  if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawGraph(ctx, { ...params, palette: readLanePalette(canvas) });
}
