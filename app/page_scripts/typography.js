// The typography script's function: called with the style sheet of a book's typography, it puts
// the sheet into the page's one "quillary-typography" element (made when missing), replacing what
// the element held, once the document is parsed. A fixed-layout page keeps its own styles.
((styleSheet) => {
  const apply = () => {
    if (globalThis.quillaryFixedLayout) return;
    let element = document.getElementById('quillary-typography');
    if (!element) {
      element = document.createElement('style');
      element.id = 'quillary-typography';
      (document.head || document.documentElement).appendChild(element);
    }
    element.textContent = styleSheet;
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', apply, {once: true});
  } else {
    apply();
  }
})
