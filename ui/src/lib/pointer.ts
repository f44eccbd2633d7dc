// Whether a pointer event comes from a pointer that moved. The web view sends pointer moves of
// its own when the content scrolls or changes under a resting pointer; a list that highlights
// the row under the pointer would then take the highlight from the keyboard.

let last: { x: number; y: number } | null = null;
const moved = new WeakSet<Event>();

// Seen before any element's handler, from the start, so the first move inside a list that has
// just opened under a resting pointer is known not to be a move.
if (typeof window !== 'undefined') {
  window.addEventListener(
    'pointermove',
    (event) => {
      if (last === null || last.x !== event.clientX || last.y !== event.clientY) moved.add(event);
      last = { x: event.clientX, y: event.clientY };
    },
    { capture: true, passive: true },
  );
}

export const pointerMoved = (event: PointerEvent): boolean => moved.has(event);
