// The translation screens in a real browser against the real talvane-api and the local cloud's
// offline engines, on the demo's ALSA devices: the microphone says one English sentence.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { finish, missingPrograms, runCase, signInToMain, startStack, withPage } from "./harness.mjs";

const CASES = [
  "Listen English to Spanish: the log fills newest first, the target switches live, Finish returns",
  "Broadcast asks for the call microphone until told not to",
  "The first-run guide opens over the main view, pages by keyboard and mouse, and stays closed once completed",
];
const WAIT = { timeout: 20_000 };
const SPEECH_WAIT = { timeout: 60_000 };
const screenshots = join(dirname(fileURLToPath(import.meta.url)), "screenshots");
mkdirSync(screenshots, { recursive: true });

await finish(async () => {
  if (missingPrograms(CASES, { audio: true })) return;
  const { site, browser, offlineUser } = await startStack({
    offline: { text: "Good morning. The weather is very nice today." },
  });
  if (!offlineUser) throw new Error("the local cloud printed no offline user");

  const button = (page, name) => page.getByRole("button", { name, exact: true });
  const select = (page, label) => page.getByLabel(label, { exact: true });
  const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`) });
  const signIn = (page) => signInToMain(page, site.url, offlineUser);
  const expectNoProblems = (problems) => {
    if (problems.length) throw new Error(problems.join("; "));
  };

  await runCase(CASES[0], () =>
    withPage(browser, async (page, problems) => {
      await signIn(page);
      // The target first: the backend makes a source equal to the target Auto-detect.
      await select(page, "Translate to:").selectOption("Spanish");
      await select(page, "Translate from:").selectOption("English");
      await page.getByRole("radio", { name: /Higher quality/ }).check();
      await shot(page, "main-view");
      await button(page, "Listen Only you hear the translation").click();

      const running = page.getByTestId("running-screen");
      await running.waitFor(WAIT);
      await page.getByRole("heading", { name: "Testing started" }).waitFor(WAIT);
      await shot(page, "running-screen-start");
      const from = await running.locator(".running-from").textContent();
      if (from !== "From: English") throw new Error(`the heading says ${from}`);
      const latest = running.locator(".log-entry.latest .log-text");
      await latest.waitFor(SPEECH_WAIT);
      // The whole sentence has been translated once the log holds a text about the weather.
      await page.waitForFunction(
        () => /tiempo|clima/i.test([...document.querySelectorAll(".log-text")].map((e) => e.textContent).join(" ")),
        null,
        SPEECH_WAIT,
      );
      const texts = await running.locator(".log-text").allTextContents();
      if (!texts.some((text) => /buen|d[ií]a/i.test(text))) throw new Error(`no Spanish greeting in the log: ${texts.join(" | ")}`);
      // Newest first: the weather sentence comes after the greeting in speech, so before it here.
      if (texts.length > 1 && !/tiempo|clima/i.test(texts[0])) throw new Error(`not newest first: ${texts.join(" | ")}`);
      await running.getByText("Latest translation").waitFor(WAIT);
      await shot(page, "running-screen");

      await select(page, "Translate to:").selectOption("French");
      await page.waitForFunction(() => document.querySelector(".running-row select")?.value === "French", null, WAIT);
      const clock = await page.getByRole("timer", { name: "Elapsed time" }).textContent();
      if (!/^\d\d:\d\d$/.test(clock ?? "")) throw new Error(`clock shows ${clock}`);

      await button(page, "Finish").click();
      await page.getByTestId("main-view").waitFor(WAIT);
      const target = await select(page, "Translate to:").inputValue();
      if (target !== "French") throw new Error(`the live switch was not kept: ${target}`);
      expectNoProblems(problems);
    }),
  );

  await runCase(CASES[1], () =>
    withPage(browser, async (page, problems) => {
      await signIn(page);
      const broadcast = button(page, "Broadcast Send translation to other apps");
      await broadcast.click();
      const dialog = page.getByRole("dialog", { name: "Prepare call microphone" });
      await dialog.waitFor(WAIT);
      await dialog.getByRole("img", { name: "Call app microphone settings with a virtual microphone selected" }).waitFor(WAIT);
      await shot(page, "broadcast-confirmation");
      await button(page, "Cancel").click();
      await dialog.waitFor({ state: "hidden", ...WAIT });

      await broadcast.click();
      await dialog.getByRole("checkbox", { name: "Don't show me again" }).check();
      await button(page, "Confirm and start").click();
      await page.getByRole("heading", { name: "Broadcasting started" }).waitFor(WAIT);
      await button(page, "Finish").click();
      await page.getByTestId("main-view").waitFor(WAIT);

      // Ticked: the next Broadcast starts without asking.
      await broadcast.click();
      await page.getByRole("heading", { name: "Broadcasting started" }).waitFor(WAIT);
      if (await dialog.isVisible()) throw new Error("the confirmation came back");
      await button(page, "Finish").click();
      await page.getByTestId("main-view").waitFor(WAIT);
      expectNoProblems(problems);
    }),
  );

  await runCase(CASES[2], () =>
    withPage(
      browser,
      async (page, problems) => {
        await signIn(page);
        const guide = page.getByRole("dialog");
        const title = () => guide.getByRole("heading").textContent();
        const expectPage = async (heading, label, buttons) => {
          await guide.getByRole("heading", { name: heading, exact: true }).waitFor(WAIT);
          const shown = await guide.getByRole("button").allTextContents();
          if (shown.join(",") !== buttons.join(",")) throw new Error(`"${heading}" shows ${shown.join(",")}`);
          const step = (await guide.locator(".onboarding-step").textContent()) ?? "";
          if (step !== label) throw new Error(`"${heading}" labelled "${step}"`);
        };
        await expectPage("Welcome to Talvane", "", ["Next"]);
        await shot(page, "onboarding-0");
        // Escape and a click outside leave it open; Tab reaches its button from the page.
        await page.keyboard.press("Escape");
        await page.mouse.click(10, 10);
        await expectPage("Welcome to Talvane", "", ["Next"]);
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await expectPage("System sound", "Step 1 of 4", ["Next"]);
        await shot(page, "onboarding-1");
        await button(page, "Next").click();
        await expectPage("Talvane Virtual Cable setup", "Step 2 of 4", ["Back", "Next"]);
        await guide.getByRole("img", { name: "Your desktop's Sound settings with the personal microphone selected" }).waitFor(WAIT);
        await shot(page, "onboarding-2");
        await button(page, "Back").click();
        await expectPage("System sound", "Step 1 of 4", ["Next"]);
        await button(page, "Next").click();
        await button(page, "Next").click();
        await expectPage("Listen mode", "Step 3 of 4", ["Back", "Next"]);
        await shot(page, "onboarding-3");
        await button(page, "Next").click();
        await expectPage("Broadcast mode", "Step 4 of 4", ["Back", "Got it"]);
        await guide.getByRole("img", { name: "Meeting app audio settings with Talvane Virtual Cable Output selected" }).waitFor(WAIT);
        await shot(page, "onboarding-4");
        await button(page, "Got it").click();
        await guide.waitFor({ state: "detached", ...WAIT });

        await button(page, "Open usage guide").click();
        await page.getByTestId("guide-view").waitFor(WAIT);
        await shot(page, "usage-guide");
        await page.getByTestId("guide-view").getByRole("button", { name: "Back to main" }).click();
        await page.getByTestId("main-view").waitFor(WAIT);
        await page.reload();
        await page.getByTestId("main-view").waitFor(WAIT);
        if (await guide.count()) throw new Error(`the guide opened again at "${await title()}"`);
        expectNoProblems(problems);
      },
      { firstRunGuide: true },
    ),
  );
});
