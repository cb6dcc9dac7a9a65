// The body of an async function: shows the current page again and waits until it is painted.
const pagination = globalThis.quillaryPagination;
if (!pagination) throw new Error('Missing pagination');
pagination.show(pagination.currentPage);
await Promise.race([
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  new Promise((resolve) => setTimeout(resolve, 100)),
]);
