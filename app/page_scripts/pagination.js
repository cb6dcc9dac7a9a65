// Lays a reflowable chapter out on a paper of 600 × 830 CSS pixels, its text in columns one page
// wide, and publishes quillaryPagination (measure, pageForAnchor, currentPage, show). The paper is
// scaled to the view, so a resize never moves a page start; changes of the flow are measured and
// posted to the "pagination" handler 120 ms after the last one.
(() => {
  if (globalThis.quillaryFixedLayout || globalThis.quillaryPagination) return;
  // @include text_nodes.js
  // @include chapter_path.js
  const paperWidth = 600;
  const paperHeight = 830;
  const pageStep = 600;  // one column (536) and its gap (64)
  const reportDelay = 120;
  const setup = () => {
    const body = document.body;
    if (!body || globalThis.quillaryPagination) return;
    const paper = document.createElement('div');
    paper.id = 'quillary-paper';
    const flow = document.createElement('div');
    flow.id = 'quillary-flow';
    while (body.firstChild) flow.appendChild(body.firstChild);
    paper.appendChild(flow);
    body.appendChild(paper);
    const style = document.createElement('style');
    style.textContent = [
      'html{overflow:hidden!important;width:100%!important;height:100%!important}',
      'body{margin:0!important;padding:0!important;max-width:none!important;width:100%!important;' +
        'height:100%!important;overflow:hidden!important}',
      '#quillary-paper{position:absolute!important;width:600px!important;height:830px!important;' +
        'overflow:hidden!important;transform-origin:top left!important;box-sizing:border-box!important}',
      '#quillary-flow{position:absolute!important;left:32px!important;top:32px!important;width:536px!important;' +
        'height:766px!important;columns:536px!important;column-gap:64px!important;column-fill:auto!important;' +
        'padding:0!important;margin:0!important;max-width:none!important;direction:ltr!important;' +
        'transform-origin:top left!important}',
      '#quillary-flow article,#quillary-flow section,#quillary-flow div{max-width:536px!important}',
      '#quillary-flow article{margin:0!important;padding:0!important}',
      '#quillary-flow img,#quillary-flow svg,#quillary-flow video{max-width:100%;max-height:734px;object-fit:contain}',
      '#quillary-flow h1,#quillary-flow h2,#quillary-flow h3,#quillary-flow h4,#quillary-flow h5{' +
        'break-after:avoid-column}',
      '#quillary-flow p,#quillary-flow li{orphans:2;widows:2}',
      '#quillary-flow pre{white-space:pre-wrap!important;overflow-wrap:anywhere!important}',
      '#quillary-flow table,#quillary-flow pre,#quillary-flow blockquote{break-inside:auto!important}',
      '#quillary-flow .table-scroll{overflow:visible!important}',
    ].join('\n');
    (document.head || document.documentElement).appendChild(style);

    const initial = globalThis.quillaryInitialPage;
    let offset = typeof initial === 'number' && Number.isFinite(initial) ? Math.max(0, Math.floor(initial)) : 0;

    const fit = () => {
      const width = window.innerWidth;
      const height = window.innerHeight;
      const scale = Math.max(0.01, Math.min(width / paperWidth, height / paperHeight));
      paper.style.transform = 'scale(' + scale + ')';
      paper.style.left = Math.max(0, (width - paperWidth * scale) / 2) + 'px';
      paper.style.top = Math.max(0, (height - paperHeight * scale) / 2) + 'px';
    };
    const place = () => {
      flow.style.transform = 'translateX(' + (-offset * pageStep) + 'px)';
      fit();
    };
    // Unscaled and unmoved, so that client rectangles are paper coordinates.
    const flatten = () => {
      paper.style.transform = 'none';
      paper.style.left = '0px';
      paper.style.top = '0px';
      flow.style.transform = 'none';
      const origin = flow.getBoundingClientRect().left;
      return (left) => Math.max(0, Math.floor((left - origin + 0.5) / pageStep));
    };
    const firstBox = (boxes) => {
      for (const box of boxes) if (box.width > 0 && box.height > 0) return box;
      return null;
    };

    const measure = () => {
      const pageOf = flatten();
      const count = Math.max(1, Math.ceil(flow.scrollWidth / pageStep));
      const starts = new Array(count).fill(null);
      starts[0] = 0;
      const range = document.createRange();
      let cursor = 0;
      for (const node of textNodes(flow)) {
        const length = node.data.length;
        range.selectNodeContents(node);
        const pages = [];
        for (const box of range.getClientRects()) {
          if (!(box.width > 0 && box.height > 0)) continue;
          const page = pageOf(box.left);
          if (!pages.includes(page)) pages.push(page);
        }
        for (const page of pages) {
          if (page >= count || starts[page] !== null) continue;
          let low = 0;
          let high = length;
          while (low < high) {
            const middle = Math.floor((low + high) / 2);
            range.setStart(node, middle);
            range.setEnd(node, Math.min(middle + 1, length));
            // A character that ends a column also has an empty caret box at the column's foot;
            // the box it is drawn in decides its page.
            const box = firstBox(range.getClientRects()) || range.getBoundingClientRect();
            if (pageOf(box.left) < page) low = middle + 1;
            else high = middle;
          }
          starts[page] = cursor + low;
        }
        cursor += length;
      }
      for (let page = 1; page < count; ++page) if (starts[page] === null) starts[page] = starts[page - 1];

      const headings = [];
      flow.querySelectorAll('h1, h2, h3, h4, h5, [role="heading"]').forEach((element, index) => {
        if (!element.id) element.id = 'quillary-heading-' + index;
        const title = (element.textContent || '').trim();
        if (!title) return;
        const ariaLevel = parseInt(element.getAttribute('aria-level'), 10);
        const tagLevel = parseInt(element.localName.slice(1), 10);
        const level = Number.isFinite(ariaLevel) ? ariaLevel : Number.isFinite(tagLevel) ? tagLevel : 1;
        const box = firstBox(element.getClientRects());
        headings.push({
          title,
          level: Math.min(5, Math.max(1, level)),
          page: box ? Math.min(count - 1, pageOf(box.left)) : 0,
          anchor: element.id,
        });
      });
      place();
      return { starts, headings };
    };

    // Not clamped to the page count: an anchor past the last column still names its column.
    const pageForAnchor = (id) => {
      const element = document.getElementById(String(id));
      if (!element) return 0;
      const pageOf = flatten();
      const box = element.getClientRects()[0];
      const page = box ? pageOf(box.left) : 0;
      place();
      return page;
    };

    globalThis.quillaryPagination = {
      measure,
      pageForAnchor,
      get currentPage() {
        return offset;
      },
      show(page) {
        const value = Number(page);
        offset = Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
        place();
      },
    };

    let timer = null;
    const report = () => {
      timer = null;
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pagination;
      if (!handler) return;
      const measurement = measure();
      // Script messages do not tell the native side which frame sent them.
      measurement.path = chapterPath();
      handler.postMessage(measurement);
    };
    const notify = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(report, reportDelay);
    };
    new MutationObserver(notify).observe(flow, { childList: true, subtree: true, characterData: true });
    flow.addEventListener('load', notify, true);
    if (document.fonts) document.fonts.ready.then(notify);
    window.addEventListener('resize', fit);
    notify();
    place();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setup, { once: true });
  else setup();
})();
