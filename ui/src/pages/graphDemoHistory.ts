// A made-up history for looking at the graph view without a repository: blocks of 64 commits
// with short-lived branches that fork from and merge back into main, repeated (in eight
// variants) as far as asked. Any page of a million commits is computed on demand. The newest
// block keeps its branches open. In single-branch mode every branch shows main's line below
// its own commits.
import type { GraphGateway } from '../lib/gateways/graph';
import type {
  CommitSearchDto,
  GraphModeDto,
  GraphRefDto,
  GraphRowDto,
  GraphSummaryDto,
  LaneEdge,
} from '../lib/gateways/types';

const BLOCK = 64;
const VARIANTS = 8;
const EXTERNAL = -1;

interface SimCommit {
  parents: number[];
  branch: string | null;
  merges: string | null;
}

interface BlockRow {
  local: number;
  branch: string | null;
  merges: string | null;
  forks: string[];
  lane: number;
  color: number;
  through: LaneEdge[];
  into: LaneEdge[];
  out: LaneEdge[];
}

interface Block {
  rows: BlockRow[];
  mainRows: number[];
  // Open branches of the newest block: name -> rows of its own commits, tip first, and the
  // main row it forked from.
  open: Map<string, { rows: number[]; base: number }>;
}

const NAMES = [
  'feature/recherche',
  'fix/encodage',
  'feature/avatars',
  'refactor/pages',
  'feature/export',
  'fix/fuite-memoire',
  'feature/theme-sombre',
  'chore/dependances',
];
const MESSAGES = [
  'Corrige le calcul des voies sur les fusions',
  'Ajoute la recherche par identifiant',
  'Met à jour les dépendances',
  'Simplifie la lecture des références',
  'Accélère le chargement des pages',
  'Traduit les messages d’erreur',
  'Supprime un avertissement du compilateur',
  'Documente le format des lignes',
  'Répare le défilement au clavier',
  'Refond la barre d’outils du graphe',
  'Teste les cas limites du pager',
  'Évite une allocation par ligne',
];
const AUTHORS = [
  'Ada Lovelace',
  'Grace Hopper',
  'Linus Pauling',
  'Marie Curie',
  'alan.turing',
  'Émilie du Châtelet',
];

function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function mix(n: number): number {
  let h = Math.imul(n ^ 0x9e3779b9, 0x85ebca6b) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

function simulate(seed: number, newest: boolean): SimCommit[] {
  const rnd = random(seed);
  const commits: SimCommit[] = [{ parents: [EXTERNAL], branch: null, merges: null }];
  let main = 0;
  const open: { name: string; head: number; commits: number }[] = [];
  const used = new Set<string>();
  const closing = () => open.filter((b) => b.commits > 0).length;
  // The newest block ends with a commit on main: its tip is the first row.
  while (commits.length < BLOCK - (newest ? 1 : closing())) {
    const r = rnd();
    const add = (c: SimCommit) => commits.push(c) - 1;
    if (open.length < 4 && r < 0.2) {
      const name = NAMES[Math.floor(rnd() * NAMES.length)];
      if (!used.has(name)) open.push({ name, head: main, commits: 0 });
      used.add(name);
    } else if (open.length > 0 && r < 0.55) {
      const b = open[Math.floor(rnd() * open.length)];
      b.head = add({ parents: [b.head], branch: b.name, merges: null });
      b.commits += 1;
    } else if (!newest && open.some((b) => b.commits > 1) && r < 0.66) {
      const at = open.findIndex((b) => b.commits > 1 && rnd() < 0.6);
      if (at < 0) continue;
      const [b] = open.splice(at, 1);
      main = add({ parents: [main, b.head], branch: null, merges: b.name });
    } else {
      main = add({ parents: [main], branch: null, merges: null });
    }
  }
  if (newest) {
    commits.push({ parents: [main], branch: null, merges: null });
  } else {
    for (const b of open.filter((o) => o.commits > 0)) {
      main = commits.push({ parents: [main, b.head], branch: null, merges: b.name }) - 1;
    }
  }
  return commits;
}

// Lays a block out newest first; lane 0 carries main through the whole history.
function layout(commits: SimCommit[], newest: boolean): Block {
  const order = commits.map((_, k) => commits.length - 1 - k);
  const rowOf = new Map(order.map((id, row) => [id, row]));
  const colorOf = new Map<string | null, number>([[null, 0]]);
  let next = 0;
  const branchColor = (name: string | null) => {
    if (!colorOf.has(name)) colorOf.set(name, (next++ % 7) + 1);
    return colorOf.get(name)!;
  };
  const lanes: ({ wait: number; color: number } | null)[] = [];
  const mainTop = order.find((id) => commits[id].branch === null)!;
  if (!newest) lanes[0] = { wait: mainTop, color: 0 };
  const forks = new Map<number, string[]>();
  for (const c of commits) {
    if (c.branch !== null && commits[c.parents[0]]?.branch === null) {
      forks.set(c.parents[0], [...(forks.get(c.parents[0]) ?? []), c.branch]);
    }
  }
  const free = () => {
    for (let j = 1; ; j++) if (!lanes[j]) return j;
  };
  const rows: BlockRow[] = [];
  for (const id of order) {
    const c = commits[id];
    const into: number[] = [];
    lanes.forEach((l, j) => l && l.wait === id && into.push(j));
    const through = lanes.flatMap((l, j) => (l && !into.includes(j) ? [{ lane: j, color: l.color }] : []));
    const intoEdges = into.map((j) => ({ lane: j, color: lanes[j]!.color }));
    const lane = into.length > 0 ? into[0] : c.branch === null ? 0 : free();
    const color = branchColor(c.branch);
    for (const j of into) lanes[j] = null;
    const out: LaneEdge[] = [];
    c.parents.forEach((p, k) => {
      if (k === 0) {
        lanes[lane] = { wait: p, color };
        out.push({ lane, color });
        return;
      }
      const waiting = lanes.findIndex((l) => l?.wait === p);
      if (waiting >= 0) {
        out.push({ lane: waiting, color: lanes[waiting]!.color });
      } else {
        const j = free();
        const pc = branchColor(commits[p].branch);
        lanes[j] = { wait: p, color: pc };
        out.push({ lane: j, color: pc });
      }
    });
    rows.push({
      local: rows.length,
      branch: c.branch,
      merges: c.merges,
      forks: forks.get(id) ?? [],
      lane,
      color,
      through,
      into: intoEdges,
      out,
    });
  }
  const mainRows = rows.filter((r) => r.branch === null).map((r) => r.local);
  const open = new Map<string, { rows: number[]; base: number }>();
  if (newest) {
    for (const [name] of colorOf) {
      if (name === null) continue;
      const own = order.filter((id) => commits[id].branch === name);
      const merged = commits.some((c) => c.merges === name);
      if (merged || own.length === 0) continue;
      const base = commits[own[own.length - 1]].parents[0];
      open.set(name, { rows: own.map((id) => rowOf.get(id)!), base: rowOf.get(base)! });
    }
  }
  return { rows, mainRows, open };
}

function hex(n: number, width: number): string {
  return n.toString(16).padStart(width, '0');
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function createDemoGraph(requested: number, latencyMs = 30) {
  const blocks = Math.max(1, Math.round(requested / BLOCK));
  const count = blocks * BLOCK;
  const newest = layout(simulate(7, true), true);
  const variants = Array.from({ length: VARIANTS }, (_, v) => layout(simulate(101 + v, false), false));
  const blockOf = (b: number) => (b === 0 ? newest : variants[mix(b) % VARIANTS]);
  // Main's rows before each block, for the single-branch line.
  const before = new Float64Array(blocks + 1);
  for (let b = 0; b < blocks; b++) before[b + 1] = before[b] + blockOf(b).mainRows.length;
  const mainCount = before[blocks];
  const lanesOf = (blk: Block) => blk.rows.flatMap((r) => [r.lane, ...r.out.map((e) => e.lane)]);
  const laneCount = 1 + Math.max(...[newest, ...variants].flatMap(lanesOf));
  const now = Math.floor(Date.now() / 1000);
  let version = 1;

  const idOf = (i: number) => hex(mix(i), 8) + hex(i, 32);
  const indexOf = (id: string) => (/^[0-9a-f]{40}$/i.test(id) ? parseInt(id.slice(8), 16) : -1);
  const messageOf = (i: number) => MESSAGES[mix(i + 17) % MESSAGES.length];
  const authorOf = (i: number) => AUTHORS[mix(i + 29) % AUTHORS.length];

  function references(i: number, row: BlockRow): GraphRefDto[] {
    const refs: GraphRefDto[] = [];
    if (i === 0) refs.push({ name: 'main', kind: 'local' }, { name: 'origin/main', kind: 'remote' });
    for (const [name, open] of newest.open) {
      if (i === open.rows[0]) refs.push({ name, kind: 'local' });
    }
    const b = Math.floor(i / BLOCK);
    if (b % 12 === 3 && row.local === blockOf(b).mainRows[0]) {
      refs.push({ name: `v${Math.floor((blocks - b) / 12)}.0`, kind: 'tag' });
    }
    return refs;
  }

  function allRow(i: number): GraphRowDto {
    const row = blockOf(Math.floor(i / BLOCK)).rows[i % BLOCK];
    const last = i === count - 1;
    const id = idOf(i);
    return {
      id,
      shortId: id.slice(0, 7),
      message: row.merges ? `Fusionne ${row.merges}` : messageOf(i),
      author: authorOf(i),
      timestamp: now - i * 1700 - (mix(i) % 900),
      references: references(i, row),
      isHead: i === 0,
      lane: row.lane,
      color: row.color,
      through: row.through,
      into: row.into,
      out: last ? [] : row.out,
      links: [],
    };
  }

  // Global row of main's k-th commit.
  function mainRow(k: number): number {
    let lo = 0;
    let hi = blocks - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (before[mid] <= k) lo = mid;
      else hi = mid - 1;
    }
    return lo * BLOCK + blockOf(lo).mainRows[k - before[lo]];
  }

  function mainIndex(i: number): number {
    const b = Math.floor(i / BLOCK);
    const k = blockOf(b).mainRows.indexOf(i % BLOCK);
    return k < 0 ? -1 : before[b] + k;
  }

  // A branch's line: its own commits, then main's line from where it forked.
  function line(mode: GraphModeDto) {
    if (mode.kind === 'all') return null;
    if (mode.branch === 'main' || mode.branch === 'origin/main') return { own: [] as number[], from: 0 };
    const open = newest.open.get(mode.branch);
    if (!open) throw { code: 'unknownBranch', message: 'cette branche n’existe plus' };
    return { own: open.rows, from: mainIndex(open.base) };
  }

  function lineLength(mode: GraphModeDto): number {
    const l = line(mode);
    return l ? l.own.length + mainCount - l.from : count;
  }

  function branchRow(mode: GraphModeDto, n: number): GraphRowDto {
    const l = line(mode)!;
    const total = lineLength(mode);
    const i = n < l.own.length ? l.own[n] : mainRow(l.from + n - l.own.length);
    const base = allRow(i);
    const row = blockOf(Math.floor(i / BLOCK)).rows[i % BLOCK];
    const links = [
      ...(row.merges ? [{ merged: true, branch: row.merges }] : []),
      ...row.forks.map((name) => ({ merged: false, branch: name })),
    ];
    return {
      ...base,
      lane: 0,
      color: 0,
      through: [],
      into: n === 0 ? [] : [{ lane: 0, color: 0 }],
      out: n === total - 1 ? [] : [{ lane: 0, color: 0 }],
      links: n < l.own.length ? [] : links,
    };
  }

  const gateway: GraphGateway = {
    async openGraph(_path: string, mode: GraphModeDto): Promise<GraphSummaryDto> {
      await delay(latencyMs);
      const rowCount = lineLength(mode);
      const linked = mode.kind === 'branch' ? new Set(NAMES).size : 0;
      return {
        version: String(version),
        rowCount,
        laneCount: mode.kind === 'all' ? laneCount : 1,
        linkedBranchCount: linked,
        branches: [
          { name: 'main', kind: 'local' },
          ...[...newest.open.keys()].sort().map((name) => ({ name, kind: 'local' as const })),
          { name: 'origin/main', kind: 'remote' },
        ],
        currentBranch: 'main',
        defaultBranch: 'main',
      };
    },
    async graphRows(_path: string, mode: GraphModeDto, offset: number, limit: number) {
      await delay(latencyMs);
      const end = Math.min(lineLength(mode), offset + Math.min(limit, 512));
      const rows: GraphRowDto[] = [];
      for (let n = offset; n < end; n++) rows.push(mode.kind === 'all' ? allRow(n) : branchRow(mode, n));
      return rows;
    },
    async searchCommits(_path: string, mode: GraphModeDto, query: string): Promise<CommitSearchDto> {
      await delay(latencyMs);
      const terms = query.toLowerCase().split(/\s+/u).filter(Boolean);
      const rows: number[] = [];
      let total = 0;
      if (terms.length === 0) return { rows, total };
      const n = lineLength(mode);
      for (let k = 0; k < n; k++) {
        const row = mode.kind === 'all' ? allRow(k) : branchRow(mode, k);
        const message = row.message.toLowerCase();
        const author = row.author.toLowerCase();
        const hit = terms.every((t) => message.includes(t) || author.includes(t) || row.id.startsWith(t));
        if (!hit) continue;
        total += 1;
        if (rows.length < 10000) rows.push(k);
      }
      return { rows, total };
    },
    async locateCommit(_path: string, mode: GraphModeDto, commit: string) {
      await delay(latencyMs);
      const i = indexOf(commit);
      if (i < 0 || i >= count || idOf(i) !== commit.toLowerCase()) return null;
      const l = line(mode);
      if (!l) return i;
      const own = l.own.indexOf(i);
      if (own >= 0) return own;
      const k = mainIndex(i);
      return k >= l.from ? l.own.length + k - l.from : null;
    },
  };

  return {
    gateway,
    count,
    // A new graph version, as after a commit: every held page is dropped.
    bumpVersion: () => (version += 1),
  };
}
