// Builds the program's page and the widget gallery together, as the program
// would ship them, for the browser tests.
import { fileURLToPath } from "node:url";

import { mergeConfig } from "vite";

import base from "../../vite.config";

const web = fileURLToPath(new URL("../..", import.meta.url));

export const siteFolder = `${web}test-results/site`;

export default mergeConfig(base, {
  root: web,
  logLevel: "warn",
  build: {
    outDir: siteFolder,
    emptyOutDir: true,
    rollupOptions: {
      input: {
        main: `${web}index.html`,
        gallery: `${web}tests/gallery/index.html`,
        game: `${web}tests/game/index.html`,
        sync: `${web}tests/sync/index.html`,
        auth: `${web}tests/auth/index.html`,
        status: `${web}tests/status/index.html`,
        root: `${web}tests/root/index.html`,
        addon: `${web}tests/addon/index.html`,
        update: `${web}tests/update/index.html`,
      },
    },
  },
});
