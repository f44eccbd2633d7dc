import type { ChangeEvents } from '../gateways/changeEvents';

// Hidden while the document is hidden or while the window sits in the notification area.
// Pollers pause while `hidden` holds.
export class WindowVisibility {
  documentHidden = $state(typeof document !== 'undefined' && document.hidden);
  inTray = $state(false);

  get hidden(): boolean {
    return this.documentHidden || this.inTray;
  }

  start(events: Pick<ChangeEvents, 'onWindowHidden'>, target: Document = document): () => void {
    const follow = () => {
      this.documentHidden = target.hidden;
    };
    target.addEventListener('visibilitychange', follow);
    follow();
    let released = false;
    let unlisten: (() => void) | null = null;
    events.onWindowHidden((hidden) => (this.inTray = hidden === true)).then(
      (release) => (released ? release() : (unlisten = release)),
      () => {},
    );
    return () => {
      released = true;
      target.removeEventListener('visibilitychange', follow);
      unlisten?.();
    };
  }
}
