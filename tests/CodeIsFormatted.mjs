// Checks that every C++ file of the project is as the checked-in .clang-format lays it out, so that
// a change never mixes layout with meaning. Prints each file that is off with the first lines that
// differ and exits non-zero when one is.
//
//   node tests/CodeIsFormatted.mjs <clang-format program> <source folder>
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";

const [clangFormat, root] = process.argv.slice(2);
const kFolders = ["source", "tests", "tools", "bench"];
const kSkipped = new Set(["corpus"]);

function* cppFiles(folder) {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        if (entry.isDirectory()) {
            if (!kSkipped.has(entry.name)) yield* cppFiles(full);
        } else if (/\.(cpp|h)$/.test(entry.name)) {
            yield full;
        }
    }
}

const files = kFolders.flatMap((folder) => [...cppFiles(path.join(root, folder))]);
const off = [];
for (const file of files) {
    try {
        execFileSync(clangFormat, ["--dry-run", "--Werror", "--style=file", file], { stdio: "pipe" });
    } catch (failure) {
        const first = String(failure.stderr).split("\n").slice(0, 3).join("\n");
        off.push(`${path.relative(root, file)}\n${first}`);
    }
}
for (const report of off) console.log(report);
console.log(`${files.length - off.length} of ${files.length} files as .clang-format lays them out`);
process.exit(off.length > 0 || files.length === 0 ? 1 : 0);
