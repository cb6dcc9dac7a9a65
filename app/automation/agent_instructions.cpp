#include "app/automation/agent_instructions.h"

namespace quillary::automation {

// Lines 7 and 33 carry the same example paper; the text is compared with a fixture byte for byte.
const std::string_view agentInstructions = R"agent(# Adding books to Quillary

## Linux: one command, no setup
Quillary answers on the command line. Pass the files' paths (relative ones are read from your folder); nothing needs to be copied or prepared first.

```sh
quillary add-books --title "Attention Is All You Need" --author "Ashish Vaswani, Noam Shazeer, Niki Parmar" --collection "Research" --tag "AI" --tag "To Read" /home/me/Downloads/paper.pdf
```

- The result is the list of added titles, one per line. A failure prints the reason on standard error and exits with status 1.
- The options come before the files, and each may be left out: `--title` (used when one file is given), `--author`, `--collection`, `--tag` (once per tag), `--open` (shows the first added book; the default adds in the background).
- A collection or tag that does not exist yet is created. To reuse existing names, read them first:

```sh
quillary list-tags
quillary list-collections
```

- Several files: `quillary add-books /home/me/a.pdf /home/me/b.epub`. They share the author, collection and tags.
- The command works whether Quillary is open or not: without a running Quillary it answers on its own, without opening a window.
- Supported: PDF, EPUB, CBZ, HTML, Markdown, TXT, RTF, WebArchive, Word, Excel, PowerPoint, iWork (single file) and images.

## D-Bus (session bus)
The methods “AddBooks”, “ListTags”, “ListCollections” and “ContinueReading” of the interface “app.quillary.Quillary.Automation” at “app.quillary.Quillary”, path “/app/quillary/Quillary”, need no setup. “AddBooks” takes absolute paths and the options “title” (for one file), “author”, “collection”, “tags” and “opening”, and returns the added titles.

## Many books with different details: an import package
A folder whose name ends in `.quillaryimport`, holding the book files and a `manifest.json`, sets details per book:

```json
{
  "version": 1,
  "books": [
    { "file": "paper.pdf", "title": "Attention Is All You Need", "titleReading": "", "author": "Ashish Vaswani, Noam Shazeer, Niki Parmar", "collections": ["Research"], "tags": ["AI", "To Read"] }
  ],
  "tagColors": { "AI": "#3478F6" },
  "open": false
}
```

Run `quillary /path/books.quillaryimport` and leave the folder in place while the app imports.
- `version` must be 1. Only `file` is required; it is a path inside the package (files or links outside it are refused).
- `tagColors`: optional `#RRGGBB` colors by tag name. `open`: true opens the first added book.
- Adding 10 or more books at once asks the person to confirm in the app.)agent";

}  // namespace quillary::automation
