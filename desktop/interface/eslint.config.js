import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import { layers } from "./lint/layers.js";

export default tseslint.config(
  { ignores: ["dist", "node_modules", "public"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks, layers },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // app -> features -> shared, see lint/layers.js
      "layers/one-way": "error",
    },
  },
  {
    // Node scripts (the browser tests); `document`, `window` and `CustomEvent` appear only inside
    // page callbacks.
    files: ["e2e/**/*.mjs"],
    languageOptions: {
      globals: Object.fromEntries(
        ["process", "console", "setTimeout", "clearTimeout", "URL", "fetch", "document", "window", "CustomEvent"].map((name) => [name, "readonly"]),
      ),
    },
  },
);
