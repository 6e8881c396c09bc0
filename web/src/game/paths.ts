// Path equality on the screens. It must answer exactly as the native side's
// path key does, so that a folder the screens tick is the folder the native
// side stores and finds: both lower-case with the full Unicode mapping
// (JavaScript's toLowerCase, Final_Sigma included), and the native tests read
// the same table of cases as ours.

// An unpaired surrogate is not text; the native side sees U+FFFD in its place.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * The text two paths are compared by: every "/" turned into "\", every
 * trailing "\" removed, lower-cased. "." and ".." are not resolved, and a
 * drive root keys as the bare drive ("C:\" and "C:" both give "c:").
 */
export function pathKey(path: string): string {
  const turned = path.replace(LONE_SURROGATE, "\uFFFD").replaceAll("/", "\\");
  let end = turned.length;
  while (end > 0 && turned[end - 1] === "\\") end--;
  return turned.slice(0, end).toLowerCase();
}

/** Whether the two paths name the same file or folder, by their keys. */
export function samePath(a: string, b: string): boolean {
  return pathKey(a) === pathKey(b);
}

/** The last name in the path, or the whole text when it has none. */
export function lastPathPart(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? path;
}
