// jsdom has no Web Animations: Svelte's transitions need these two to run in component tests.
export function stubAnimations(): void {
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  Element.prototype.getAnimations ??= () => [];
}

// The code-text view measures text through ranges, which jsdom lays out as nothing.
export function stubTextRanges(): void {
  document.createRange = () => {
    const range = new Range();
    range.getClientRects = () => [] as unknown as DOMRectList;
    range.getBoundingClientRect = () => new DOMRect();
    return range;
  };
}
