import type { WindowGateway, WindowState } from '../gateways/window';

// The window is created without a frame, so the page draws its own title bar unless the
// desktop turns out to have decorated it after all.
export class WindowFrame {
  custom = $state(true);
  maximized = $state(false);
  focused = $state(true);

  #take = (state: WindowState) => {
    this.maximized = state.maximized;
    this.focused = state.focused;
  };

  start(gateway: Pick<WindowGateway, 'isDecorated' | 'state' | 'onStateChange'>): () => void {
    let released = false;
    let unlisten: (() => void) | null = null;
    const follow = async () => {
      // Unanswered, the window is taken to be frameless as it was created.
      if (await gateway.isDecorated().catch(() => false)) {
        this.custom = false;
        return;
      }
      if (released) return;
      gateway.state().then(this.#take, () => {});
      const release = await gateway.onStateChange(this.#take);
      if (released) release();
      else unlisten = release;
    };
    follow().catch(() => {});
    return () => {
      released = true;
      unlisten?.();
    };
  }
}
