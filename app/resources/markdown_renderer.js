// Renders Markdown books with marked (evaluated before this script) into HTML that is safe to
// show: raw HTML is shown as text, only web and relative links survive, headings get ids from
// their text and tables scroll. GitHub-flavoured Markdown is on.

function escapeHTML(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function safeURL(href, image) {
  // White space and control characters inside a scheme do not count.
  const value = String(href ?? "").replace(/[\u0000-\u0020\u007f]/g, "");
  if (!/^[a-z][a-z0-9+.-]*:/i.test(value)) return !value.startsWith("//");
  return /^https?:/i.test(value) || (image === true && /^data:image\/(png|jpeg|gif|webp);base64,/i.test(value));
}

const renderer = {
  html({ text }) {
    return escapeHTML(text);
  },
  link({ href, title, tokens }) {
    const label = this.parser.parseInline(tokens);
    if (!safeURL(href, false)) return label;
    const titleAttribute = title ? ` title="${escapeHTML(title)}"` : "";
    return `<a href="${escapeHTML(href)}"${titleAttribute}>${label}</a>`;
  },
  image({ href, text }) {
    if (!safeURL(href, true)) return escapeHTML(text);
    return `<img src="${escapeHTML(href)}" alt="${escapeHTML(text)}">`;
  },
  heading({ tokens, depth, text }) {
    const id = escapeHTML(String(text).toLowerCase().replace(/[^\p{L}\p{N}_-]+/gu, "-"));
    return `<h${depth} id="${id}">${this.parser.parseInline(tokens)}</h${depth}>\n`;
  },
  table(token) {
    return `<div class="table-scroll">${marked.Renderer.prototype.table.call(this, token)}</div>\n`;
  },
};

marked.use({ gfm: true, renderer });

function renderMarkdown(source) {
  return marked.parse(String(source).replace(/^\uFEFF/, ""));
}
