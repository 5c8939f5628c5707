// Drives a headless browser (Debian's chromium, or firefox-esr: browsers.mjs) against a real
// lumbra-site, a real `lumbra agent` and a private CUPS scheduler, with the browser's fake camera
// as the page's camera:
//   node run.mjs --lumbra BIN --site BIN --cups BIN --modules MODULE,MODULE,... --repo DIR
//                [--browser chromium|firefox] [--screenshots DIR]
// The screenshots (bridge-page.png, workflow-page.png, print-question.png) go to DIR, or to
// $LUMBRA_SCREENSHOTS when set (`make screenshots` points it at docs/).
// Every wait is bounded; the whole run fails after RUN_LIMIT_MS.
import { spawn, spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { browserNamed, launchBrowser } from "./browsers.mjs";
import { openDialog } from "./page-dialogs.mjs";
import { checkBlockedByTheBrowser, checkPrintFromThePublicSite, connectFrom, checkRefusedAndMissingOnThePublicSite, makeCertificate,
         originOf, publicSiteBrowser } from "./deploy.mjs";
import { checkCodePages, checkSiteDownAtPrint, checkWorkflow, chooseDevice, logIn, USER, PASSWORD } from "./workflow.mjs";

const RUN_LIMIT_MS = 540_000;
// A step of a loaded 2-core machine: starting a sanitized server or the browser can take many seconds.
const STEP_MS = 30_000;
// The agent waits up to this long for CUPS (a job's completion, and libcups for each reply): a
// wait of the page must outlast it, or a slow scheduler reads as a broken page.
const CUPS_WAIT_S = 30;
const PAGE_WAIT_MS = CUPS_WAIT_S * 1000 + STEP_MS;

// What the run needs besides node, each named when it is missing: a missing tool is a failure.
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (failure) {
  console.error(`not ok - puppeteer-core cannot be loaded (scripts/install-deps.sh installs it): ${failure.message}`);
  process.exit(1);
}

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const required of ["lumbra", "site", "cups", "modules", "repo"]) {
  if (!options[required]) {
    console.error("usage: node run.mjs --lumbra BIN --site BIN --cups BIN --modules MODULE,... --repo DIR " +
      "[--browser chromium|firefox] [--screenshots DIR]");
    process.exit(2);
  }
}
const BROWSER = browserNamed(options.browser ?? "chromium");
if (!fs.existsSync(BROWSER.executable)) {
  console.error(`not ok - no browser at ${BROWSER.executable} (scripts/install-deps.sh installs ${BROWSER.debianPackage})`);
  process.exit(1);
}

const screenshots = process.env.LUMBRA_SCREENSHOTS || options.screenshots;
if (screenshots) fs.mkdirSync(screenshots, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), "lumbra-browser-"));
const workstation = path.join(work, "workstation");
const captures = path.join(work, "captures");
const env = { ...process.env, LUMBRA_ROOT: workstation };
const children = [];
const results = [];
let browser;
let page;
const pageErrors = [];

// A page with the fake camera, the run's waits and its script errors collected.
async function openPage() {
  const opened = await browser.newPage();
  await BROWSER.preparePage?.(opened);
  opened.setDefaultTimeout(PAGE_WAIT_MS);
  opened.on("pageerror", (error) => {
    if (!BROWSER.expectedPageError?.test(error.message)) pageErrors.push(error.message);
  });
  return opened;
}

function cleanUp() {
  for (const child of children) if (child.exitCode === null) child.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
}
const runLimit = setTimeout(() => {
  console.error(`browser tests: not done after ${RUN_LIMIT_MS} ms; so far:\n${results.join("\n")}`);
  browser?.process()?.kill("SIGKILL");
  cleanUp();
  process.exit(1);
}, RUN_LIMIT_MS);

function lumbra(...args) {
  const run = spawnSync(options.lumbra, args, { env, encoding: "utf8", timeout: STEP_MS });
  assert.equal(run.status, 0, `lumbra ${args.join(" ")}: ${run.stderr}`);
  return run.stdout;
}

// Starts a program and waits until a line of its output matches `ready`; resolves with the match.
function start(program, args, ready, childEnv = env) {
  const child = spawn(program, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  child.seen = "";
  children.push(child);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} not ready in ${STEP_MS} ms:\n${child.seen}`)), STEP_MS);
    const look = (chunk) => {
      child.seen += chunk;
      const match = child.seen.match(ready);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    };
    child.stdout.on("data", look);
    child.stderr.on("data", look);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(program)} ended (${code}) before it was ready:\n${child.seen}`));
    });
  });
}

// Stops the servers as Ctrl-C would: each must end with status 0, which also catches what the
// sanitizers report at exit.
async function stopServers() {
  for (const child of children) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
    child.kill("SIGTERM");
    const status = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve("still running"), STEP_MS))]);
    const name = path.basename(child.spawnfile);
    if (status === 0) results.push(`ok - ${name} ended cleanly`);
    else results.push(`not ok - ${name} ended cleanly: ${status}\n  ${child.seen.slice(-3000).replace(/\n/g, "\n  ")}`);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
    probe.on("error", reject);
  });
}

// The agent takes no port 0: probe one, and try another should someone take it meanwhile.
async function startAgent(...extra) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    try {
      await start(options.lumbra, ["agent", "--port", String(port), "--answer-wait", "20", ...extra],
        /listening on ws:\/\/127\.0\.0\.1:\d+/);
      return port;
    } catch (failure) {
      if (attempt === 3 || !/in use/.test(failure.message)) throw failure;
    }
  }
}

// A check that cannot run here: reported, with why, as TAP's skip.
class Skip extends Error {}

async function check(name, body) {
  try {
    await body();
    results.push(`ok - ${name}`);
  } catch (failure) {
    if (failure instanceof Skip) {
      results.push(`ok - ${name} # SKIP ${failure.message}`);
      return;
    }
    results.push(`not ok - ${name}\n  ${String(failure.stack ?? failure).replace(/\n/g, "\n  ")}`);
    // A check that failed midway may leave a print under way, whose page asks before it is left:
    // the next check starts on a new page, so that it fails only for its own reasons.
    await page?.close({ runBeforeUnload: false }).catch(() => {});
    page = await openPage();
  }
}


// The workstation as the packages install it: the components and the card-design and
// print-server stand-ins registered. Everything else comes from `lumbra setup` (main), the one
// command an office runs: no registry value is set by hand.
function setUpWorkstation() {
  for (const module of options.modules.split(",")) lumbra("register", module);
  fs.mkdirSync(captures, { recursive: true });
}

async function main() {
  setUpWorkstation();
  // Under AddressSanitizer: fontconfig, which the card pictures use, loses a few bytes once
  // while it reads its configuration (see tests/support/fontconfig_leak_suppression.cpp). Every
  // other leak of the agent still fails its clean end. Builds without sanitizers ignore these.
  const suppressions = path.join(work, "lsan.supp");
  fs.writeFileSync(suppressions, "leak:FcInitLoadConfigAndFonts\n");
  env.ASAN_OPTIONS = "detect_leaks=1:fast_unwind_on_malloc=0";
  env.LSAN_OPTIONS = `suppressions=${suppressions}`;
  const [, cupsServer, printed] = await start(options.cups, [], /CUPS_SERVER=(\S+)\nPRINTED=(\S+)\n/);
  // The agent finds CUPS through the setting `lumbra setup --cups` writes, not its environment.
  delete env.CUPS_SERVER;
  // The capture control writes its captures below TEMP (the scheduler keeps its own folder).
  env.TEMP = captures;
  fs.writeFileSync(path.join(work, "users.txt"), `${USER}:${PASSWORD}\n`, { mode: 0o600 });
  const uploads = path.join(work, "uploads");
  const [, sitePort] = await start(options.site,
    ["--root", path.join(options.repo, "examples/site"), "--pages", path.join(options.repo, "examples/web"),
     "--web", path.join(options.repo, "web"), "--port", "0", "--users", path.join(work, "users.txt"),
     "--uploads", uploads],
    /serving .* on 127\.0\.0\.1:(\d+)/);
  const origin = `http://127.0.0.1:${sitePort}`;
  lumbra("setup", origin, "--cups", cupsServer);
  const agentPort = await startAgent();

  // Chromium also serves the page from an office's https site on a public address (deploy.mjs).
  let publicSite = null;
  if (BROWSER.name === "chromium") {
    const { cert, key } = makeCertificate(work);
    const [, port] = await start(options.site,
      ["--root", path.join(options.repo, "examples/site"), "--pages", path.join(options.repo, "examples/web"),
       "--web", path.join(options.repo, "web"), "--port", "0", "--tls-cert", cert, "--tls-key", key],
      /serving .* on 127\.0\.0\.1:(\d+) \(TLS\)/);
    lumbra("agent", "allow", originOf("allowed", port), "--unsafe");
    // The browser lets through what the administrator's policy names: the allowed site, and one
    // the agent does not allow (to tell the agent's refusal from the browser's).
    const policy = lumbra("agent", "browser-policy", "--browser", "chromium", originOf("allowed", port), originOf("refused", port));
    publicSite = { port, ...publicSiteBrowser({ work, sitePort: port, policy, chromium: BROWSER.executable }) };
  }

  // The fake camera stands in for the operator's webcam, and its permission is granted.
  browser = await launchBrowser(puppeteer, BROWSER, work, STEP_MS, publicSite ?? {});
  page = await openPage();
  const exampleUrl = `${origin}/index.html?port=${agentPort}`;

  await check("Tamsel.DownSize shrinks a photo from the example page", async () => {
    // Pages reach the drive folders and the capture folder (TEMP) only.
    const photo = path.join(captures, "photo.jpg");
    fs.copyFileSync(path.join(options.repo, "examples/site/photos/E1001.jpg"), photo);
    const before = fs.statSync(photo).size;
    await page.goto(exampleUrl);
    await page.type("#photo", photo);
    await page.$eval("#budget", (input) => { input.value = "3000"; });
    await page.click("button[type=submit]");
    await page.waitForSelector("#result[data-state=done], #result[data-state=failed]");
    assert.equal(await page.$eval("#result", (r) => r.textContent), "The photo fits in 3000 bytes.");
    assert.ok(fs.statSync(photo).size <= 3000, "the photo on disk fits the budget");
    assert.equal(fs.statSync(`${photo}.BAK`).size, before, "the original is kept beside it");
  });

  await check("a message box is answered by clicking its button, then the call fails as a LumbraError", async () => {
    await page.goto(exampleUrl);
    await page.type("#photo", path.join(captures, "no-such-photo.jpg"));
    await page.click("#show-errors");
    await page.click("button[type=submit]");
    await page.waitForSelector("dialog[open]");
    const dialog = await openDialog(page);
    assert.equal(dialog.text, "ERROR: File not found.");
    assert.deepEqual(dialog.buttons, ["OK"]);
    assert.equal(await page.$eval("#result", (r) => r.dataset.state), "busy", "the call waits for the answer");
    if (screenshots) await page.screenshot({ path: path.join(screenshots, "bridge-page.png") });
    await page.click("dialog[open] button");
    await page.waitForSelector("#result[data-state=failed]");
    assert.match(await page.$eval("#result", (r) => r.textContent), /^File not found \(-9998, .+\)$/);
    assert.equal(await page.$("dialog"), null, "the dialog is gone");
  });

  await check("a dialog open when the connection closes goes away, and the call fails as closed", async () => {
    await page.goto(exampleUrl);
    await page.evaluate(async (port, missing) => {
      const { Lumbra } = await import("/web/lumbra.js");
      window.agent = await Lumbra.connect({ port });
      const ds = await window.agent.create("Tamsel.DownSize");
      await ds.ShowErrors(1);
      window.outcome = ds.DownSize(missing, 1000, 10, 2, 10).catch((e) => e.reason);
    }, agentPort, path.join(captures, "no-such-photo.jpg"));
    await page.waitForSelector("dialog[open]");
    assert.equal(await page.evaluate(() => { window.agent.close(); return window.outcome; }), "closed");
    assert.equal(await page.$("dialog"), null);
  });

  await check("the Proxy, get/set/call and LumbraError fields", async () => {
    await page.goto(exampleUrl);
    const outcome = await page.evaluate(async (port) => {
      const { Lumbra } = await import("/web/lumbra.js");
      const agent = await Lumbra.connect({ port });
      const ds = await agent.create("Tamsel.DownSize");
      const out = { members: ds.members.map((m) => m.name), isThenable: typeof ds.then };
      out.viaProxy = await ds.GetErrorString(-10);
      out.viaCall = await ds.call("GetErrorString", -10);
      try {
        await ds.call("NoSuchMember");
      } catch (e) {
        out.unknown = { name: e.name, number: e.number, description: e.description, source: e.source };
      }
      await ds.ShowErrors(0);
      try {
        await ds.DownSize("C:\\no\\such\\photo.jpg", 1000, 10, 2, 10);
      } catch (e) {
        out.raised = { number: e.number, source: e.source };
      }
      // A mistyped member through the Proxy rejects as get and call do, read or called.
      for (const [how, use] of [["read", () => ds.NoSuchMember], ["called", () => ds.NoSuchMember(1)], ["get", () => ds.get("NoSuchMember")]]) {
        try {
          out[how] = await use();
        } catch (e) {
          out[how] = e.number;
        }
      }
      try {
        ds.ShowErrors = 1;
      } catch (e) {
        out.assign = e.constructor.name;
      }
      await ds.release();
      try {
        await ds.GetErrorString(-10);
      } catch (e) {
        out.released = e.number;
      }
      agent.close();
      try {
        await agent.create("Tamsel.DownSize");
      } catch (e) {
        out.closed = e.reason;
      }
      return out;
    }, agentPort);
    assert.deepEqual(outcome.members, ["DownSize", "ShowErrors", "GetErrorString"]);
    assert.equal(outcome.isThenable, "undefined");
    assert.equal(outcome.viaProxy, outcome.viaCall);
    assert.ok(outcome.viaProxy.length > 0);
    // An unknown member is the dispatch's own failure: no object raised it, so it names no source.
    assert.deepEqual(outcome.unknown, { name: "LumbraError", number: -2147352570,
                                        description: "IDownSize has no member named NoSuchMember", source: "" });
    // A failure the object raised carries the object's own source.
    assert.deepEqual(outcome.raised, { number: -9998, source: "Tamsel.DownSize.1" });
    assert.deepEqual([outcome.read, outcome.called, outcome.get], [-2147352570, -2147352570, -2147352570]);
    assert.equal(outcome.assign, "TypeError");
    assert.equal(outcome.released, -32602);
    assert.equal(outcome.closed, "closed");
  });

  await check("a refused origin and a missing agent give the operator's next step in the page", async () => {
    // Same site, another origin: localhost is not on the agent's list.
    await page.goto(`http://localhost:${sitePort}/index.html?port=${agentPort}`);
    await page.type("#photo", path.join(work, "photo.jpg"));
    await page.click("button[type=submit]");
    await page.waitForSelector("#result[data-state=failed]");
    const refused = await page.$eval("#result", (r) => r.textContent);
    assert.ok(refused.includes(`lumbra agent allow http://localhost:${sitePort}`), refused);
    assert.match(refused, /^The Lumbra agent on port \d+ answered but does not allow this site/);
    assert.match(refused, /\(-2147024891, Lumbra\)$/);

    const unused = await freePort();
    const missing = await connectFrom(page, unused);
    assert.equal(missing.reason, "not-running");
    assert.match(missing.description, /not running/);
  });

  await check("an agent of another user on the port: the page says so, and what to do", async () => {
    if (process.getuid?.() !== 0) throw new Skip("running an agent as another user needs root");
    const nobody = 65534;
    const theirs = fs.mkdtempSync(path.join(work, "another-user-"));
    fs.copyFileSync(path.join(work, "lsan.supp"), path.join(theirs, "lsan.supp"));
    fs.chownSync(theirs, nobody, nobody);
    fs.chmodSync(work, 0o711);
    const port = await freePort();
    await start("setpriv", [`--reuid=${nobody}`, `--regid=${nobody}`, "--clear-groups", options.lumbra, "agent", "--port", String(port)],
      /listening on ws:\/\/127\.0\.0\.1:\d+/,
      { ...env, HOME: theirs, LUMBRA_ROOT: path.join(theirs, "root"), LSAN_OPTIONS: `suppressions=${path.join(theirs, "lsan.supp")}` });
    await page.goto(exampleUrl);
    const theirAgent = await connectFrom(page, port);
    assert.equal(theirAgent.reason, "another-user", JSON.stringify(theirAgent));
    assert.match(theirAgent.description, /belongs to another user of this workstation/);
  });

  await check("default dialogs: exactly the asked buttons, text never HTML, each kind's answer", async () => {
    await page.goto(exampleUrl);
    await page.evaluate(async () => {
      const { defaultDialogs } = await import("/web/lumbra-dialogs.js");
      window.ui = defaultDialogs();
      window.answer = (kind, params) => { window.answered = undefined; window.ui[kind](params, {}).then((a) => { window.answered = a; }); };
    });
    const cases = [
      // kind, params, what to do in the dialog, expected buttons, expected answer
      ["message", { caption: "Print", text: "Print <b>now</b>?<img src=x onerror=alert(1)>", buttons: "yesno", icon: "question" },
        async () => page.click("dialog[open] button[value=no]"), ["Yes", "No"], "no"],
      ["message", { caption: "Card", text: "Ready", buttons: "okcancel", icon: "warning" },
        async () => page.keyboard.press("Escape"), ["OK", "Cancel"], "cancel"],
      ["login", { caption: "Log in", text: "Server", user: "ann", user_limit: 20, password_limit: 5 },
        async () => { await page.type("dialog[open] input[type=password]", "secret-too-long"); await page.click("dialog[open] button[value=ok]"); },
        ["OK", "Cancel"], { user: "ann", password: "secre" }],
      ["choice", { caption: "Device", entries: ["Camera A", "Camera B"], text: "Camera A", limit: 8 },
        async () => { await page.select("dialog[open] select", "Camera B"); await page.click("dialog[open] button[value=ok]"); },
        ["OK", "Cancel"], "Camera B"],
      ["file", { caption: "Save as", filters: [{ name: "Pictures", pattern: "*.jpg" }], save: true, extension: "jpg", name: "/tmp/card" },
        async () => page.click("dialog[open] button[value=ok]"), ["Save", "Cancel"], "/tmp/card.jpg"],
      ["form", { caption: "Settings", fields: [{ label: "Server", value: "a" }, { label: "Duplex", value: "1", check: true }] },
        async () => { await page.click("dialog[open] input[type=checkbox]"); await page.click("dialog[open] button[value=ok]"); },
        ["OK", "Cancel"], ["a", "0"]],
      ["about", { caption: "About", text: "Ostrel 1.0" }, async () => page.click("dialog[open] button"), ["OK"], "ok"],
    ];
    for (const [kind, params, act, buttons, expected] of cases) {
      await page.evaluate((k, p) => window.answer(k, p), kind, params);
      const dialog = await openDialog(page);
      assert.deepEqual(dialog.buttons, buttons, kind);
      assert.equal(dialog.caption, params.caption, kind);
      if (params.text && kind !== "choice" && kind !== "login") assert.equal(dialog.text, params.text, kind);
      assert.ok(!/<b>|<img/.test(dialog.html), `${kind} shows no markup of the text`);
      await act();
      await page.waitForFunction(() => window.answered !== undefined);
      assert.deepEqual(await page.evaluate(() => window.answered), expected, kind);
    }

    const progress = await page.evaluate(() => {
      const cancelled = [];
      const context = { cancelProgress: (w) => cancelled.push(w) };
      window.ui.progress({ window: 3, caption: "Printing", status: "Card 1 of 2", percent: 50, percent_text: "50 %" }, context);
      const bar = document.querySelector("dialog[open] progress").value;
      document.querySelector("dialog[open] button").click();
      window.ui.progress({ window: 3, closed: true }, context);
      return { bar, cancelled, left: document.querySelectorAll("dialog").length };
    });
    assert.deepEqual(progress, { bar: 50, cancelled: [3], left: 0 });

    // Only a PNG data URL is shown: the page never fetches what the agent names.
    const pictures = await page.evaluate(() => {
      const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      const shown = [];
      for (const picture of [png, "http://127.0.0.1:1/card.png", "javascript:alert(1)", png]) {
        window.ui.picture({ caption: "Card", picture });
        shown.push(document.querySelector("dialog[open] img")?.getAttribute("src")?.slice(0, 15) ?? null);
      }
      return { shown, open: document.querySelectorAll("dialog").length };
    });
    assert.deepEqual(pictures, { shown: ["data:image/png;", null, null, "data:image/png;"], open: 1 });

    // At 400 % zoom (320 CSS pixels) each kind of dialog reflows: nothing scrolls sideways and
    // every button stays on screen.
    await page.setViewport({ width: 320, height: 400, deviceScaleFactor: 4 });
    try {
      for (const [kind, params] of cases.map(([k, p]) => [k, p])) {
        await page.evaluate((k, p) => {
          document.querySelectorAll("dialog").forEach((d) => d.remove());
          window.answer(k, { ...p, text: `${p.text ?? ""} ${"A long line of the component's own words ".repeat(4)}` });
        }, kind, params);
        await page.waitForSelector("dialog[open]");
        const fit = await page.$eval("dialog[open]", (dialog) => ({
          right: Math.max(...[dialog, ...dialog.querySelectorAll("button, input, select")].map((n) => n.getBoundingClientRect().right)),
          width: innerWidth,
          scrollWidth: document.documentElement.scrollWidth,
        }));
        assert.ok(fit.right <= fit.width && fit.scrollWidth <= fit.width, `${kind} fits 320 px: ${JSON.stringify(fit)}`);
      }
    } finally {
      await page.evaluate(() => document.querySelectorAll("dialog").forEach((d) => d.remove()));
      await page.setViewport({ width: 1280, height: 1000 });
    }
  });

  await check("the page's camera and signature pad answer with pictures of the asked shape", async () => {
    await page.goto(exampleUrl);
    await page.evaluate(async () => {
      const { defaultDialogs } = await import("/web/lumbra-dialogs.js");
      const ui = defaultDialogs();
      window.taken = {};
      window.take = (kind, params) => ui.capture({ kind, ...params }, {}).then(async (url) => {
        if (url === null) return (window.taken[kind] = null);
        const img = new Image();
        img.src = url;
        await img.decode();
        const canvas = Object.assign(document.createElement("canvas"), { width: img.width, height: img.height });
        const context = canvas.getContext("2d");
        context.drawImage(img, 0, 0);
        const pixels = context.getImageData(0, 0, img.width, img.height).data;
        let dark = 0;
        for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 150) ++dark;
        window.taken[kind] = { type: url.slice(5, url.indexOf(";")), width: img.width, height: img.height, dark };
      });
    });
    await page.evaluate(() => { window.take("camera", { caption: "Browser Camera", width: 300, height: 400 }); });
    await page.waitForSelector('dialog[open] button[value="take"]:not([disabled])');
    await page.click('dialog[open] button[value="take"]');
    await page.waitForFunction(() => window.taken.camera !== undefined);
    const camera = await page.evaluate(() => window.taken.camera);
    assert.deepEqual({ type: camera.type, width: camera.width, height: camera.height }, { type: "image/jpeg", width: 300, height: 400 });

    // A camera of 160 × 120 pixels gives a 90 × 120 photo for a 300 × 400 photo box: the operator
    // is warned, over the framing guide, before taking it.
    await page.evaluate(() => {
      window.realCamera = navigator.mediaDevices.getUserMedia;
      navigator.mediaDevices.getUserMedia = async () => {
        const canvas = Object.assign(document.createElement("canvas"), { width: 160, height: 120 });
        const context = canvas.getContext("2d");
        window.smallCamera = setInterval(() => { context.fillStyle = `hsl(${Date.now() % 360} 50% 50%)`; context.fillRect(0, 0, 160, 120); }, 40);
        return canvas.captureStream(25);
      };
      window.take("camera", { caption: "Browser Camera", width: 300, height: 400 });
    });
    try {
      await page.waitForFunction(() => document.querySelector("dialog[open] .lumbra-warning")?.textContent, { timeout: 15000 });
      const small = await page.$eval("dialog[open]", (d) => ({ warning: d.querySelector(".lumbra-warning").textContent,
                                                              role: d.querySelector(".lumbra-warning").getAttribute("role"),
                                                              guide: Boolean(d.querySelector(".lumbra-viewfinder .lumbra-guide")) }));
      assert.deepEqual(small, { warning: "This camera gives a photo of only 90 × 120 pixels; the card's photo box needs 300 × 400, " +
        "so the photo will look blurred on the card. Use a better camera if you can.", role: "alert", guide: true });
      await page.click('dialog[open] button[value="cancel"]');
    } finally {
      await page.evaluate(() => { clearInterval(window.smallCamera); navigator.mediaDevices.getUserMedia = window.realCamera; });
    }

    await page.evaluate(() => { window.take("signature", { caption: "Signature Pad (page)", width: 600, height: 200 }); });
    const box = await (await page.waitForSelector("dialog[open] canvas")).boundingBox();
    assert.equal(await page.$eval('dialog[open] button[value="ok"]', (b) => b.disabled), true, "OK waits for a signature");
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.5);
    await page.mouse.down();
    for (let step = 1; step <= 10; ++step) await page.mouse.move(box.x + box.width * (0.2 + step * 0.06), box.y + box.height * (0.5 + (step % 2 ? 0.2 : -0.2)));
    await page.mouse.up();
    await page.click('dialog[open] button[value="ok"]');
    await page.waitForFunction(() => window.taken.signature !== undefined);
    const signature = await page.evaluate(() => window.taken.signature);
    assert.equal(signature.type, "image/png");
    assert.deepEqual([signature.width, signature.height], [600, 200]);
    assert.ok(signature.dark > 200 && signature.dark < 600 * 200 / 4, `a stroke, on white: ${signature.dark} dark pixels`);
    assert.equal(await page.$("dialog"), null, "the dialogs are gone");
  });

  const serverOutput = () => children.map((c) => `    ${path.basename(c.spawnfile)}: ${c.seen.slice(-2000)}`).join("\n");
  await check("the issuance workflow page: log in, capture with the browser camera, shrink, save, preview and print",
    () => checkWorkflow({ page, origin, agentPort, work, uploads, printed, workstation, screenshots, serverOutput }));

  await check("the workflow page says when the agent closed an idle connection, and reconnects", async () => {
    const idleAgentPort = await startAgent("--idle", "2");
    await page.goto(`${origin}/issue.html?port=${idleAgentPort}`);
    await logIn(page);
    await chooseDevice(page, "Test Pattern");
    await page.waitForSelector("#connection:not([hidden])");
    assert.equal(await page.$eval("#connection-text", (p) => p.textContent),
      "The connection to this workstation was closed after a time without use. Reconnect to go on; you will be asked to log in again.");
    const login = await page.$eval("#login-result", (o) => ({ state: o.dataset.state, details: o.querySelector("details p")?.textContent }));
    assert.deepEqual(login, { state: "failed", details: "The Lumbra agent closed the connection (idle). (-2147417848, Lumbra)" });
    assert.equal(await page.$eval("#capture", (b) => b.disabled), true, "nothing is offered on a closed connection");
    await logIn(page, { button: "#reconnect" });
    assert.equal(await page.$eval("#connection", (c) => c.hidden), true);
    // The workflow goes on where it was: the device chosen before captures.
    await page.click("#capture");
    await page.waitForSelector("#capture-result:is([data-state=done], [data-state=failed])");
    assert.match(await page.$eval("#capture-result .said", (o) => o.textContent), /^Captured [\d,]+ bytes, 900 × 1200 pixels/);
  });

  await check("the card server gone at the print step: not printed, no job, one plain message in the page", async () => {
    // A site of its own, so that stopping it leaves the other checks theirs.
    const [, port] = await start(options.site,
      ["--root", path.join(options.repo, "examples/site"), "--pages", path.join(options.repo, "examples/web"),
       "--web", path.join(options.repo, "web"), "--port", "0", "--users", path.join(work, "users.txt"),
       "--uploads", path.join(work, "uploads-gone")],
      /serving .* on 127\.0\.0\.1:(\d+)/);
    const site = children.at(-1);
    const goneOrigin = `http://127.0.0.1:${port}`;
    lumbra("agent", "allow", goneOrigin, "--unsafe");
    const stopSite = async () => {
      const ended = new Promise((resolve) => site.once("exit", resolve));
      site.kill("SIGTERM");
      await ended;
    };
    await checkSiteDownAtPrint({ page, origin: goneOrigin, agentPort, workstation, stopSite });
  });

  await check("a name the code page cannot hold: refused in plain words under 1252, saved and printed as written under 1250",
    () => checkCodePages({ page, origin, agentPort, uploads, workstation, startAgent, lumbra }));

  // Last: its card would count among the workflow checks' print jobs.
  if (publicSite) {
    const withPolicy = (body) => async () => {
      if (publicSite.skipped) throw new Skip(publicSite.skipped);
      await body();
    };
    await check("a public https site the browser's policy does not name: blocked by the browser, in plain words",
      () => checkBlockedByTheBrowser({ page, sitePort: publicSite.port, agentPort, screenshots }));
    await check("with the browser's policy: a site the agent does not allow, and no agent on the port, each their own kind",
      withPolicy(async () => checkRefusedAndMissingOnThePublicSite({ page, sitePort: publicSite.port, agentPort,
                                                                     unusedPort: await freePort() })));
    await check("with the browser's policy: the office's https page prints a card through the agent",
      withPolicy(() => checkPrintFromThePublicSite({ page, sitePort: publicSite.port, agentPort, cardServer: sitePort,
                                                     user: USER, password: PASSWORD, printed, lumbra })));
  }

  assert.deepEqual(pageErrors, [], "no script errors in the pages");
}

let failed = false;
try {
  await main();
} catch (failure) {
  results.push(`not ok - setting up\n  ${String(failure.stack ?? failure).replace(/\n/g, "\n  ")}`);
} finally {
  await browser?.close().catch(() => {});
  await stopServers();
  clearTimeout(runLimit);
  cleanUp();
}
for (const line of results) {
  console.log(line);
  if (line.startsWith("not ok")) failed = true;
}
process.exit(failed || results.length === 0 ? 1 : 0);
