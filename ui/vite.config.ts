/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The build output is embedded into the program: exactly the page, one script, one style sheet
// and the two font files. The program's build points VELLORA_UI_OUT into its own build folder.
// `vite build` makes that product; `vite build --mode preview` makes the same page with the mock
// backend in it, for an ordinary browser.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The deployed service's origin is a setting of the program's build, which passes it here.
  define: { __VELLORA_ORIGIN__: JSON.stringify(process.env.VELLORA_PRODUCTION_ORIGIN ?? "https://vellora.live") },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.VELLORA_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    reportCompressedSize: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
    testTimeout: 20000,
  },
});
