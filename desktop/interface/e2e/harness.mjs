// What every browser test shares: the real talvane-localcloud and talvane-api on loopback, a
// build of the page pointed at them, served over HTTP, and Debian's Chromium driving it.
// Each case prints "PASS name" / "FAIL name: why" / "SKIP name: why"; `finish` prints the count.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const interfaceDir = resolve(here, "..");
const buildDir = resolve(process.env.TALVANE_BUILD_DIR ?? join(interfaceDir, "../../build"));
const browserPath = process.env.TALVANE_CHROMIUM ?? "/usr/bin/chromium";
const apiBinary = join(buildDir, "backend/talvane-api");
const cloudBinary = join(buildDir, "tools/localcloud/talvane-localcloud");
const pacedPlugin = join(buildDir, "tools/demo_audio/libasound_module_pcm_talvane_paced.so");
const repoDir = resolve(interfaceDir, "../..");

const results = [];
const children = [];
// Each program's name and everything it printed, kept for the secrets check of scripts/test.
const outputs = [];
const cleanups = [];

export function record(status, name, detail = "") {
  results.push(status);
  console.log(`${status} ${name}${detail ? `: ${detail}` : ""}`);
}

export async function runCase(name, body) {
  try {
    await body();
    record("PASS", name);
  } catch (error) {
    record("FAIL", name, error instanceof Error ? error.message : String(error));
  }
}

// Missing programs skip the cases on a developer's machine and fail them under CI.
export function missingPrograms(caseNames, { audio = false } = {}) {
  const needed = [browserPath, apiBinary, cloudBinary, ...(audio ? [pacedPlugin, "/usr/bin/flite", "/usr/bin/sox"] : [])];
  const missing = needed.filter((path) => !existsSync(path));
  if (!missing.length) return false;
  const status = process.env.CI ? "FAIL" : "SKIP";
  for (const name of caseNames) record(status, name, `missing ${missing.join(", ")}`);
  return true;
}

// Starts a program and resolves with the first output line that matches `pattern`.
function startProgram(command, args, env, pattern, timeoutMs = 20_000) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    let output = "";
    outputs.push({ name: `${command.split("/").pop()}-${child.pid}`, output: () => output });
    const timer = setTimeout(() => reject(new Error(`${command} did not start:\n${output}`)), timeoutMs);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolvePromise({ child, match, output: () => output });
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code}:\n${output}`));
    });
  });
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

// Any address that is not a file gets the page, as the product web site's pages would.
function serveFolder(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((resolvePromise) =>
    server.listen(0, "127.0.0.1", () => resolvePromise({ server, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

// The demo's ALSA devices (scripts/demo_audio.sh): a microphone that says `text` once, then
// silence (only silence for an empty `text`), and speakers that keep what they play. Returns
// talvane-api's settings for them.
function demoAudio(folder, text) {
  const made = spawnSync(
    "bash",
    ["-c", 'source "$1/scripts/demo_audio.sh" && demo_devices "$2" "$3" "$4" && echo "$DEMO_MICROPHONE" && echo "$DEMO_SPEAKERS"', "_", repoDir, folder, pacedPlugin, text],
    { encoding: "utf8" },
  );
  if (made.status !== 0) throw new Error(`demo audio devices: ${made.stderr}`);
  const [microphone, speakers] = made.stdout.trim().split("\n").slice(-2);
  return { ALSA_CONFIG_PATH: join(folder, "asound.conf"), AUDIO_INPUT_DEVICE: microphone, AUDIO_OUTPUT_DEVICE: speakers };
}

// The local cloud, the backend pointed at it, the page built for both and a browser. With
// `offline`, the local cloud runs its own engines and the backend hears the demo's microphone
// saying `offline.text`; `offline.apiEnv` adds settings (idle limits, ...).
export async function startStack({ offline } = {}) {
  const state = mkdtempSync(join(tmpdir(), "talvane-e2e-"));
  cleanups.push(() => rmSync(state, { recursive: true, force: true }));
  const cloud = await startProgram(
    cloudBinary,
    ["--port", "0", "--state", join(state, "cloud"), ...(offline ? ["--offline"] : [])],
    {},
    /LOCALCLOUD ready/,
    offline ? 90_000 : 20_000,
  );
  const cloudUrl = (service) => cloud.output().match(new RegExp(`LOCALCLOUD ${service} (\\S+)`))[1];
  const control = async (path, body) => {
    const response = await fetch(`${cloudUrl("control")}${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`control ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };
  const keys = await control("/accounts/options", { fast_password_hashing: true });
  // The site is up before the backend, which lets the page's origin read its answers.
  const outDir = join(state, "dist");
  const site = await serveFolder(outDir);
  cleanups.push(() => site.server.close());
  const api = await startProgram(
    apiBinary,
    [],
    {
      API_HOST: "127.0.0.1",
      API_PORT: "0",
      HOME: state,
      HOSTED_API_URL: cloudUrl("hosted"),
      SUPABASE_URL: cloudUrl("supabase"),
      SUPABASE_ANON_KEY: keys.anon_key,
      SUPABASE_SERVICE_ROLE_KEY: keys.service_role_key,
      FRONTEND_ORIGIN: site.url,
      ...(offline
        ? {
            DEEPGRAM_API_URL: cloudUrl("deepgram"),
            OPENAI_BASE_URL: cloudUrl("openai"),
            CARTESIA_API_URL: cloudUrl("cartesia"),
            ELEVENLABS_API_URL: cloudUrl("elevenlabs"),
            PUBLIC_APP_URL: cloudUrl("hosted"),
            ...demoAudio(join(state, "audio"), offline.text),
            ...offline.apiEnv,
          }
        : {}),
    },
    /Talvane API server running on (http:\/\/\S+)/,
  );
  const apiUrl = api.match[1];
  // The local cloud's stand-in web site pages hand sign-ins to this backend.
  await control("/site/options", { desktop_api_url: apiUrl });

  const build = spawnSync(process.execPath, [join(interfaceDir, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--logLevel", "error"], {
    cwd: interfaceDir,
    env: {
      ...process.env,
      VITE_TALVANE_LOCAL_API_URL: apiUrl,
      VITE_TALVANE_HOSTED_API_URL: cloudUrl("hosted"),
      VITE_TALVANE_SUPABASE_URL: cloudUrl("supabase"),
      VITE_TALVANE_SUPABASE_PUBLISHABLE_KEY: keys.anon_key,
      VITE_TALVANE_WEB_SITE_URL: cloudUrl("control").replace(/\/control$/, "/site"),
    },
    encoding: "utf8",
  });
  if (build.status !== 0) throw new Error(`vite build failed:\n${build.stdout}${build.stderr}`);

  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    // The page asks for a microphone before a session; the fake one answers without a prompt.
    args: ["--no-sandbox", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
  cleanups.push(() => browser.close());
  const offlineUser = cloud.output().match(/LOCALCLOUD offline user (\S+) password (\S+)/);
  return {
    apiUrl,
    cloudUrl,
    control,
    site,
    browser,
    offlineUser: offlineUser ? { email: offlineUser[1], password: offlineUser[2] } : null,
    audioFolder: join(state, "audio"),
  };
}

export async function withPage(browser, body, options = {}) {
  const context = await browser.newContext({ viewport: { width: 560, height: 760 } });
  // Cases about other screens start with the first-run guide already completed for every user.
  if (!options.firstRunGuide) {
    await context.addInitScript(() => {
      const getItem = globalThis.Storage.prototype.getItem;
      globalThis.Storage.prototype.getItem = function (key) {
        return String(key).startsWith("talvane_onboarding_completed_v1:") ? "true" : getItem.call(this, key);
      };
    });
  }
  if (options.shell) await options.shell(context);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  try {
    await body(page, problems, context);
  } finally {
    await context.close();
  }
}

// Signs in on the sign-in screen as a person would and waits for the main view.
export async function signInToMain(page, siteUrl, { email, password }) {
  const wait = { timeout: 20_000 };
  await page.goto(siteUrl);
  await page.getByTestId("sign-in-screen").waitFor(wait);
  await page.getByLabel("Email:", { exact: true }).fill(email);
  await page.getByLabel("Password:", { exact: true }).fill(password);
  await page.getByLabel("Password:", { exact: true }).press("Enter");
  await page.getByTestId("main-view").waitFor(wait);
}

// Makes the page believe it runs inside the desktop shell: the command channel answers the
// backend and window commands the way talvane-ui does, and `open_external_url` hands the address
// to `openExternally` (the test's stand-in for the user's browser). `answers` adds or replaces
// fixed answers of other commands. With `update`, the updater offers version 0.3.0, and its
// install reports a download 40 % in, then holds.
export async function pretendShell(context, { apiUrl, openExternally, answers: extra = {}, update = false }) {
  await context.exposeFunction("__talvaneOpenExternally", openExternally);
  await context.addInitScript(({ api, extra, update }) => {
    const running = { running: true, managed: true, apiUrl: api, message: "Backend is running" };
    const answers = {
      backend_status: running,
      ensure_backend_started: running,
      service_addresses: {},
      window_inner_size: { width: 560, height: 760 },
      window_scale_factor: 1,
      window_current_monitor: { workArea: { width: 1920, height: 1080 } },
      window_set_inner_size: null,
      // No update offered, and the virtual cable in place.
      "plugin:updater|check": null,
      check_virtual_microphone: true,
      ...extra,
    };
    window.talvane = Object.freeze({
      async invoke(name, args) {
        if (name === "open_external_url") {
          if (!/^https?:\/\//.test(args?.url ?? "")) throw "Only http and https URLs can be opened externally";
          await window.__talvaneOpenExternally(args.url);
          return null;
        }
        if (update && name === "plugin:updater|check") {
          return { version: "0.3.0", currentVersion: "0.2.8", date: null, body: "Fixes", rawJson: {} };
        }
        if (update && name === "plugin:updater|download_and_install") {
          for (const detail of [
            { event: "started", chunkLength: 0, downloaded: 0, contentLength: 25_000_000 },
            { event: "progress", chunkLength: 10_000_000, downloaded: 10_000_000, contentLength: 25_000_000 },
          ]) {
            window.dispatchEvent(new CustomEvent("talvane:update-download", { detail }));
          }
          return new Promise(() => {});
        }
        if (name in answers) return answers[name];
        throw `command ${name} not found`;
      },
    });
  }, { api: apiUrl, extra, update });
}

// With TALVANE_TEST_OUTPUT_DIR set, each program's output goes to a file there.
function keepOutputs() {
  const folder = process.env.TALVANE_TEST_OUTPUT_DIR;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  for (const { name, output } of outputs) writeFileSync(join(folder, `e2e-${name}.log`), output());
}

// Runs `main`, cleans up whatever it started, and prints the count line.
export async function finish(main) {
  try {
    await main();
  } catch (error) {
    record("FAIL", "end-to-end setup", error instanceof Error ? error.message : String(error));
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch {
        // best effort
      }
    }
    for (const child of children) child.kill("SIGTERM");
    keepOutputs();
  }
  const count = (status) => results.filter((r) => r === status).length;
  console.log(`${count("PASS")} passed, ${count("FAIL")} failed, ${count("SKIP")} skipped`);
}
