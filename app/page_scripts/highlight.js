// The search highlight's function, called with the marks of a chapter ([start, end] pairs of
// UTF-16 offsets over the chapter's text nodes) and the chapter's path in a scrolled view (null in
// a paged one). It draws the marks as the CSS custom highlight "quillary-search" and answers
// whether the page can show highlights at all. Marks that fall outside the page's text are
// skipped; no marks clear the highlight.
((marks, path) => {
  // @include text_nodes.js
  if (!globalThis.CSS || !CSS.highlights || typeof globalThis.Highlight !== 'function') return false;
  CSS.highlights.delete('quillary-search');
  if (!Array.isArray(marks) || marks.length === 0) return true;
  if (!document.getElementById('quillary-search-style')) {
    const style = document.createElement('style');
    style.id = 'quillary-search-style';
    style.textContent = '::highlight(quillary-search){background-color:rgba(255,204,0,.55);color:inherit}';
    (document.head || document.documentElement).appendChild(style);
  }
  let section = null;
  if (path !== null) {
    for (const element of document.querySelectorAll('[data-quillary-path]')) {
      if (element.dataset.quillaryPath === path) {
        section = element;
        break;
      }
    }
  }
  const root = section || document.getElementById('quillary-flow') || document.body;
  if (!root) return false;
  const nodes = [];
  let offset = 0;
  for (const node of textNodes(root)) {
    nodes.push({node, start: offset, end: offset + node.length});
    offset += node.length;
  }
  // A start lies in the first node that ends after it; an end in the first node that starts
  // before it and does not end before it, so a mark ending at a node's end stays in that node.
  const startOf = (at) => nodes.find((entry) => entry.end > at);
  const endOf = (at) => nodes.find((entry) => entry.start < at && entry.end >= at);
  const ranges = [];
  for (const mark of marks) {
    if (!Array.isArray(mark) || mark.length !== 2) continue;
    const [lower, upper] = mark;
    if (!Number.isInteger(lower) || !Number.isInteger(upper) || upper <= lower) continue;
    const first = startOf(lower);
    const last = endOf(upper);
    if (!first || !last) continue;
    const range = document.createRange();
    try {
      range.setStart(first.node, lower - first.start);
      range.setEnd(last.node, upper - last.start);
    } catch (error) {
      continue;
    }
    ranges.push(range);
  }
  CSS.highlights.set('quillary-search', new Highlight(...ranges));
  return true;
})
