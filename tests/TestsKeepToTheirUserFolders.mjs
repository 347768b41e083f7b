// Checks that every test CTest knows, the GoogleTest cases it discovered included, runs with all of
// its user folders (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME) inside the build tree, so
// that none reads or writes the real ones. Tests labelled "no-user-folders" are left out: the clang
// builds, which keep to the real compiler cache, and checks that only read files of the build.
//
//   node tests/TestsKeepToTheirUserFolders.mjs <build folder> <ctest program>
//
// Prints each test that falls short and exits non-zero when one does.
import { execFileSync } from "node:child_process";
import path from "node:path";

const kFolders = ["HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"];

const [buildFolder, ctest] = process.argv.slice(2);
const inside = path.resolve(buildFolder) + path.sep;
const listing = JSON.parse(execFileSync(ctest, ["--show-only=json-v1"], { cwd: buildFolder, encoding: "utf8" }));

const property = (test, name) => (test.properties ?? []).find((p) => p.name === name)?.value ?? [];

let checked = 0;
const faults = [];
for (const test of listing.tests) {
    if (property(test, "LABELS").includes("no-user-folders")) continue;
    ++checked;
    const environment = new Map(property(test, "ENVIRONMENT").map((entry) => entry.split(/=(.*)/s).slice(0, 2)));
    const astray = kFolders.filter((name) => !(environment.get(name) ?? "").startsWith(inside));
    if (astray.length > 0) faults.push(`${test.name}: ${astray.join(", ")} not inside the build tree`);
}

for (const fault of faults) console.log(fault);
console.log(`${checked} tests checked: ${faults.length} with user folders outside the build tree`);
process.exit(faults.length === 0 && checked > 0 ? 0 : 1);
