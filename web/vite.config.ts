import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [tailwindcss()],
  // JSX goes through Vite's own esbuild transform with React's automatic runtime.
  esbuild: { jsx: "automatic" },
  // The program serves these files itself and its policy admits no inline
  // script, so nothing may be inlined into the page as a data URL.
  build: {
    assetsInlineLimit: 0,
    target: "es2022",
    rollupOptions: {
      output: {
        // The UI library and the toolkit change far less often than the
        // screens; the bundler's own helpers, which both use, stand apart.
        manualChunks: (id) =>
          /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id)
            ? "react"
            : /[\\/]node_modules[\\/]/.test(id)
              ? "vendor"
              : id.startsWith("\0")
                ? "runtime"
                : undefined,
        // The font package names its files after subset, axis and style; one
        // style and one axis are used, so the subset names them.
        assetFileNames: (asset) =>
          /^manrope-.*-wght-normal\.woff2$/.test(asset.names[0] ?? "")
            ? `assets/${asset.names[0]!.replace("-wght-normal", "")}`.replace(/\.woff2$/, "-[hash].woff2")
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"], setupFiles: ["src/test/setup.ts"] },
});
