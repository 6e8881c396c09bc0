// Packs the screens' build output into a C++ source: every file Brotli
// compressed, keyed by its path in the page's site ("/index.html",
// "/assets/..."), sorted by key in byte order for an exact-key binary search,
// plus the SHA-256 source of every script file for the page's policy.
// Usage: node pack.mjs <dist folder> <output .cpp>
// Only Node's own modules: the build must not depend on anything else here.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, output] = process.argv.slice(2);
if (!dist || !output) {
  console.error("usage: node pack.mjs <dist folder> <output .cpp>");
  process.exit(2);
}

function filesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? filesUnder(path) : [path];
  });
}

const files = filesUnder(dist)
  .map((path) => ({ key: "/" + relative(dist, path).split(sep).join("/"), bytes: readFileSync(path) }))
  .sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));

if (!files.some((file) => file.key === "/index.html")) {
  console.error(`${dist} holds no index.html`);
  process.exit(1);
}

const scriptHashes = files
  .filter((file) => /\.m?js$/.test(file.key))
  .map((file) => `'sha256-${createHash("sha256").update(file.bytes).digest("base64")}'`)
  .sort();

function cppString(text) {
  if (!/^[\x20-\x7e]*$/.test(text) || /["\\?]/.test(text)) throw new Error(`unexpected key or hash: ${text}`);
  return `"${text}"`;
}

function cppBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 20) {
    lines.push("    " + Array.from(bytes.subarray(i, i + 20), (b) => `0x${b.toString(16).padStart(2, "0")},`).join(""));
  }
  return lines.join("\n");
}

let packedTotal = 0;
const arrays = files.map((file, i) => {
  const packed = brotliCompressSync(file.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: file.bytes.length,
    },
  });
  packedTotal += packed.length;
  return `// ${file.key}: ${file.bytes.length} bytes\nconst unsigned char kPacked${i}[] = {\n${cppBytes(packed)}\n};\n`;
});

const source = `// Generated from the screens' build output by web/scripts/pack.mjs; do not edit.
#include "context/assets.h"

namespace tessary::context::assets {

namespace {

${arrays.join("\n")}
const PackedFile kFiles[] = {
${files.map((file, i) => `    {${cppString(file.key)}, kPacked${i}, ${file.bytes.length}},`).join("\n")}
};

const std::string_view kScriptHashes[] = {
${scriptHashes.map((hash) => `    ${cppString(hash)},`).join("\n")}
};

// The page has no inline script or style of its own.
const PageHashes kPageHashes[] = {
    {"/index.html", {}},
};

}  // namespace

PackedAssets built_in() { return {kFiles, kScriptHashes, kPageHashes}; }

}  // namespace tessary::context::assets
`;

writeFileSync(`${output}.tmp`, source);
renameSync(`${output}.tmp`, output);
const unpackedTotal = files.reduce((sum, file) => sum + file.bytes.length, 0);
console.log(`packed ${files.length} files: ${unpackedTotal} bytes into ${packedTotal}`);
