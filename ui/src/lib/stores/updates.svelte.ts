// The self-update path of the interface: a quiet search some seconds after start, a loud one on
// request, then download, install and restart with progress.
import type { FoundUpdate } from '../gateways/shell';

export interface UpdateSource {
  supported(): Promise<boolean>;
  check(): Promise<FoundUpdate | null>;
  install(onProgress: (received: number, total: number | null) => void, onFinished: () => void): Promise<void>;
}

export type UpdateStatus =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'upToDate' }
  | { kind: 'available'; update: FoundUpdate }
  | { kind: 'downloading'; update: FoundUpdate; percent: number | null }
  | { kind: 'restarting'; update: FoundUpdate }
  | { kind: 'failed'; message: string; update: FoundUpdate | null };

export const QUIET_SEARCH_DELAY_MS = 4000;

export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || !(total > 0)) return null;
  return Math.min(100, Math.floor((received / total) * 100));
}

export function updateFailureText(failure: unknown): string {
  const message =
    typeof failure === 'string' ? failure : failure instanceof Error ? failure.message : '';
  const lower = message.toLowerCase();
  if (lower.includes('not newer')) {
    return 'cette mise à jour n’est pas plus récente que la version installée, elle n’a donc pas été installée.';
  }
  if (lower.includes('signature')) {
    return 'la signature de cette mise à jour n’est pas valide, elle n’a donc pas été installée.';
  }
  if (['mount point', 'read-only', 'permission denied', 'not permitted'].some((word) => lower.includes(word))) {
    return 'Tarnbeck ne peut pas se remplacer à cet emplacement. Sur macOS, déplacez-le dans le dossier Applications, puis réessayez.';
  }
  return 'vérifiez votre connexion, puis réessayez.';
}

export class UpdateController {
  status = $state.raw<UpdateStatus>({ kind: 'idle' });
  supported = $state(false);
  dismissed = $state(false);
  #timer: ReturnType<typeof setTimeout> | null = null;
  #stopped = false;

  constructor(private readonly source: UpdateSource) {}

  get announced(): boolean {
    const status = this.status;
    if (status.kind === 'downloading' || status.kind === 'restarting') return true;
    if (this.dismissed) return false;
    return status.kind === 'available' || (status.kind === 'failed' && status.update !== null);
  }

  get busy(): boolean {
    const kind = this.status.kind;
    return kind === 'checking' || kind === 'downloading' || kind === 'restarting';
  }

  async start(automatic: boolean): Promise<void> {
    let supported: boolean;
    try {
      supported = await this.source.supported();
    } catch {
      return;
    }
    if (this.#stopped) return;
    this.supported = supported === true;
    if (this.supported && automatic) {
      this.#cancelTimer();
      this.#timer = setTimeout(() => {
        this.#timer = null;
        void this.#search(true);
      }, QUIET_SEARCH_DELAY_MS);
    }
  }

  stop(): void {
    this.#stopped = true;
    this.#cancelTimer();
  }

  check(): Promise<void> {
    this.dismissed = false;
    return this.#search(false);
  }

  dismiss(): void {
    this.dismissed = true;
  }

  async install(): Promise<void> {
    const status = this.status;
    const update =
      status.kind === 'available' ? status.update : status.kind === 'failed' ? status.update : null;
    if (!update) return;
    this.status = { kind: 'downloading', update, percent: null };
    try {
      await this.source.install(
        (received, total) => {
          this.status = { kind: 'downloading', update, percent: downloadPercent(received, total) };
        },
        () => {
          this.status = { kind: 'restarting', update };
        },
      );
    } catch (failure) {
      this.status = { kind: 'failed', message: updateFailureText(failure), update };
    }
  }

  async #search(quiet: boolean): Promise<void> {
    if (this.busy) return;
    this.#cancelTimer();
    this.status = { kind: 'checking' };
    try {
      const update = await this.source.check();
      this.status = update ? { kind: 'available', update } : { kind: 'upToDate' };
    } catch (failure) {
      this.status = quiet ? { kind: 'idle' } : { kind: 'failed', message: updateFailureText(failure), update: null };
    }
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
