// Measures how alike C++ sources are, with Dolos, and prints what it finds
// as JSON on standard output:
//
//   node teach/similarity/pairs.mjs [--base FILE]... [--common COUNT] FILE FILE...
//   node teach/similarity/pairs.mjs --compared FILE   # FILE as it is compared
//
// {"files": [{"kgrams": 80, "kept": 61}, ...],
//  "pairs": [{"left": 0, "right": 1, "leftCovered": 57, "rightCovered": 57,
//             "longest": 16,
//             "fragments": [{"left": [startRow, startCol, endRow, endCol],
//                            "right": [...]}]}]}
//
// Files are named by their place on the command line, from 0, never by
// their names. A file's "kept" k-grams are those left once the passages of
// the base files (code every file may share) and the k-grams found in more
// more than COUNT of the files (the class's common code) are left out; a pair's
// covered k-grams are the kept ones both files hold. Rows count from 0.
//
// Two disguises of a copy are undone before anything is compared: the
// statements that do nothing are left out of every file (see
// withoutDeadCode), and a for loop reads as the while loop it stands for
// (see LoopsAsWhile), so that padding a copy or rewriting its loops does
// not hide it.
import { readFileSync } from "node:fs";
import {
  CodeTokenizer, File, FingerprintIndex, LanguagePicker, Options, Region, Report,
} from "@dodona/dolos-lib";

// The node types of an expression that has no effect: names, literals and
// the operators that only compute, never assign, call, allocate or throw.
const PURE = new Set([
  "identifier", "qualified_identifier", "namespace_identifier", "field_identifier",
  "number_literal", "char_literal", "character", "string_literal", "string_content",
  "raw_string_literal", "raw_string_content", "concatenated_string", "escape_sequence",
  "true", "false", "null", "nullptr", "this", "parenthesized_expression",
  "binary_expression", "unary_expression", "pointer_expression", "cast_expression",
  "type_descriptor", "primitive_type", "sized_type_specifier", "type_identifier",
  "type_qualifier", "sizeof_expression", "conditional_expression", "comma_expression",
  "field_expression", "initializer_list", "comment",
]);
// `<<` and `>>` are the streams' output and input as often as shifts.
const EFFECTS = new Set(["<<", ">>"]);
// The scalar types a dead local may have: its declaration runs no code.
const SCALAR_TYPES = new Set(["primitive_type", "sized_type_specifier"]);
const SCALAR_NAMES = /^(std::)?(u?int(_fast|_least)?(8|16|32|64)_t|size_t|ptrdiff_t)$/;

// Dolos's tokens of C++ (each node's type, in brackets), but for a for loop:
// `for (A; B; C) D` gives the tokens of `A; while (B) { D C; }`, the while
// loop a copy may turn it into (with `true` for a missing B). Each token
// keeps a place in the text no earlier than the one before it, as Dolos
// needs: those of C, and the brackets that close the loop, are placed at
// the end of D.
class LoopsAsWhile extends CodeTokenizer {
  tokenizeNode(node, tokens) {
    if (node.type !== "for_statement") {
      return super.tokenizeNode(node, tokens);
    }
    const initializer = node.childForFieldName("initializer");
    const condition = node.childForFieldName("condition");
    const update = node.childForFieldName("update");
    const body = node.childForFieldName("body");
    const point = (position) => new Region(position.row, position.column, position.row,
      position.column);
    const open = (type, place) => tokens.push(this.newToken("(", place),
      this.newToken(type, place));
    const close = (place) => tokens.push(this.newToken(")", place));
    // A.
    if (initializer && initializer.type === "declaration") {
      this.tokenizeNode(initializer, tokens);
    } else if (initializer) {
      open("expression_statement", point(initializer.startPosition));
      this.tokenizeNode(initializer, tokens);
      close(point(initializer.endPosition));
    }
    // while (B)
    const head = point((condition || body).startPosition);
    open("while_statement", head);
    open("condition_clause", head);
    if (condition) {
      this.tokenizeNode(condition, tokens);
    } else {
      open("true", head);
      close(head);
    }
    close(point((condition || body).startPosition));
    // { D C; }
    open("compound_statement", point(body.startPosition));
    for (const child of body.type === "compound_statement" ? body.namedChildren : [body]) {
      this.tokenizeNode(child, tokens);
    }
    const end = point(body.endPosition);
    if (update) {
      const updated = [];
      this.tokenizeNode(update, updated);
      open("expression_statement", end);
      tokens.push(...updated.map(({ token }) => this.newToken(token, end)));
      close(end);
    }
    close(end);
    close(end);
    return [node.startPosition.row, node.startPosition.column];
  }
}

// The command line: the base files, the common count, the files to compare.
const bases = [];
const paths = [];
let common = null;
let compared = null;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--base") {
    bases.push(args[++i]);
  } else if (args[i] === "--common") {
    common = Number(args[++i]);
  } else if (args[i] === "--compared") {
    compared = args[++i];
  } else {
    paths.push(args[i]);
  }
}
if (compared === null && paths.length < 3) {
  process.stderr.write("pairs.mjs: name at least three files to compare\n");
  process.exit(2);
}

// Dolos's C++, its tokens as LoopsAsWhile gives them, and its parser, for
// finding the statements that do nothing.
const language = await new LanguagePicker().findLanguage("cpp");
await language.loadLanguageModule();
const tokenizer = new LoopsAsWhile(language, {});
const { parser } = tokenizer;
if (compared !== null) {
  process.stdout.write(withoutDeadCode(readFileSync(compared, "utf8")));
  process.exit(0);
}

// Each file read as text, without its dead code, and named by its place, so
// that nothing of its name reaches Dolos or the output; the base files as
// one.
const read = (path) => withoutDeadCode(readFileSync(path, "utf8"));
const files = paths.map((path, place) => new File(String(place), read(path)));
const base = bases.length
  ? new File("base", bases.map(read).join("\n"))
  : undefined;

// The analysis, as Dolos's own analyze makes it, with those tokens.
const options = new Options({ language: "cpp", maxFingerprintCount: common });
const index = new FingerprintIndex(options.kgramLength, options.kgramsInWindow,
  options.kgramData);
index.updateMaxFingerprintFileCount(common === null ? undefined : common);
const tokenized = files.map((file) => tokenizer.tokenizeFile(file));
index.addFiles(tokenized);
if (base) {
  index.addIgnoredFile(tokenizer.tokenizeFile(base));
}
const report = new Report(options, language, tokenized, index, "class");

// Each file's k-grams, all of them and those kept.
const entries = new Map(report.entries().map((entry) => [Number(entry.file.file.path), entry]));
const counts = files.map((_, place) => {
  const entry = entries.get(place);
  let kept = 0;
  for (const shared of entry.shared) {
    kept += shared.occurrencesOf(entry.file).length;
  }
  return { kgrams: entry.kgrams.length, kept };
});

// Each pair, with the passages its files share.
const region = (r) => [r.startRow, r.startCol, r.endRow, r.endCol];
const pairs = report.allPairs().map((pair) => ({
  left: Number(pair.leftFile.file.path),
  right: Number(pair.rightFile.file.path),
  leftCovered: pair.leftCovered,
  rightCovered: pair.rightCovered,
  longest: pair.longest,
  fragments: pair.buildFragments().map((fragment) => ({
    left: region(fragment.leftSelection),
    right: region(fragment.rightSelection),
  })),
}));
process.stdout.write(JSON.stringify({ files: counts, pairs }) + "\n");

// The text with every statement that does nothing blanked out: each of its
// characters but line ends made a space, so that rows and columns stay the
// source's. Those are the statements of a block that are empty (`;`), that
// only evaluate an expression with no effect (`x + 1;`, `(void)x;`), and
// those that declare a local of a scalar type with no effect in its value,
// or assign one such a value, when nothing else names that local. Each
// pass may leave another local unused (one read only by a local that is
// gone), so passes repeat until one finds nothing.
function withoutDeadCode(text) {
  for (;;) {
    const tree = parser.parse(text, undefined, { bufferSize: Math.max(32 * 1024, text.length * 2) });
    const dead = deadStatements(tree.rootNode);
    if (dead.length === 0) {
      return text;
    }
    const characters = text.split("");
    for (const statement of dead) {
      for (let i = statement.startIndex; i < statement.endIndex; i++) {
        if (characters[i] !== "\n" && characters[i] !== "\r") {
          characters[i] = " ";
        }
      }
    }
    text = characters.join("");
  }
}

function pure(node) {
  if (!PURE.has(node.type)) {
    return false;
  }
  const operator = node.childForFieldName("operator");
  if (node.type === "binary_expression" && EFFECTS.has(operator && operator.type)) {
    return false;
  }
  return node.namedChildren.every(pure);
}

// Every statement of every block that does nothing, in the tree under root.
function deadStatements(root) {
  const dead = [];
  const setting = new Map(); // a statement that declares or sets locals -> their names
  const visit = (node) => {
    if (node.type === "compound_statement") {
      for (const statement of node.namedChildren) {
        const names = localsSet(statement);
        if (names !== null) {
          setting.set(statement, names);
        } else if (statement.type === "expression_statement" &&
                   statement.namedChildren.every(pure)) {
          dead.push(statement);
        }
      }
    }
    node.namedChildren.forEach(visit);
  };
  visit(root);
  // A local is unused when every identifier of its name lies in a
  // statement that declares or sets it; such a statement is dead when every
  // local it sets is unused.
  const names = new Set([...setting.values()].flat());
  const everywhere = identifiers(root, names);
  const within = new Map();
  for (const [statement, set] of setting) {
    for (const [name, count] of identifiers(statement, new Set(set))) {
      within.set(name, (within.get(name) || 0) + count);
    }
  }
  const unused = (name) => within.get(name) === everywhere.get(name);
  for (const [statement, set] of setting) {
    if (set.every(unused)) {
      dead.push(statement);
    }
  }
  return dead;
}

// The names a statement declares or sets when it is a declaration of
// scalar locals with values of no effect, an assignment of such a value to
// a name or a name's ++ or --; otherwise null.
function localsSet(statement) {
  if (statement.type === "declaration") {
    const type = statement.childForFieldName("type");
    if (!type || !(SCALAR_TYPES.has(type.type) || SCALAR_NAMES.test(type.text))) {
      return null;
    }
    const names = [];
    for (const declarator of statement.childrenForFieldName("declarator")) {
      if (declarator.type === "identifier") {
        names.push(declarator.text);
      } else if (declarator.type === "init_declarator" &&
                 declarator.childForFieldName("declarator").type === "identifier" &&
                 pure(declarator.childForFieldName("value"))) {
        names.push(declarator.childForFieldName("declarator").text);
      } else {
        return null;
      }
    }
    return names;
  }
  if (statement.type !== "expression_statement" || statement.namedChildCount !== 1) {
    return null;
  }
  const expression = statement.namedChildren[0];
  if (expression.type === "assignment_expression") {
    const left = expression.childForFieldName("left");
    return left.type === "identifier" && pure(expression.childForFieldName("right"))
      ? [left.text] : null;
  }
  if (expression.type === "update_expression") {
    const argument = expression.childForFieldName("argument");
    return argument.type === "identifier" ? [argument.text] : null;
  }
  return null;
}

// How many identifiers of each of the names there are under node.
function identifiers(node, names, counts = new Map()) {
  if (node.type === "identifier" && names.has(node.text)) {
    counts.set(node.text, (counts.get(node.text) || 0) + 1);
  }
  node.namedChildren.forEach((child) => identifiers(child, names, counts));
  return counts;
}
