(() => {
  if (globalThis.quillaryScroll) return;
  // @include text_nodes.js
  // @include chapter_path.js
  const setup = () => {
    const chapters = typeof quillaryScrollChapters === 'undefined' ? [] : quillaryScrollChapters;
    const body = document.body;
    const head = document.head;
    const sections = [];
    const rewriteCSS = (text, absolute) =>
      text.replace(/url\(\s*(['"]?)(.*?)\1\s*\)/g, (match, quote, url) => 'url("' + absolute(url).replace(/"/g, '%22') + '")');
    if (chapters.length > 0) {
      const original = Array.from(body.childNodes);
      while (body.firstChild) body.removeChild(body.firstChild);
      chapters.forEach((chapter, i) => {
        const base = new URL(chapter.path.split('/').map(encodeURIComponent).join('/'), 'quillary://book/').href;
        const absolute = (value) => {
          try {
            return new URL(value, base).href;
          } catch (error) {
            return value;
          }
        };
        const parsed = new DOMParser().parseFromString(chapter.html, 'text/html');
        for (const element of parsed.querySelectorAll('*')) {
          for (const name of ['href', 'src', 'poster', 'action', 'xlink:href']) {
            const value = element.getAttribute(name);
            if (value !== null) element.setAttribute(name, absolute(value));
          }
          const srcset = element.getAttribute('srcset');
          if (srcset !== null && !srcset.includes('data:')) {
            element.setAttribute('srcset', srcset.split(',').map((candidate) =>
              candidate.trim().replace(/^\S+/, (url) => absolute(url))).join(','));
          }
          const style = element.getAttribute('style');
          if (style !== null) element.setAttribute('style', rewriteCSS(style, absolute));
          if (element.localName === 'style') element.textContent = rewriteCSS(element.textContent, absolute);
        }
        if (i > 0 && parsed.head) {
          for (const element of parsed.head.querySelectorAll('style, link')) {
            const sheet = element.localName === 'style' ||
              (element.getAttribute('rel') || '').toLowerCase().split(/\s+/).includes('stylesheet');
            if (sheet) head.appendChild(document.importNode(element, true));
          }
        }
        const section = document.createElement('div');
        section.setAttribute('data-quillary-path', chapter.path);
        const parsedBody = parsed.body;
        if (parsedBody) {
          if (parsedBody.className) section.className = parsedBody.className;
          const bodyStyle = parsedBody.getAttribute('style');
          if (bodyStyle !== null) section.setAttribute('style', bodyStyle);
        }
        if (i === 0) {
          for (const node of original) section.appendChild(node);
        } else if (parsedBody) {
          for (const node of Array.from(parsedBody.childNodes)) section.appendChild(document.importNode(node, true));
        }
        body.appendChild(section);
        if (i > 0) {
          for (const old of Array.from(section.querySelectorAll('script'))) {
            const fresh = document.createElement('script');
            for (const attribute of Array.from(old.attributes)) fresh.setAttribute(attribute.name, attribute.value);
            fresh.async = false;
            fresh.text = old.text;
            old.replaceWith(fresh);
          }
        }
        sections.push(section);
      });
    } else if (body) {
      body.setAttribute('data-quillary-path', chapterPath());
      sections.push(body);
    }
    const layout = document.createElement('style');
    layout.textContent = 'html{height:auto!important;overflow:auto!important}body{height:auto!important;min-height:100vh;overflow:visible!important}[data-quillary-path]{display:flow-root}';
    head.appendChild(layout);
    const typography = document.getElementById('quillary-typography');
    if (typography) head.appendChild(typography);
    for (const section of sections) {
      Array.from(section.querySelectorAll('h1, h2, h3, h4, h5, [role="heading"]')).forEach((heading, index) => {
        if (!heading.id) heading.id = 'quillary-heading-' + index;
      });
    }
    // The box a character is drawn in: its first client rectangle of positive size. A character
    // that ends a line also has an empty caret box at the start of the next, which its bounding
    // rectangle takes in, so that box would count it on the line after.
    const characterBox = (node, index) => {
      const range = document.createRange();
      range.setStart(node, index);
      range.setEnd(node, Math.min(index + 1, node.data.length));
      const drawn = Array.from(range.getClientRects()).find((box) => box.width > 0 && box.height > 0);
      return drawn || range.getBoundingClientRect();
    };
    const show = (path, offset, anchor) => {
      const section = sections.find((candidate) => candidate.getAttribute('data-quillary-path') === path);
      if (!section) return;
      if (anchor) {
        const target = Array.from(section.querySelectorAll('[id]')).find((element) => element.id === anchor);
        if (target) {
          target.scrollIntoView({ block: 'start' });
          return;
        }
      }
      if (!(offset > 0)) {
        if (section === sections[0]) window.scrollTo(window.scrollX, 0);
        else section.scrollIntoView({ block: 'start' });
        return;
      }
      let count = 0;
      for (const node of textNodes(section)) {
        const length = node.data.length;
        if (count + length > offset) {
          const box = characterBox(node, Math.max(0, offset - count));
          if (box.height > 0) {
            window.scrollTo(window.scrollX, window.scrollY + box.top);
            return;
          }
        }
        count += length;
      }
      section.scrollIntoView({ block: 'start' });
    };
    const position = () => {
      if (sections.length === 0) return null;
      const section = sections.find((candidate) => candidate.getBoundingClientRect().bottom > 1) ||
        sections[sections.length - 1];
      const path = section.getAttribute('data-quillary-path');
      let count = 0;
      for (const node of textNodes(section)) {
        const length = node.data.length;
        const range = document.createRange();
        range.selectNodeContents(node);
        if (Array.from(range.getClientRects()).some((box) => box.height > 0 && box.bottom > 1)) {
          let low = 0;
          let high = Math.max(0, length - 1);
          while (low < high) {
            const middle = (low + high) >> 1;
            if (characterBox(node, middle).bottom > 1) high = middle;
            else low = middle + 1;
          }
          return { path, textOffset: count + low };
        }
        count += length;
      }
      return { path, textOffset: count };
    };
    globalThis.quillaryScroll = { show, position };
    let timer = null;
    window.addEventListener('scroll', () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        const reported = position();
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.readingScroll;
        if (reported !== null && handler) handler.postMessage(reported);
      }, 180);
    }, { passive: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setup, { once: true });
  else setup();
})();
