// @vitest-environment node
import path from "node:path";
import { RuleTester } from "eslint";
import { describe, it } from "vitest";
import { layers } from "./layers.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const src = path.resolve(import.meta.dirname, "../src");

// [importing file under src/, import statement]
const allowed = [
  ["main.tsx", 'import { AppRoot } from "./app/AppRoot";'],
  ["main.tsx", 'import { createSupabaseAuthClient } from "./features/auth/api/supabaseAuthClient";'],
  ["app/AppRoot.tsx", 'import { MainLayout } from "../features/layout/components/MainLayout";'],
  ["app/AppRoot.tsx", 'import { config } from "../shared/config";'],
  ["app/services.ts", 'const m = import("../features/auth/api/supabaseAuthClient");'],
  ["features/auth/api/supabaseAuthClient.ts", 'import { createLockQueue } from "./lockQueue";'],
  ["features/auth/api/supabaseAuthClient.ts", 'import { x } from "../state/session";'],
  ["features/auth/api/supabaseAuthClient.ts", 'import { config } from "../../../shared/config";'],
  ["features/auth/api/supabaseAuthClient.ts", 'import { createClient } from "@supabase/supabase-js";'],
  ["shared/appState/appStateStore.ts", 'import { BackendCallError } from "../backend/failures";'],
  ["shared/backend/backendCalls.test.ts", 'import { fakeFetch } from "../../test/fakeBackend";'],
  ["shared/toasts/toasts.ts", 'export { toast } from "sonner";'],
  ["test/appStates.ts", 'import { x } from "../shared/backend/appStateTypes";'],
  ["boot/bootDiagnostics.test.ts", 'import script from "../../public/boot-diagnostics.js?raw";'],
];

const refused = [
  ["features/layout/components/MainLayout.tsx", 'import { View } from "../../../app/frameState";', "upward"],
  ["features/windowFit/api/windowFit.ts", 'import { x } from "../../auth/api/lockQueue";', "upward"],
  ["features/windowFit/windowFit.ts", 'import { x } from "../auth/api/lockQueue";', "upward"],
  ["features/windowFit/hooks/useWindowFit.ts", 'const m = import("../../auth/api/lockQueue");', "upward"],
  ["features/screens/components/index.ts", 'export * from "../../layout/components/MainLayout";', "upward"],
  ["shared/appState/appStateStore.ts", 'import { x } from "../../features/auth/api/lockQueue";', "upward"],
  ["shared/config.ts", 'export { createServices } from "../app/services";', "upward"],
  ["shared/backend/backendClient.ts", 'import { fakeFetch } from "../../test/fakeBackend";', "testHelper"],
  ["app/AppRoot.tsx", 'import { installFakeShell } from "../test/fakeShell";', "testHelper"],
];

new RuleTester().run("layers/one-way", layers.rules["one-way"], {
  valid: allowed.map(([file, code]) => ({ filename: path.join(src, file), code })),
  invalid: refused.map(([file, code, messageId]) => ({
    filename: path.join(src, file),
    code,
    errors: [{ messageId }],
  })),
});
