// The lint rule that keeps the interface's imports one way: app -> features -> shared.
// app/ may import features/ and shared/; a feature imports only shared/ and its own folder;
// shared/ imports neither. Only tests import the helpers in src/test. The entry (main.tsx)
// stands above the layers. Each relative import is resolved against the importing file, so the
// rule holds at any folder depth.
import path from "node:path";

const srcDir = path.resolve(import.meta.dirname, "../src");

// "app", "shared", "test", "features/<name>", or null outside the layers.
function layerOf(file) {
  const [top, name] = path.relative(srcDir, file).split(path.sep);
  if (name === undefined) return null; // a file directly in src/, such as the entry
  if (top === "features") return `features/${name}`;
  return ["app", "shared", "test"].includes(top) ? top : null;
}

function allowed(from, to, fromTest) {
  if (from === null || to === null || from === to) return true;
  if (to === "test") return fromTest;
  if (from === "app" || from === "test") return true;
  if (from.startsWith("features/")) return to === "shared";
  return false; // shared/ reaching up
}

const oneWay = {
  meta: {
    type: "problem",
    docs: { description: "Imports go app -> features -> shared; only tests import src/test" },
    schema: [],
    messages: {
      upward:
        "{{from}} may not import {{to}}: imports go app -> features -> shared. Move what two features need into shared/, or compose them in app/.",
      testHelper: "Only tests import src/test.",
    },
  },
  create(context) {
    const file = context.filename;
    const from = layerOf(file);
    const fromTest = /\.test\.tsx?$/.test(file);

    const check = (node) => {
      const source = node.source;
      if (source?.type !== "Literal" || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const to = layerOf(path.resolve(path.dirname(file), source.value));
      if (allowed(from, to, fromTest)) return;
      context.report({ node: source, messageId: to === "test" ? "testHelper" : "upward", data: { from, to } });
    };

    return {
      ImportDeclaration: check,
      ImportExpression: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
    };
  },
};

export const layers = { rules: { "one-way": oneWay } };
