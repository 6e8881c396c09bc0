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
        // The UI library changes far less often than the screens.
        manualChunks: (id) => (/[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id) ? "react" : undefined),
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"] },
});
