import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "lint/**/*.test.js"],
    restoreMocks: true,
    // A file's first test also loads its modules, which takes seconds on a busy two-core machine.
    testTimeout: 20_000,
  },
});
