// The text of a chapter for in-book search, evaluated as one expression: the text nodes under
// #quillary-flow (else the body) joined with nothing between them, so its UTF-16 offsets are the
// ones the highlight script walks in the live page. No root gives "".
(() => {
  // @include text_nodes.js
  const root = document.getElementById('quillary-flow') || document.body;
  if (!root) return '';
  return textNodes(root).map((node) => node.data).join('');
})()
