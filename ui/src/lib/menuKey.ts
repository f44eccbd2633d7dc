// The Menu key and Shift+F10 ask for the context menu of what has the keyboard.
export function isMenuKey(event: KeyboardEvent): boolean {
  if (event.key === 'ContextMenu') return true;
  return event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}

// Hands the focused element a right-click at its lower left corner, so that every list's own
// menu handler serves the keyboard too and places the menu beside the row. A key a component
// has already taken (its default prevented) is left alone, and so are text fields, whose menu
// is the web view's own.
export function openFocusedMenu(event: KeyboardEvent, editable: (target: EventTarget | null) => boolean): void {
  if (!isMenuKey(event) || event.defaultPrevented) return;
  const target = document.activeElement;
  if (!(target instanceof HTMLElement) || target === document.body || editable(target)) return;
  event.preventDefault();
  const box = target.getBoundingClientRect();
  target.dispatchEvent(
    new MouseEvent('contextmenu', {
      bubbles: true,
      cancelable: true,
      button: 2,
      clientX: Math.round(box.left + Math.min(24, box.width / 2)),
      clientY: Math.round(box.bottom),
    }),
  );
}
