// The browsers the page tests run in, and the one place that knows how each is started: Debian's
// chromium through the DevTools protocol, Debian's firefox-esr through WebDriver BiDi. Each is
// headless, with a fake camera whose permission is granted, and a profile in the given folder.
//   node run.mjs --browser chromium|firefox ...   (CHROMIUM or FIREFOX names another binary)
import path from "node:path";

export const BROWSERS = {
  chromium: {
    executable: process.env.CHROMIUM ?? "/usr/bin/chromium",
    debianPackage: "chromium",
    options: (profile) => ({
      browser: "chrome",
      userDataDir: path.join(profile, "chromium"),
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--use-fake-device-for-media-stream",
             "--use-fake-ui-for-media-stream"],
    }),
  },
  firefox: {
    executable: process.env.FIREFOX ?? "/usr/bin/firefox-esr",
    debianPackage: "firefox-esr",
    options: (profile) => ({
      browser: "firefox",
      userDataDir: path.join(profile, "firefox"),
      extraPrefsFirefox: {
        "media.navigator.streams.fake": true,
        "media.navigator.permission.disabled": true,
      },
    }),
    // Firefox reports a WebSocket it cannot open (a missing agent, which the tests make on
    // purpose) as a page error; Chromium only logs it. The page handles it either way.
    expectedPageError: /^Firefox can’t establish a connection to the server at ws:\/\/127\.0\.0\.1:\d+\/lumbra\.$/,
  },
};

export function browserNamed(name) {
  const browser = BROWSERS[name];
  if (!browser) throw new Error(`no browser "${name}"; one of: ${Object.keys(BROWSERS).join(", ")}`);
  return { name, ...browser };
}

export function launchBrowser(puppeteer, browser, profile, timeout) {
  return puppeteer.launch({ executablePath: browser.executable, headless: true, timeout, ...browser.options(profile) });
}
