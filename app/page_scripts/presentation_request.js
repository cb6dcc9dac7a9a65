// The body of an async function called with offset (page), immediate and generation: shows the
// page once fonts and images are in (unless immediate) and the move is painted, and answers the
// page shown, or null when a newer request has started meanwhile.
const wait = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
globalThis.quillaryPresentationRequest = generation;
if (!immediate) await Promise.race([document.fonts ? document.fonts.ready : Promise.resolve(), wait(1500)]);
if (globalThis.quillaryPresentationRequest !== generation) return null;
const pagination = globalThis.quillaryPagination;
if (!pagination) throw new Error('Missing pagination');
pagination.show(offset);
if (!immediate) {
  await Promise.all(Array.from(document.images, (image) => image.complete ? null : Promise.race([
    new Promise((resolve) => {
      image.addEventListener('load', resolve, { once: true });
      image.addEventListener('error', resolve, { once: true });
    }),
    wait(1500),
  ])));
}
await Promise.race([twoFrames(), wait(80)]);
(document.getElementById('quillary-flow') || document.body || document.documentElement).getBoundingClientRect();
if (globalThis.quillaryPresentationRequest !== generation) return null;
return pagination.currentPage;
