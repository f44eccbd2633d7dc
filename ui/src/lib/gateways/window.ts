import type { ResizeEdge, ShellGateway } from './shell';
import type { Unlisten } from './types';

export interface WindowState {
  maximized: boolean;
  focused: boolean;
}

// Bound to the window this page runs in: the shell answers for the caller's window, and the
// page's resize and focus events are that window's.
export function createWindowGateway(shell: ShellGateway, target: Window = window) {
  const state = async (): Promise<WindowState> => {
    const [maximized, focused] = await Promise.all([shell.isMaximized(), shell.isFocused()]);
    return { maximized, focused };
  };
  return {
    isDecorated: () => shell.isDecorated(),
    state,
    onStateChange(listener: (state: WindowState) => void): Promise<Unlisten> {
      const refresh = () => {
        state().then(listener, () => {});
      };
      const events = ['resize', 'focus', 'blur'] as const;
      for (const name of events) target.addEventListener(name, refresh);
      return Promise.resolve(() => {
        for (const name of events) target.removeEventListener(name, refresh);
      });
    },
    minimize: () => shell.minimize(),
    toggleMaximize: () => shell.toggleMaximize(),
    close: () => shell.close(),
    startDragging: () => shell.startDragging(),
    startResizeDragging: (edge: ResizeEdge) => shell.startResizeDragging(edge),
  };
}

export type WindowGateway = ReturnType<typeof createWindowGateway>;
