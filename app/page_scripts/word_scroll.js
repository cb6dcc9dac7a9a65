// The Word scroll view (page world, document end, after "const quillaryWordPages = [...];"):
// quillaryWord.prepare() turns break markers and page-break styles into visible gaps and finds
// where each PDF page begins in the page's text; show(page, offset) scrolls there; position()
// answers the page and text offset at the top of the view. Scroll reports go to "wordScroll"
// 180 ms after the last scroll, clicks on the text to "wordTap".
(() => {
// @include text_nodes.js
  const breakMarker = '\uE000quillary-word-break\uE001';
  const breakRules = 'html{height:auto!important;overflow:auto!important}'
    + 'body{height:auto!important;min-height:100vh;overflow:visible!important}'
    + '[data-word-break]{display:block;height:48px;margin:24px 0;border-top:1px solid #ccc;clear:both}';
  let starts = [];
  let nodes = [];  // {node, start}, in document order
  let prepared = false;

  // quillaryWordPages is a lexical global of the pages script, not a property of globalThis.
  // eslint-disable-next-line no-undef
  const pageTexts = () => (typeof quillaryWordPages !== 'undefined' && Array.isArray(quillaryWordPages) ? quillaryWordPages : [])
    .map((text) => (typeof text === 'string' ? text : ''));
  const holdsText = (data) => /\S/.test(data);
  const marker = () => {
    const span = document.createElement('span');
    span.setAttribute('data-word-break', '');
    return span;
  };

  // Markers in the text (and form feeds left in it) become empty marker elements.
  const splitMarkers = (body) => {
    for (const node of textNodes(body)) {
      const data = node.data;
      if (!data.includes('\f') && !data.includes(breakMarker)) continue;
      const pieces = data.split(breakMarker).join('\f').split('\f');
      const fragment = document.createDocumentFragment();
      pieces.forEach((piece, index) => {
        if (index > 0) fragment.appendChild(marker());
        if (piece) fragment.appendChild(document.createTextNode(piece));
      });
      node.replaceWith(fragment);
    }
  };

  const breaksPage = (value) => value === 'page' || value === 'always' || value === 'left' || value === 'right';
  const breaksLegacy = (value) => value === 'always' || value === 'left' || value === 'right';
  // Every style is read before the first marker goes in: a read after each insertion would
  // restyle the whole document once per break.
  const markStyledBreaks = (body) => {
    const breaks = [];
    for (const element of body.querySelectorAll('*')) {
      if (element.hasAttribute('data-word-break')) continue;
      const style = getComputedStyle(element);
      const before = breaksPage(style.breakBefore) || breaksLegacy(style.pageBreakBefore);
      const after = breaksPage(style.breakAfter) || breaksLegacy(style.pageBreakAfter);
      if (before || after) breaks.push({element, before, after});
    }
    for (const {element, before, after} of breaks) {
      if (before) element.before(marker());
      if (after) element.after(marker());
    }
  };

  const locatePages = (total) => {
    const joinedPieces = [];
    const offsets = [];
    for (const {node, start} of nodes) {
      const runs = /\S+/g;
      for (let match = runs.exec(node.data); match; match = runs.exec(node.data)) {
        joinedPieces.push(match[0]);
        for (let index = 0; index < match[0].length; index += 1) offsets.push(start + match.index + index);
      }
    }
    const joined = joinedPieces.join('');
    const texts = pageTexts().map((text) => text.replace(/\s/g, ''));
    const sum = texts.reduce((length, text) => length + text.length, 0) || 1;
    let search = 0;
    let estimate = 0;
    const found = [];
    for (const text of texts) {
      const needle = text.slice(0, 48);
      const at = needle ? joined.indexOf(needle, search) : -1;
      let start;
      if (at >= 0) {
        start = offsets[at];
        search = at + needle.length;
      } else {
        start = Math.round((total * estimate) / sum);
      }
      estimate += text.length;
      found.push(Number.isFinite(start) ? start : 0);
    }
    if (found.length === 0) found.push(0);
    found[0] = 0;
    for (let index = 1; index < found.length; index += 1) found[index] = Math.max(found[index], found[index - 1]);
    return found;
  };

  const prepare = () => {
    if (prepared) return true;
    prepared = true;
    const style = document.createElement('style');
    style.textContent = breakRules;
    (document.head || document.documentElement).appendChild(style);
    const body = document.body;
    nodes = [];
    let total = 0;
    if (body) {
      splitMarkers(body);
      markStyledBreaks(body);
      for (const node of textNodes(body)) {
        nodes.push({node, start: total});
        total += node.data.length;
      }
    }
    starts = locatePages(total);
    return true;
  };

  // The box of one character: its first client rectangle of some size (a character that ends a
  // line can also have an empty box at the line's end), else the bounding one.
  const characterBox = (node, index) => {
    const range = document.createRange();
    const at = Math.max(0, Math.min(index, node.data.length - 1));
    range.setStart(node, at);
    range.setEnd(node, Math.min(at + 1, node.data.length));
    for (const rect of range.getClientRects()) if (rect.width > 0 || rect.height > 0) return rect;
    return range.getBoundingClientRect();
  };

  // The first node whose end lies beyond `offset`, by bisection; nothing past the text.
  const nodeAt = (offset) => {
    let low = 0;
    let high = nodes.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (nodes[middle].start + nodes[middle].node.data.length > offset) high = middle;
      else low = middle + 1;
    }
    return low < nodes.length ? nodes[low] : null;
  };
  const boxAt = (offset) => {
    const entry = nodeAt(offset);
    return entry ? characterBox(entry.node, offset - entry.start) : null;
  };

  const show = (page, offset) => {
    if (!prepared) return;
    let target = 0;
    if (typeof offset === 'number' && Number.isFinite(offset)) {
      target = Math.trunc(offset);
    } else if (starts.length > 0) {
      const index = Number.isFinite(page) ? Math.trunc(page) : 0;
      target = starts[Math.min(Math.max(index, 0), starts.length - 1)];
    }
    if (target <= 0) {
      window.scrollTo({top: 0, left: window.scrollX, behavior: 'instant'});
      return;
    }
    const entry = nodeAt(target);
    if (!entry) return;
    const box = characterBox(entry.node, Math.max(0, target - entry.start));
    window.scrollBy({top: box.top + 1, left: 0, behavior: 'instant'});
  };

  const visibleBottom = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) if (rect.height > 0 && rect.bottom > 1) return true;
    return false;
  };

  const position = () => {
    let offset = 0;
    for (const {node, start} of nodes) {
      if (!holdsText(node.data)) continue;
      if (visibleBottom(node)) {
        let low = 0;
        let high = node.data.length - 1;
        while (low < high) {
          const middle = (low + high) >> 1;
          if (characterBox(node, middle).bottom > 1) high = middle;
          else low = middle + 1;
        }
        offset = start + low;
        break;
      }
      offset = start + node.data.length;
    }
    let page = 0;
    for (let index = 1; index < starts.length; index += 1) {
      const box = boxAt(starts[index]);
      if (!box || box.top > 1) break;
      page = index;
    }
    return {page, offset: Math.max(offset, starts[page] || 0)};
  };

  let scrollTimer = null;
  window.addEventListener('scroll', () => {
    if (scrollTimer !== null) clearTimeout(scrollTimer);
    scrollTimer = setTimeout(() => {
      scrollTimer = null;
      if (prepared) window.webkit?.messageHandlers?.wordScroll?.postMessage(position());
    }, 180);
  }, {passive: true});
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : event.target?.parentElement;
    if (target?.closest('a,input,button')) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    window.webkit?.messageHandlers?.wordTap?.postMessage(true);
  });

  Object.defineProperty(globalThis, 'quillaryWord', {
    value: Object.freeze({prepare, show, position, get starts() { return starts.slice(); }}),
    configurable: false,
    writable: false,
  });
})();
