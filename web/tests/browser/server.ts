// Serves a built site on 127.0.0.1 the way the program serves its packed
// page: the page's policy as a response header, with the script directive the
// program adds ("'self'"; the program adds the scripts' hashes too), and the
// entry page for any path no file has.
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";

export const PAGE_POLICY =
  "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

export type SiteServer = { origin: string; requests: string[]; close(): Promise<void> };

export async function serveSite(folder: string): Promise<SiteServer> {
  const requests: string[] = [];
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://localhost").pathname);
    requests.push(path);
    const relative = normalize(path).replace(/^([/\\])+/, "");
    let file = join(folder, relative === "" ? "index.html" : relative);
    if (!file.startsWith(folder)) file = join(folder, "index.html");
    let body: Buffer;
    try {
      body = await readFile(file);
    } catch {
      file = join(folder, "index.html");
      body = await readFile(file);
    }
    const headers: Record<string, string> = { "content-type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (extname(file) === ".html") headers["content-security-policy"] = PAGE_POLICY;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
