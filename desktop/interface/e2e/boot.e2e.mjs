// The built page in a real browser (Debian's Chromium, headless), outside the desktop shell,
// served over HTTP on loopback against the real talvane-api and talvane-localcloud.
// Prints one "PASS name" / "FAIL name: why" / "SKIP name: why" line per case and a count line.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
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

const results = [];
const children = [];
const cleanups = [];

function record(status, name, detail = "") {
  results.push(status);
  console.log(`${status} ${name}${detail ? `: ${detail}` : ""}`);
}

// Starts a program and resolves with the first output line that matches `pattern`.
function startProgram(command, args, env, pattern, timeoutMs = 20_000) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    children.push(child);
    let output = "";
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
};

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

async function withPage(browser, body) {
  const page = await browser.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  try {
    await body(page, problems);
  } finally {
    await page.close();
  }
}

async function runCase(name, body) {
  try {
    await body();
    record("PASS", name);
  } catch (error) {
    record("FAIL", name, error instanceof Error ? error.message : String(error));
  }
}

async function main() {
  const missing = [browserPath, apiBinary, cloudBinary].filter((path) => !existsSync(path));
  if (missing.length) {
    for (const name of ["boots signed out", "bundle failure box"]) record("SKIP", name, `missing ${missing.join(", ")}`);
    return;
  }

  const state = mkdtempSync(join(tmpdir(), "talvane-e2e-"));
  cleanups.push(() => rmSync(state, { recursive: true, force: true }));
  const cloud = await startProgram(cloudBinary, ["--port", "0", "--state", join(state, "cloud")], {}, /LOCALCLOUD ready/);
  const cloudUrl = (service) => cloud.output().match(new RegExp(`LOCALCLOUD ${service} (\\S+)`))[1];
  const api = await startProgram(
    apiBinary,
    [],
    {
      API_HOST: "127.0.0.1",
      API_PORT: "0",
      HOME: state,
      HOSTED_API_URL: cloudUrl("hosted"),
      SUPABASE_URL: cloudUrl("supabase"),
    },
    /Talvane API server running on (http:\/\/\S+)/,
  );
  const apiUrl = api.match[1];

  // A build of the page pointed at these servers.
  const outDir = join(state, "dist");
  const build = spawnSync(process.execPath, [join(interfaceDir, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--logLevel", "error"], {
    cwd: interfaceDir,
    env: {
      ...process.env,
      VITE_TALVANE_LOCAL_API_URL: apiUrl,
      VITE_TALVANE_HOSTED_API_URL: cloudUrl("hosted"),
      VITE_TALVANE_SUPABASE_URL: cloudUrl("supabase"),
    },
    encoding: "utf8",
  });
  if (build.status !== 0) throw new Error(`vite build failed:\n${build.stdout}${build.stderr}`);
  const site = await serveFolder(outDir);
  cleanups.push(() => site.server.close());

  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox"] });
  cleanups.push(() => browser.close());

  await runCase("boots signed out", () =>
    withPage(browser, async (page, problems) => {
      const appStateRequests = [];
      page.on("request", (request) => {
        if (request.url().includes("/api/app-state")) appStateRequests.push(request.url());
      });
      await page.goto(site.url);
      await page.waitForFunction(() => document.documentElement.dataset.talvaneMounted === "true", null, { timeout: 15_000 });
      await page.getByTestId("sign-in-screen").waitFor({ timeout: 15_000 });
      await page.waitForTimeout(500);
      if (appStateRequests.length) throw new Error(`asked for the app state: ${appStateRequests.join(", ")}`);
      if (problems.length) throw new Error(problems.join("; "));
      if ((await page.title()) !== "Talvane") throw new Error(`title is ${await page.title()}`);
      const health = await (await fetch(`${apiUrl}/api/health`)).text();
      if (!health.includes('"ok":true')) throw new Error(`backend health: ${health}`);
    }),
  );

  await runCase("bundle failure box", () =>
    withPage(browser, async (page) => {
      await page.route("**/assets/*.js", (route) => route.abort());
      await page.goto(site.url);
      const box = page.locator("#root .talvane-boot-error");
      await box.waitFor({ timeout: 15_000 });
      const text = await box.innerText();
      if (!/^Talvane could not start\.\nFailed to load script: http:\/\/127\.0\.0\.1:\d+\/assets\/index-.*\.js$/.test(text)) {
        throw new Error(`box says ${JSON.stringify(text)}`);
      }
    }),
  );
}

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
}
const count = (status) => results.filter((r) => r === status).length;
console.log(`${count("PASS")} passed, ${count("FAIL")} failed, ${count("SKIP")} skipped`);
