// The translation screens in a real browser against the real talvane-api and the local cloud's
// offline engines, on the demo's ALSA devices: the microphone says one English sentence. A new
// user records a personal voice from Chromium's fake microphone before translating in it; inside
// a stand-in shell the shell's recorder hands over the sample instead.
import { Buffer } from "node:buffer";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { finish, missingPrograms, pretendShell, runCase, signInToMain, startStack, withPage } from "./harness.mjs";

const CASES = [
  "Listen English to Spanish: the log fills newest first, the target switches live, Finish returns",
  "Broadcast asks for the call microphone until told not to",
  "The first-run guide opens over the main view, pages by keyboard and mouse, and stays closed once completed",
  "A new user records a personal voice, sees it confirmed, translates in it and deletes it",
  "Inside the shell the voice is recorded by the shell's recorder and uploaded as its WAV file",
];
const WAIT = { timeout: 20_000 };
const SPEECH_WAIT = { timeout: 60_000 };
const screenshots = join(dirname(fileURLToPath(import.meta.url)), "screenshots");
mkdirSync(screenshots, { recursive: true });

await finish(async () => {
  if (missingPrograms(CASES, { audio: true })) return;
  const { apiUrl, site, browser, offlineUser, control, cloudUrl } = await startStack({
    offline: { text: "Good morning. The weather is very nice today." },
  });
  if (!offlineUser) throw new Error("the local cloud printed no offline user");

  const button = (page, name) => page.getByRole("button", { name, exact: true });
  const select = (page, label) => page.getByLabel(label, { exact: true });
  const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`) });
  const signIn = (page, user = offlineUser) => signInToMain(page, site.url, user);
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

  await runCase(CASES[3], () =>
    withPage(browser, async (page, problems) => {
      const user = { email: "new.voice@example.com", password: "voice-password" };
      const { id } = await control("/accounts/users", { ...user, confirmed: true });
      // The hosted service first reports a new voice as still being made.
      await control("/hosted/options", { new_voice_status: "processing" });
      await signIn(page, user);
      const block = page.getByTestId("voice-block");
      const blockState = async (state) => {
        await page.locator(`[data-testid="voice-block"][data-state="${state}"]`).waitFor(WAIT);
      };
      await blockState("missing");
      await select(page, "Translate to:").selectOption("Spanish");
      await select(page, "Translate from:").selectOption("English");
      await shot(page, "voice-block-missing");

      // Without a voice the backend refuses the session and the prompt leads to the creator.
      const listen = button(page, "Listen Only you hear the translation");
      await listen.click();
      const prompt = page.getByRole("dialog", { name: "Create personal voice" });
      await prompt.getByText("Create your voice before starting test or broadcast").waitFor(WAIT);
      await shot(page, "voice-prompt");
      await prompt.getByRole("button", { name: "Create personal voice" }).click();

      const creator = page.getByTestId("voice-creator");
      await creator.getByText("Step 1 of 3").waitFor(WAIT);
      const sampleLanguage = await creator.getByLabel("Voice sample language:").inputValue();
      if (sampleLanguage !== "Spanish") throw new Error(`the sample language is ${sampleLanguage}, not the target`);
      await shot(page, "voice-creator-intro");
      await button(page, "Continue").click();
      await creator.getByText("Step 2 of 3").waitFor(WAIT);
      await creator.getByRole("region", { name: "Reading text:" }).getByText(/Thomas Edison naci/).waitFor(WAIT);
      await shot(page, "voice-creator-record");
      await button(page, "Start recording").click();
      await creator.getByRole("button", { name: /^Starting in [321]$/ }).waitFor(WAIT);
      await shot(page, "voice-creator-countdown");
      // A few seconds of the fake microphone, then finished by hand.
      await creator.getByText("s left").waitFor(WAIT);
      await page.waitForFunction(() => Number(document.querySelector(".voice-counter-number")?.textContent) <= 7, null, WAIT);
      await shot(page, "voice-creator-recording");
      await button(page, "Finish recording").click();
      await creator.getByText("Step 3 of 3").waitFor(WAIT);
      await creator.getByText("Voice sample recorded:").waitFor(WAIT);
      await page.waitForFunction(() => [...document.querySelectorAll(".player-time")].at(-1)?.textContent !== "--:--", null, WAIT);
      const times = await creator.locator(".player-time").allTextContents();
      if (times[1] !== "0:02" && times[1] !== "0:03" && times[1] !== "0:04") throw new Error(`the sample lasts ${times[1]}`);
      await shot(page, "voice-creator-review");

      await button(page, "Save voice").click();
      await page.locator("[data-sonner-toast]").filter({ hasText: "Personal voice created" }).first().waitFor(WAIT);
      await creator.waitFor({ state: "detached", ...WAIT });
      const uploads = await control("/requests?prefix=/hosted/api/custom-voice");
      const upload = uploads.at(-1)?.body ?? "";
      if (!upload.includes('filename="personal-voice.wav"') || !upload.includes("RIFF")) {
        throw new Error(`the upload was not the WAV sample: ${upload.slice(0, 300)}`);
      }
      await control("/hosted/options", { new_voice_status: "ready" });
      await blockState("checking");
      await block.getByText("Talvane is confirming your voice").waitFor(WAIT);
      await shot(page, "voice-block-checking");

      // Made: the next fresh app state, here on the way back from the usage guide, shows it ready.
      const keys = await control("/accounts/options");
      const made = await fetch(`${cloudUrl("supabase")}/rest/v1/profiles?id=eq.${id}`, {
        method: "PATCH",
        headers: { "Content-Type": "application/json", apikey: keys.service_role_key, Authorization: `Bearer ${keys.service_role_key}` },
        body: JSON.stringify({ custom_voice_status: "ready" }),
      });
      if (!made.ok) throw new Error(`the voice could not be marked ready: ${made.status}`);
      await button(page, "Open usage guide").click();
      await page.getByTestId("guide-view").getByRole("button", { name: "Back to main" }).click();
      await blockState("ready");
      await block.getByText("Voice created").waitFor(WAIT);
      await shot(page, "voice-block-ready");

      await listen.click();
      await page.getByRole("heading", { name: "Testing started" }).waitFor(WAIT);
      await button(page, "Finish").click();
      await page.getByTestId("main-view").waitFor(WAIT);

      await button(page, "Delete personal voice").click();
      const confirmation = page.getByRole("dialog", { name: "Delete personal voice?" });
      await confirmation.waitFor(WAIT);
      await shot(page, "voice-delete-confirmation");
      await button(page, "Delete voice").click();
      await page.locator("[data-sonner-toast]").filter({ hasText: "Personal voice deleted" }).first().waitFor(WAIT);
      await blockState("missing");
      await listen.click();
      await prompt.waitFor(WAIT);
      await button(page, "Cancel").click();
      await prompt.waitFor({ state: "detached", ...WAIT });
      // The browser logs each start the backend refused for want of a voice.
      expectNoProblems(problems.filter((problem) => !problem.includes("status of 409 (Conflict)")));
    }),
  );

  await runCase(CASES[4], () => {
    // One second of a rising ramp at 16 kHz, as the shell's recorder would hand it over.
    const frames = 16000;
    const wav = Buffer.alloc(44 + frames * 2);
    wav.write("RIFF", 0);
    wav.writeUInt32LE(36 + frames * 2, 4);
    wav.write("WAVEfmt ", 8);
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(16000, 24);
    wav.writeUInt32LE(32000, 28);
    wav.writeUInt16LE(2, 32);
    wav.writeUInt16LE(16, 34);
    wav.write("data", 36);
    wav.writeUInt32LE(frames * 2, 40);
    for (let i = 0; i < frames; i += 1) wav.writeInt16LE((i % 200) * 100 - 10000, 44 + i * 2);
    const answers = {
      microphone_permission_status: "authorized",
      "plugin:macos-permissions|check_microphone_permission": true,
      start_voice_sample_recording: null,
      stop_voice_sample_recording: { base64: wav.toString("base64"), mimeType: "audio/wav", filename: "personal-voice.wav", durationSeconds: 1 },
    };
    return withPage(
      browser,
      async (page, problems) => {
        const user = { email: "shell.voice@example.com", password: "voice-password" };
        await control("/accounts/users", { ...user, confirmed: true });
        await signIn(page, user);
        await page.getByTestId("voice-block").getByRole("button", { name: /Create your personal voice/ }).click();
        const creator = page.getByTestId("voice-creator");
        await button(page, "Continue").click();
        await button(page, "Start recording").click();
        await creator.getByText("s left").waitFor(WAIT);
        await button(page, "Finish recording").click();
        await creator.getByText("Voice sample recorded:").waitFor(WAIT);
        await page.waitForFunction(() => [...document.querySelectorAll(".player-time")].at(-1)?.textContent === "0:01", null, WAIT);
        await button(page, "Save voice").click();
        await page.locator("[data-sonner-toast]").filter({ hasText: "Personal voice created" }).first().waitFor(WAIT);
        await page.locator('[data-testid="voice-block"][data-state="ready"]').waitFor(WAIT);
        // The shell's file itself, not a longer capture of the browser's own fake microphone.
        const upload = (await control("/requests?prefix=/hosted/api/custom-voice")).at(-1);
        const size = upload?.body_bytes ?? 0;
        if (size < wav.length || size > wav.length + 2048 || !upload.body.includes('filename="personal-voice.wav"')) {
          throw new Error(`the shell's WAV file was not uploaded: ${size} bytes`);
        }
        expectNoProblems(problems);
      },
      { shell: (context) => pretendShell(context, { apiUrl, openExternally: async () => undefined, answers }) },
    );
  });
});
