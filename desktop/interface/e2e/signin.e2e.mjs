// Sign-in and the account in a real browser against the real talvane-api and talvane-localcloud:
// the e-mails the account service would send are read from the local cloud's control API.
import { finish, missingPrograms, pretendShell, runCase, startStack, withPage } from "./harness.mjs";

const CASES = [
  "create an account, confirm it by its link, sign out and in",
  "a wrong password shows the alert",
  "reset the password by its link",
  "change the password",
  "delete the account",
  "Google inside the shell: the browser's sign-in is taken over from the backend",
];
const WAIT = { timeout: 15_000 };

await finish(async () => {
  if (missingPrograms(CASES)) return;
  const { apiUrl, control, site, browser } = await startStack();
  const links = (email) => control(`/accounts/tokens?email=${encodeURIComponent(email)}`);
  const makeUser = (email, password) => control("/accounts/users", { email, password, confirmed: true });

  const field = (page, label) => page.getByLabel(label, { exact: true });
  const button = (page, name) => page.getByRole("button", { name, exact: true });
  const mainLayout = (page) => page.getByTestId("main-view").waitFor(WAIT);
  const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first().waitFor(WAIT);

  const signIn = async (page, email, password) => {
    await page.getByTestId("sign-in-screen").waitFor(WAIT);
    await field(page, "Email:").fill(email);
    await field(page, "Password:").fill(password);
    await field(page, "Password:").press("Enter");
  };
  const openAccount = async (page) => {
    await button(page, "Account").click();
    await page.getByTestId("account-view").waitFor(WAIT);
  };
  const expectNoProblems = (problems) => {
    if (problems.length) throw new Error(problems.join("; "));
  };

  await runCase(CASES[0], () =>
    withPage(browser, async (page, problems) => {
      await page.goto(site.url);
      await button(page, "Create an account").click();
      await field(page, "Email:").fill("  New.User@Example.com ");
      await field(page, "Password:").fill("first-password");
      await field(page, "Confirm password:").fill("first-password");
      await button(page, "Create an account").click();
      await page.getByRole("heading", { name: "Check your email" }).waitFor(WAIT);
      await toast(page, "Confirmation email sent");

      const { confirmationLink } = await links("new.user@example.com");
      if (!confirmationLink) throw new Error("no confirmation link for the lower-cased address");
      await page.goto(confirmationLink);
      await mainLayout(page);
      await toast(page, "Email confirmed");
      if (page.url().includes("#") || page.url().includes("access_token")) throw new Error(`address kept: ${page.url()}`);

      await openAccount(page);
      await page.getByText("new.user@example.com", { exact: true }).waitFor(WAIT);
      await button(page, "Log out").click();
      await signIn(page, "new.user@example.com", "first-password");
      await mainLayout(page);
      expectNoProblems(problems);
    }),
  );

  await runCase(CASES[1], () =>
    withPage(browser, async (page) => {
      await makeUser("wrong@example.com", "right-password");
      await page.goto(site.url);
      await signIn(page, "wrong@example.com", "not-the-password");
      const alert = page.getByRole("alert");
      await alert.waitFor(WAIT);
      const text = await alert.innerText();
      if (text !== "Incorrect email or password. If you just created an account, confirm your email first") {
        throw new Error(`alert says ${JSON.stringify(text)}`);
      }
      await field(page, "Password:").fill("x");
      if (await alert.isVisible()) throw new Error("the alert stayed while typing");
    }),
  );

  await runCase(CASES[2], () =>
    withPage(browser, async (page, problems) => {
      await makeUser("reset@example.com", "old-password");
      await page.goto(site.url);
      await button(page, "Forgot password?").click();
      await field(page, "Email:").fill("reset@example.com");
      await field(page, "Email:").press("Enter");
      await page.getByText("If this email can receive password reset instructions, we sent them.", { exact: false }).waitFor(WAIT);

      const { recoveryLink } = await links("reset@example.com");
      await page.goto(recoveryLink);
      await page.getByTestId("set-new-password-screen").waitFor(WAIT);
      await field(page, "New password:").fill("new-password");
      await field(page, "Confirm new password:").fill("new-password");
      await button(page, "Update password").click();
      await toast(page, "Sign in with your new password");
      await signIn(page, "reset@example.com", "new-password");
      await mainLayout(page);
      expectNoProblems(problems);
    }),
  );

  // The refused current password is a 400 the browser reports on the console: not checked here.
  await runCase(CASES[3], () =>
    withPage(browser, async (page) => {
      await makeUser("change@example.com", "old-password");
      await page.goto(site.url);
      await signIn(page, "change@example.com", "old-password");
      await mainLayout(page);
      await openAccount(page);
      await button(page, "Change password").click();
      const dialog = page.getByRole("dialog", { name: "Change password" });
      await dialog.waitFor(WAIT);
      await field(page, "Current password:").fill("not-old");
      await field(page, "New password:").fill("changed-password");
      await field(page, "Confirm new password:").fill("changed-password");
      await button(page, "Save password").click();
      await dialog.getByText("Current password is incorrect").waitFor(WAIT);
      await field(page, "Current password:").fill("old-password");
      await button(page, "Save password").click();
      await toast(page, "Your account is up to date");
      await dialog.waitFor({ state: "detached", ...WAIT });
      await button(page, "Log out").click();
      await signIn(page, "change@example.com", "changed-password");
      await mainLayout(page);
    }),
  );

  await runCase(CASES[4], () =>
    withPage(browser, async (page) => {
      await makeUser("delete@example.com", "some-password");
      await page.goto(site.url);
      await signIn(page, "delete@example.com", "some-password");
      await mainLayout(page);
      await openAccount(page);
      await button(page, "Delete account").click();
      await page.getByRole("dialog", { name: "Delete account?" }).waitFor(WAIT);
      await button(page, "Delete permanently").click();
      await page.getByTestId("sign-in-screen").waitFor(WAIT);
      await toast(page, "Your account and saved Talvane data were removed");

      await page.reload();
      await toast(page, "Your account and saved Talvane data were removed");
      await page.reload();
      await page.getByTestId("sign-in-screen").waitFor(WAIT);
      // The restore has settled once the sign-in screen shows; a toast would already be there.
      if (await page.locator("[data-sonner-toast]").count()) throw new Error("the deletion message came back a second time");
      const users = await control("/accounts/users");
      if (JSON.stringify(users).includes("delete@example.com")) throw new Error("the user still exists");
    }),
  );

  // The authorisation address goes to "the user's browser" (another page), through the local
  // cloud's authorize endpoint to the stand-in site page, which hands the tokens to the backend.
  const opened = [];
  await runCase(CASES[5], () =>
    withPage(
      browser,
      async (page, problems, context) => {
        await control("/accounts/options", { oauth_email: "google.person@example.com" });
        await page.goto(site.url);
        await button(page, "Continue with Google").click();
        await toast(page, "Continue sign-in in your browser");
        if (opened.length !== 1 || !opened[0].includes("/auth/v1/authorize?provider=google")) {
          throw new Error(`opened ${JSON.stringify(opened)}`);
        }
        const userBrowser = await context.newPage();
        await userBrowser.goto(opened[0]);
        await userBrowser.getByText("Signed in. You can return to Talvane.").waitFor(WAIT);
        if (userBrowser.url().includes("access_token")) throw new Error("the site page kept the tokens in its address");
        await mainLayout(page);
        await openAccount(page);
        await page.getByText("google.person@example.com", { exact: true }).waitFor(WAIT);
        await page.getByText("Your account uses Google sign-in. Password is managed by Google.").waitFor(WAIT);
        if (await button(page, "Change password").count()) throw new Error("a Google account was offered a password change");
        expectNoProblems(problems);
      },
      { shell: (context) => pretendShell(context, { apiUrl, openExternally: (url) => void opened.push(url) }) },
    ),
  );
});
