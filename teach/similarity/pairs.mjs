// Measures how alike C++ sources are, with Dolos, and prints what it finds
// as JSON on standard output:
//
//   node teach/similarity/pairs.mjs [--base FILE]... [--common COUNT] FILE FILE...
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
import { readFileSync } from "node:fs";
import { Dolos, File } from "@dodona/dolos-lib";

// The command line: the base files, the common count, the files to compare.
const bases = [];
const paths = [];
let common = null;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--base") {
    bases.push(args[++i]);
  } else if (args[i] === "--common") {
    common = Number(args[++i]);
  } else {
    paths.push(args[i]);
  }
}
if (paths.length < 3) {
  process.stderr.write("pairs.mjs: name at least three files to compare\n");
  process.exit(2);
}

// Each file read as text and named by its place, so that nothing of its
// name reaches Dolos or the output; the base files as one.
const files = paths.map((path, place) => new File(String(place), readFileSync(path, "utf8")));
const base = bases.length
  ? new File("base", bases.map((path) => readFileSync(path, "utf8")).join("\n"))
  : undefined;

// The analysis.
const dolos = new Dolos({ language: "cpp", maxFingerprintCount: common });
const report = await dolos.analyze(files, "class", base);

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
