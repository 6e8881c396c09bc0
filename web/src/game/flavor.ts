import type { FlavorBuild } from "./views";

// PTR builds: "wowt", "wowxptr", or a code ending in "_ptr" and digits only.
const PTR = /^(?:wowt|wowxptr)$|_ptr[0-9]*$/;

/**
 * The game's label for a Sempral folder or a build: "Sempral", "Sempral PTR"
 * or "Sempral Beta", a space, and the version's first three parts.
 */
export function flavorLabel(build: FlavorBuild): string {
  const code = build.product.toLowerCase();
  const label = PTR.test(code) ? "Sempral PTR" : code.endsWith("_beta") ? "Sempral Beta" : "Sempral";
  return `${label} ${build.version.split(".").slice(0, 3).join(".")}`;
}
