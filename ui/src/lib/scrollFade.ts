// Marks a scrolling element so its style can fade the edge where content continues.
export function scrollFade(node: HTMLElement) {
  node.dataset.scrollFade = '';
  const update = () => {
    const below = node.scrollHeight - node.clientHeight - node.scrollTop;
    node.toggleAttribute('data-fade-top', node.scrollTop > 1);
    node.toggleAttribute('data-fade-bottom', below > 1);
  };
  const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
  const watchChildren = () => {
    if (!sizes) return;
    sizes.disconnect();
    sizes.observe(node);
    for (const child of node.children) sizes.observe(child);
  };
  const children = typeof MutationObserver === 'undefined' ? null : new MutationObserver(() => {
    watchChildren();
    update();
  });
  node.addEventListener('scroll', update, { passive: true });
  children?.observe(node, { childList: true });
  watchChildren();
  update();
  return {
    destroy() {
      node.removeEventListener('scroll', update);
      sizes?.disconnect();
      children?.disconnect();
      delete node.dataset.scrollFade;
      node.removeAttribute('data-fade-top');
      node.removeAttribute('data-fade-bottom');
    },
  };
}
