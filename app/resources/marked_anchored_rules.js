// Evaluated after marked and before the renderer script: gives marked's rules forms that
// JavaScriptCore compiles to machine code, matching exactly what marked's own rules match.
//
// JavaScriptCore's regular-expression compiler refuses an expression with a group repeated a
// counted number of times with a non-zero minimum ("(?:-[\t ]*){3,}", "(?:…)+") or a lookbehind,
// and its compiled code gives up at run time when a group repeats more often than its small
// save area holds (a group taking one character per round, as marked's setext heading and link
// rules do). Its interpreter is then slow: it maps and unmaps memory for the saved state on every
// call, and for a rule anchored with "^" it tries every start position of the rest of the book
// before failing, so lexing grew with the square of the book's size. The rewrites below:
//  - a counted group becomes copies followed by an optional rest ("(?:x){3,}" → "(?:x)(?:x)(?:x)(?:x)*");
//  - the setext heading's character-by-character group goes line by line;
//  - the link rules' single characters go in runs that stop where the class stops;
//  - the inline block-skip rule's lookbehind is replaced by a character consumed before the code
//    span and taken off the match again;
//  - every rule anchored with "^" becomes sticky, so a fallback to the interpreter still tries
//    position 0 only, all that "^" without the "m" flag can match.
// The Markdown tests check that marked renders the same with and without this script.

(function () {
  if (typeof marked !== "object" || !marked.Lexer || !marked.Lexer.rules) return;

  // The index just past the ")" closing the group that opens at `open`.
  function groupEnd(source, open) {
    let depth = 0;
    let inClass = false;
    for (let at = open; at < source.length; ++at) {
      const c = source[at];
      if (c === "\\") {
        ++at;
      } else if (inClass) {
        if (c === "]") inClass = false;
      } else if (c === "[") {
        inClass = true;
      } else if (c === "(") {
        ++depth;
      } else if (c === ")" && --depth === 0) {
        return at + 1;
      }
    }
    return -1;
  }

  // "(?:x)+", "(?:x){n,}" and "(?:x){n,m}" with n ≥ 1 and no capture inside x become n copies of
  // the group followed by "(?:x)*" or "(?:x){0,m-n}" (lazy if the quantifier was). The same
  // strings match in the same order: the first n rounds may be empty in both forms, later ones not.
  function unrollCountedGroups(source) {
    const open = [];
    let result = "";
    let inClass = false;
    for (let at = 0; at < source.length; ) {
      const c = source[at];
      if (c === "\\") {
        result += source.substr(at, 2);
        at += 2;
        continue;
      }
      ++at;
      if (inClass) {
        if (c === "]") inClass = false;
        result += c;
      } else if (c === "[") {
        inClass = true;
        result += c;
      } else if (c === "(") {
        const plain = source.startsWith("?:", at);
        const capturing = source[at] !== "?" || source.startsWith("?<", at) && !/^\?<[=!]/.test(source.slice(at, at + 3));
        if (capturing) for (const group of open) group.capture = true;
        open.push({ start: result.length, plain, capture: false });
        result += c;
      } else if (c === ")") {
        const group = open.pop();
        result += c;
        const quantifier = /^(?:\+|\{(\d+),(\d*)\})(\??)/.exec(source.slice(at));
        if (!quantifier || !group || !group.plain || group.capture) continue;
        const min = quantifier[1] === undefined ? 1 : Number(quantifier[1]);
        const max = quantifier[1] === undefined || quantifier[2] === "" ? Infinity : Number(quantifier[2]);
        if (min < 1 || min === max) continue;
        const copy = result.slice(group.start);
        const rest = max === Infinity ? "*" : "{0," + (max - min) + "}";
        result = result.slice(0, group.start) + copy.repeat(min) + copy + rest + quantifier[3];
        at += quantifier[0].length;
      } else {
        result += c;
      }
    }
    return result;
  }

  // "((?:.|\n(?!B))+?)\n" (the setext heading's text up to its underline) → the same text line by
  // line: "((?:.+|\n(?!B).*)(?:\n(?!B).*)*?)\n". What follows starts with "\n", so the shortest
  // text was always one that ends before a "\n", after the whole line's run of "."; each round
  // takes that run at once, and a run never splits in two ways, so the match is the same.
  function headingTextByLines(source) {
    const head = "((?:.|\\n(?!";
    for (let at = source.indexOf(head); at >= 0; at = source.indexOf(head, at + 1)) {
      const group = at + 1;
      const end = groupEnd(source, group);
      const look = group + "(?:.|\\n".length;
      if (end < 0 || groupEnd(source, look) !== end - 1 || !source.startsWith("+?)\\n", end)) continue;
      const notBlock = source.slice(look, end - 1);
      const lines = "(?:.+|\\n" + notBlock + ".*)(?:\\n" + notBlock + ".*)*?";
      source = source.slice(0, group) + lines + source.slice(end + 2);
    }
    return source;
  }

  // A repeated group's alternative of one character of class C, where nothing that may follow the
  // group starts with a character of C, takes a whole run instead: "C+(?!C)". The run always ends
  // where the single characters would have stopped, and a run that is cut short fails at once.
  function inRuns(source, characterClass, followers) {
    const run = characterClass + "+(?!" + characterClass + ")";
    for (const follower of followers) source = source.split("|" + characterClass + follower).join("|" + run + follower);
    return source;
  }

  // The link text (up to "]") and the destination (up to white space or ")") of the link rules.
  function linkRuns(source) {
    source = inRuns(source, "[^\\[\\]\\\\`]", [")*?)\\]"]);
    return inRuns(source, "[^ \\t\\n\\x00-\\x1f\\\\()]", ["|", ")"]);
  }

  // The block-skip rule's link (text up to "]", destination up to ")").
  function blockSkipRuns(source) {
    source = inRuns(source, "[^\\[\\]`]", ["|"]);
    return inRuns(source, "[^\\\\\\(\\)]", ["|", ")"]);
  }

  function rewrite(name, source, flags) {
    // With the "s" flag "." would take "\n" too.
    if (!flags.includes("s")) source = headingTextByLines(source);
    if (name === "link" || name === "reflink" || name === "nolink") source = linkRuns(source);
    if (name === "blockSkip") source = blockSkipRuns(source);
    return unrollCountedGroups(source);
  }

  // Whether every top-level alternative of `source` begins with "^".
  function anchored(source) {
    if (!source.startsWith("^")) return false;
    let depth = 0;
    let inClass = false;
    for (let at = 0; at < source.length; ++at) {
      const c = source[at];
      if (c === "\\") {
        ++at;
      } else if (inClass) {
        if (c === "]") inClass = false;
      } else if (c === "[") {
        inClass = true;
      } else if (c === "(") {
        ++depth;
      } else if (c === ")") {
        --depth;
      } else if (c === "|" && depth === 0 && source[at + 1] !== "^") {
        return false;
      }
    }
    return true;
  }

  // Like the rule it replaces, it always searches from the start of the text it is given.
  class AnchoredRule extends RegExp {
    exec(text) {
      this.lastIndex = 0;
      const match = super.exec(text);
      this.lastIndex = 0;
      return match;
    }
  }

  // marked's block-skip rule, global: "link|(?<!`)()code|html", where the three alternatives begin
  // with "[", "`" and "<". Without the lookbehind, the code span is found one position early with
  // the character before it (not a backtick) consumed: "link|html|(?:^|[^`])()code". At that
  // earlier position neither the link nor the html alternative can have matched first, because the
  // consumed character would have to be a backtick for a code span to begin there. The match is
  // then moved one character on; groups and lastIndex are those of marked's rule.
  const codeSpan = "()(?<b>`+)[^`]+\\k<b>(?!`)";
  const lookbehindCodeSpan = "(?<!`)" + codeSpan;

  // Whether `source` has a capturing group.
  function captures(source) {
    const bare = source.replace(/\\./g, "").replace(/\[[^\]]*\]/g, "");
    return /\((?!\?)|\(\?<(?![=!])/.test(bare);
  }

  function blockSkipParts(source) {
    const at = source.indexOf("|" + lookbehindCodeSpan + "|");
    if (at < 0) return null;
    const html = source.slice(at + lookbehindCodeSpan.length + 2);
    // Put before the code span, the html alternative must not renumber its groups.
    return captures(html) ? null : { link: source.slice(0, at), html };
  }

  class BlockSkipRule extends RegExp {
    constructor(pattern, flags) {
      super(pattern, flags);
      // matchAll makes its copy with the rule itself as the pattern.
      const parts = blockSkipParts(typeof pattern === "string" ? pattern : pattern.source);
      const link = rewrite("blockSkip", parts.link, this.flags);
      // Everywhere but the very start, "(?:^|[^`])" takes the character before the code span.
      this.scan = new RegExp(link + "|" + parts.html + "|(?:^|[^`])" + codeSpan, this.flags.replace("y", ""));
      // A code span right at lastIndex: its character before lies before lastIndex. The link is
      // kept (and made to fail) so that the groups keep their numbers.
      this.atStart = new RegExp("(?!)" + link + "|[^`]" + codeSpan, "y");
    }

    exec(text) {
      text = String(text);
      const from = this.lastIndex;
      let match = null;
      if (from > 0 && text.charCodeAt(from) === 96 && text.charCodeAt(from - 1) !== 96) {
        this.atStart.lastIndex = from - 1;
        match = this.atStart.exec(text);
      }
      if (!match) {
        this.scan.lastIndex = from;
        match = this.scan.exec(text);
      }
      if (!match) {
        this.lastIndex = 0;
        return null;
      }
      if (match[3] !== undefined && match[0].charCodeAt(0) !== 96) {
        match[0] = match[0].slice(1);
        match.index += 1;
      }
      this.lastIndex = match.index + match[0].length;
      return match;
    }
  }

  for (const family of Object.values(marked.Lexer.rules)) {
    for (const rules of Object.values(family)) {
      for (const [name, rule] of Object.entries(rules)) {
        if (!(rule instanceof RegExp) || rule.constructor !== RegExp) continue;
        if (name === "blockSkip" && rule.flags === "g" && blockSkipParts(rule.source)) {
          rules[name] = new BlockSkipRule(rule.source, rule.flags);
          continue;
        }
        const source = rewrite(name, rule.source, rule.flags);
        if (!/[gmy]/.test(rule.flags) && anchored(source)) {
          rules[name] = new AnchoredRule(source, rule.flags + "y");
        } else if (source !== rule.source) {
          rules[name] = new RegExp(source, rule.flags);
        }
      }
    }
  }

  // The helper rules the tokenizer keeps beside the tables (list items, …): plain expressions and
  // functions that make one per indentation.
  const other = new marked.Lexer().tokenizer.rules.other;
  if (other && typeof other === "object") {
    for (const [name, value] of Object.entries(other)) {
      if (value instanceof RegExp) {
        const source = rewrite(name, value.source, value.flags);
        if (source !== value.source) other[name] = new RegExp(source, value.flags);
      } else if (typeof value === "function") {
        const made = new WeakMap();
        other[name] = function (...parameters) {
          const rule = value.apply(this, parameters);
          if (!(rule instanceof RegExp)) return rule;
          let rewritten = made.get(rule);
          if (!rewritten) {
            const source = rewrite(name, rule.source, rule.flags);
            rewritten = source === rule.source ? rule : new RegExp(source, rule.flags);
            made.set(rule, rewritten);
          }
          return rewritten;
        };
      }
    }
  }
})();
