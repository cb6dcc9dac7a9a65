// Body of the async function the Word scroll view calls once its file has loaded (page world):
// waits for the fonts, then for the body's height to stay the same for 1 s (polled every 100 ms,
// for at most 30 s), then prepares the page. Answers true only when the height is above 0 and
// quillaryWord prepared; nothing when the page has no quillaryWord.
await document.fonts.ready;
let height = -1;
let stable = Date.now();
const deadline = Date.now() + 30000;
while (Date.now() < deadline) {
  const now = Date.now();
  const current = document.body ? document.body.scrollHeight : 0;
  if (current !== height) {
    height = current;
    stable = now;
  }
  if (height > 0 && now - stable >= 1000) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
if (!globalThis.quillaryWord) return undefined;
return height > 0 && globalThis.quillaryWord.prepare() === true;
