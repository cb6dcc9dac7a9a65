// Reports presses, selection changes and plain clicks of the reader's page: "readingPress" (a
// mouse pointer went down over text or not), "readingSelection" (the selection became empty or
// not) and "readingTap" (the click's position as fractions of the viewport).
(() => {
  if (globalThis.quillaryTapInstalled) return;
  globalThis.quillaryTapInstalled = true;
  const slop = 12;  // px a click may lie from its pointer-down
  const post = (name, body) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];
    if (handler) handler.postMessage(body);
  };
  const selectionNotEmpty = () => {
    const selection = document.getSelection();
    return !!selection && selection.rangeCount > 0 && !selection.isCollapsed;
  };
  const overText = (x, y) => {
    const caret = document.caretRangeFromPoint ? document.caretRangeFromPoint(x, y) : null;
    const node = caret && caret.startContainer;
    if (!node || node.nodeType !== Node.TEXT_NODE || !node.data.trim()) return false;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const box of range.getClientRects())
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) return true;
    return false;
  };
  let down = null;
  let selectedAtDown = false;
  let selected = selectionNotEmpty();
  document.addEventListener('pointerdown', (event) => {
    down = { x: event.clientX, y: event.clientY };
    selectedAtDown = selectionNotEmpty();
    if (event.pointerType === 'mouse') post('readingPress', overText(event.clientX, event.clientY));
  }, { passive: true, capture: true });
  document.addEventListener('selectionchange', () => {
    const now = selectionNotEmpty();
    if (now === selected) return;
    selected = now;
    post('readingSelection', now);
  });
  document.addEventListener('click', (event) => {
    if (!down || selectedAtDown) return;
    if (Math.hypot(event.clientX - down.x, event.clientY - down.y) > slop) return;
    if (event.detail > 1) return;
    const target = event.target;
    const element = target && target.nodeType === Node.ELEMENT_NODE ? target : target && target.parentElement;
    if (element && element.closest('a, button, input, textarea, select, video, audio, [contenteditable]')) return;
    if (selectionNotEmpty()) return;
    post('readingTap', { x: event.clientX / window.innerWidth, y: event.clientY / window.innerHeight });
  }, true);
})();
