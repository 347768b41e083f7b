// Checks that the clang sub-builds (the fuzz targets, the sanitizer programs) compile the instrument
// that ships: every source file of the shipped libraries is compiled in each sub-build, each time
// with exactly the definitions and include paths it has in the shipped build, and no program of a
// sub-build loads the system's FFTW instead of the private copy.
//
//   node tests/ClangBuildsMatchShipped.mjs <shipped build folder> <sub-build folder>...
//
// Prints what differs and exits non-zero when anything does.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// The shipped libraries whose sources the sub-builds compile again, but for the code of JUCE's
// plug-in wrappers (tests/ClangInstrument.cmake says why).
const kShippedLibraries = ["ALVERIQ", "alveriq_core", "alveriq_juce", "alveriq_resources"];
const kWrapperCode = "/juce_audio_plugin_client/";

// A command line split into words as the shell splits it.
function words(command) {
    const out = [];
    let word = null;
    for (let i = 0; i < command.length; ++i) {
        const c = command[i];
        if (c === " " || c === "\t") {
            if (word !== null) out.push(word);
            word = null;
        } else if (c === "'") {
            const end = command.indexOf("'", i + 1);
            word = (word ?? "") + command.slice(i + 1, end);
            i = end;
        } else if (c === '"') {
            word = word ?? "";
            for (++i; command[i] !== '"'; ++i)
                word += command[i] === "\\" && '"\\$`'.includes(command[i + 1]) ? command[++i] : command[i];
        } else if (c === "\\") {
            word = (word ?? "") + command[++i];
        } else {
            word = (word ?? "") + c;
        }
    }
    if (word !== null) out.push(word);
    return out;
}

// What a compile command says about the instrument (its definitions and its include paths), and
// the object it writes.
function settings(entry) {
    const args = words(entry.command);
    const defines = [];
    const includes = [];
    let output = "";
    for (let i = 0; i < args.length; ++i) {
        if (args[i].startsWith("-D")) defines.push(args[i]);
        else if (args[i] === "-I" || args[i] === "-isystem") includes.push(args[++i]);
        else if (args[i].startsWith("-I")) includes.push(args[i].slice(2));
        else if (args[i] === "-o") output = args[++i];
    }
    return { defines: [...new Set(defines)].sort(), includes: [...new Set(includes)].sort(), output };
}

function compileCommands(folder) {
    return JSON.parse(fs.readFileSync(path.join(folder, "compile_commands.json"), "utf8"));
}

function missingFrom(list, other) {
    const have = new Set(other);
    return list.filter((item) => !have.has(item));
}

// Every ELF program under `folder` that names a shared FFTW among the libraries it needs.
function programsNeedingSharedFftw(folder) {
    const found = [];
    for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
        const file = path.join(entry.parentPath ?? entry.path, entry.name);
        if (!entry.isFile() || !(fs.statSync(file).mode & 0o111) || file.includes("CMakeFiles")) continue;
        const head = Buffer.alloc(4);
        const fd = fs.openSync(file, "r");
        fs.readSync(fd, head, 0, 4, 0);
        fs.closeSync(fd);
        if (head.toString("latin1") !== "\x7fELF") continue;
        if (/NEEDED.*fftw/i.test(execFileSync("readelf", ["-d", file], { encoding: "utf8" }))) found.push(file);
    }
    return found;
}

const [shippedFolder, ...subFolders] = process.argv.slice(2);
const shipped = new Map();
for (const entry of compileCommands(shippedFolder)) {
    const compiled = settings(entry);
    if (kShippedLibraries.some((name) => compiled.output.startsWith(`CMakeFiles/${name}.dir/`))
        && !entry.file.includes(kWrapperCode))
        shipped.set(entry.file, compiled);
}

const faults = [];
for (const folder of subFolders) {
    const compiled = new Set();
    for (const entry of compileCommands(folder)) {
        const want = shipped.get(entry.file);
        if (want === undefined) continue;
        compiled.add(entry.file);
        const got = settings(entry);
        const differences = [
            ...missingFrom(want.defines, got.defines).map((d) => `lacks ${d}`),
            ...missingFrom(got.defines, want.defines).map((d) => `adds ${d}`),
            ...missingFrom(want.includes, got.includes).map((d) => `lacks -I${d}`),
            ...missingFrom(got.includes, want.includes).map((d) => `adds -I${d}`),
        ];
        if (differences.length > 0) faults.push(`${folder}/${got.output}: ${differences.join(" ")}`);
    }
    for (const file of shipped.keys())
        if (!compiled.has(file)) faults.push(`${folder} does not compile ${file}`);
    for (const program of programsNeedingSharedFftw(folder))
        faults.push(`${program} loads the system's FFTW`);
}

for (const fault of faults) console.log(fault);
console.log(`${shipped.size} shipped sources checked in ${subFolders.length} sub-builds: ${faults.length} differences`);
process.exit(faults.length === 0 && shipped.size > 0 ? 0 : 1);
