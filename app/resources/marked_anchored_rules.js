// Evaluated after marked and before the renderer script. marked's lexer runs its rules, all
// anchored with "^", on the rest of the text again and again. JavaScriptCore cannot compile some
// of them (long groups of alternatives, counted groups) to machine code, and its interpreter then
// tries every start position before failing, so a failing rule costs the length of the rest of
// the text and a book's lexing grows with the square of its size. A sticky copy of such a rule
// tries position 0 only, which is all "^" without the "m" flag can match anyway: same matches,
// linear time.

(function () {
  if (typeof marked !== "object" || !marked.Lexer || !marked.Lexer.rules) return;

  // Like the rule it replaces, it always searches from the start of the text it is given.
  class AnchoredRule extends RegExp {
    exec(text) {
      this.lastIndex = 0;
      const match = super.exec(text);
      this.lastIndex = 0;
      return match;
    }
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

  for (const family of Object.values(marked.Lexer.rules)) {
    for (const rules of Object.values(family)) {
      for (const [name, rule] of Object.entries(rules)) {
        if (!(rule instanceof RegExp) || /[gmy]/.test(rule.flags) || !anchored(rule.source)) continue;
        rules[name] = new AnchoredRule(rule.source, rule.flags + "y");
      }
    }
  }
})();
