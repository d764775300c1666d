// The built page in a real browser (Debian's Chromium, headless), outside the desktop shell,
// served over HTTP on loopback against the real talvane-api and talvane-localcloud.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { finish, missingPrograms, pretendShell, runCase, startStack, withPage } from "./harness.mjs";

const CASES = ["boots signed out", "bundle failure box", "update download in the installing toast"];
const screenshots = join(dirname(fileURLToPath(import.meta.url)), "screenshots");
mkdirSync(screenshots, { recursive: true });

await finish(async () => {
  if (missingPrograms(CASES)) return;
  const { apiUrl, site, browser } = await startStack();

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

  await runCase("update download in the installing toast", () =>
    withPage(
      browser,
      async (page) => {
        await page.goto(site.url);
        await page.getByRole("button", { name: "Install" }).click({ timeout: 15_000 });
        const bar = page.getByRole("progressbar", { name: "Update download" });
        await bar.waitFor({ timeout: 10_000 });
        if ((await bar.getAttribute("value")) !== "40") throw new Error(`the bar stands at ${await bar.getAttribute("value")}`);
        await page.getByText("Talvane will restart when the update is ready").waitFor();
        await page.getByText("Downloading: 10.0 of 25.0 MB").waitFor();
        // The offer's "Install" went with the offer.
        if (await page.getByRole("button", { name: "Install" }).count()) throw new Error("Install is still offered");
        await page.screenshot({ path: join(screenshots, "update-downloading.png") });
      },
      { shell: (context) => pretendShell(context, { apiUrl, openExternally: () => {}, update: true }) },
    ),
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
});
