// The alerts of the main view in a real browser against the real talvane-api and the local
// cloud's offline engines, on the demo's ALSA devices with a microphone that stays silent; the
// microphone permission comes from a pretended desktop shell.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { finish, missingPrograms, pretendShell, runCase, signInToMain, startStack, withPage } from "./harness.mjs";

const CASES = [
  "A silent microphone ends the session with the no-speech alert on the main view",
  "A refused microphone shows its alert, whose button opens the settings and asks to be pressed again",
];
const WAIT = { timeout: 20_000 };
const screenshots = join(dirname(fileURLToPath(import.meta.url)), "screenshots");
mkdirSync(screenshots, { recursive: true });

await finish(async () => {
  if (missingPrograms(CASES, { audio: true })) return;
  // The idle limits shortened: a warning after 1 s without speech, the stop 2 s later.
  const { apiUrl, site, browser, offlineUser } = await startStack({
    offline: {
      text: "",
      apiEnv: { IDLE_WARNING_SECONDS: "1", IDLE_STOP_GRACE_SECONDS: "2", SESSION_CHECK_INTERVAL_SEC: "0.5" },
    },
  });
  if (!offlineUser) throw new Error("the local cloud printed no offline user");

  await runCase(CASES[0], () =>
    withPage(browser, async (page, problems) => {
      await signInToMain(page, site.url, offlineUser);
      await page.getByLabel("Translate to:", { exact: true }).selectOption("Spanish");
      await page.getByLabel("Translate from:", { exact: true }).selectOption("English");
      await page.getByRole("button", { name: "Listen Only you hear the translation", exact: true }).click();
      await page.getByTestId("running-screen").waitFor(WAIT);

      const alert = page.getByTestId("session-error-alert");
      await alert.waitFor(WAIT);
      await page.getByTestId("main-view").waitFor(WAIT);
      const title = await alert.getByText("Session stopped because no speech was detected", { exact: true }).count();
      if (title !== 1) throw new Error(`the alert says: ${await alert.textContent()}`);
      await page.screenshot({ path: join(screenshots, "idle-stop.png") });
      if (problems.length) throw new Error(problems.join("; "));
    }),
  );

  await runCase(CASES[1], () =>
    withPage(
      browser,
      async (page, problems) => {
        await signInToMain(page, site.url, offlineUser);
        const alert = page.getByTestId("microphone-alert");
        await alert.getByText("Microphone access is required", { exact: true }).waitFor(WAIT);
        await alert.getByText("Microphone access is blocked. Enable the microphone for Talvane in your desktop's Sound settings").waitFor(WAIT);
        await page.screenshot({ path: join(screenshots, "microphone-alert.png") });
        await alert.getByRole("button", { name: "Open microphone settings", exact: true }).click();
        await alert
          .getByText("Enable the microphone for Talvane in your desktop's Sound settings, then click this button again", { exact: true })
          .waitFor(WAIT);
        if (problems.length) throw new Error(problems.join("; "));
      },
      {
        shell: (context) =>
          pretendShell(context, {
            apiUrl,
            openExternally: () => undefined,
            answers: { microphone_permission_status: "denied", open_microphone_privacy_settings: null },
          }),
      },
    ),
  );
});
