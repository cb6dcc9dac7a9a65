// Fits a pre-paginated chapter (quillaryFixedLayout: width, height, placement) into the view and
// publishes quillaryPagination for its one page: an SVG page is resized, any other page scaled.
// Posts its measurement to the "pagination" handler at once.
(() => {
  // @include chapter_path.js
  const setup = () => {
    const box = globalThis.quillaryFixedLayout;
    if (!box || globalThis.quillaryPagination) return;
    const root = document.body || document.documentElement;
    if (!root) return;
    const svg = root.localName.toLowerCase() === 'svg';
    // A page box without a usable size is shown as a reflowable page's paper.
    const usable = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;
    const pageWidth = usable(box.width) && usable(box.height) ? box.width : 600;
    const pageHeight = usable(box.width) && usable(box.height) ? box.height : 830;
    const set = (element, name, value) => element.style.setProperty(name, value, 'important');

    const fit = () => {
      const width = window.innerWidth;
      const height = window.innerHeight;
      const scale = Math.max(0.001, Math.min(width / pageWidth, height / pageHeight));
      set(document.documentElement, 'overflow', 'hidden');
      set(root, 'position', 'absolute');
      set(root, 'margin', '0');
      set(root, 'max-width', 'none');
      set(root, 'width', pageWidth * (svg ? scale : 1) + 'px');
      set(root, 'height', pageHeight * (svg ? scale : 1) + 'px');
      set(root, 'left', Math.max(0, (width - pageWidth * scale) / 2) + 'px');
      set(root, 'top', Math.max(0, (height - pageHeight * scale) / 2) + 'px');
      if (!svg) {
        set(root, 'transform-origin', 'top left');
        set(root, 'transform', 'scale(' + scale + ')');
      }
    };

    const measure = () => {
      const headings = [];
      root.querySelectorAll('h1, h2, h3, h4, h5').forEach((element, index) => {
        if (!element.id) element.id = 'quillary-heading-' + index;
        const title = (element.textContent || '').trim();
        if (!title) return;
        headings.push({ title, level: Number(element.localName.slice(1)), page: 0, anchor: element.id });
      });
      return { starts: [0], headings };
    };

    globalThis.quillaryPagination = {
      measure,
      pageForAnchor: () => 0,
      currentPage: 0,
      show: () => fit(),
    };
    window.addEventListener('resize', fit);
    fit();
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pagination;
    if (handler) {
      const measurement = measure();
      // Script messages do not tell the native side which frame sent them.
      measurement.path = chapterPath();
      handler.postMessage(measurement);
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setup, { once: true });
  else setup();
})();
