// The issuance workflow page (examples/web/issue.html) driven as an operator would: every
// question is answered in the page's dialogs, the photo comes from Chromium's fake camera as
// the "Browser Camera", and what the workflow leaves on disk is checked: the capture, the
// shrunk photo, the upload the site stored and the print job's PDF. On the way the operator
// errs as operators do (a wrong password, a typed device, a cancelled retake, budgets the
// server cannot take), and the page must lose nothing and say what happened in plain words.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openDialog, stepResult } from "./page-dialogs.mjs";

export const USER = "operator";
export const PASSWORD = "cards2026";
// A key the sample site has no photo for: the card can only carry the one captured here.
const KEY = "E2107";
const BUDGET = 20000;

// Waits for a step's outcome and checks its state; a wrong state fails with the page's words.
async function outcome(page, id, expected = "done") {
  await page.waitForSelector(`#${id}-result:is([data-state=done], [data-state=failed], [data-state=warning])`);
  const result = await stepResult(page, id);
  assert.equal(result.state, expected, `${id}: ${result.text} (${result.details})`);
  return result;
}

// Keyboard focus after a step: on the control the operator needs next (bounded wait).
async function focusIs(page, id, after) {
  await page.waitForFunction((i) => document.activeElement?.id === i, { timeout: 15000 }, id).catch(() => {});
  const at = await page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  assert.equal(at, id, `focus after ${after}`);
}

// Screens and zooms offices use. A zoom of Z on a W × H window gives a view of W/Z × H/Z CSS
// pixels, which is what the page lays out: the view is set to that, with Z device pixels each.
const VIEWS = [
  { name: "1366×768", width: 1366, height: 768 },
  { name: "1280×1000", width: 1280, height: 1000 },
  { name: "1024×768", width: 1024, height: 768 },
  { name: "1280×1000 at 200 %", width: 640, height: 500, zoom: 2 },
  { name: "1366×768 at 200 %", width: 683, height: 384, zoom: 2 },
  { name: "800×600", width: 800, height: 600, questionFirst: true },
  { name: "1280×1000 at 400 %", width: 320, height: 250, zoom: 4, questionFirst: true },
];

// At every view: the print question is in view, nothing scrolls sideways, and the card is in
// view beside it, or (on the smallest views) comes right below it.
async function checkPrintQuestionViews(page) {
  for (const view of VIEWS) {
    await page.setViewport({ width: view.width, height: view.height, deviceScaleFactor: view.zoom ?? 1 });
    const settled = (question, firstOnly) => {
      const inView = (node) => { const r = node?.getBoundingClientRect(); return r && r.top >= -1 && r.bottom <= innerHeight + 1; };
      const card = document.querySelector("#card-figure img");
      const asking = document.querySelector("dialog[open]");
      return inView(asking) && (firstOnly || inView(card)) && innerWidth === question;
    };
    // The page keeps the question in view when the window changes (bounded wait), then the boxes.
    await page.waitForFunction(settled, { timeout: 15000 }, view.width, Boolean(view.questionFirst)).catch(() => {});
    const boxes = await page.evaluate(() => {
      const box = (node) => { const r = node.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      return { card: box(document.querySelector("#card-figure img")), question: box(document.querySelector("dialog[open]")),
               width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth };
    });
    const where = `${view.name}: ${JSON.stringify(boxes)}`;
    // Scrolled positions are whole device pixels: a zoomed view may end a fraction of a CSS pixel off.
    const within = (b) => b.top >= -1 && b.bottom <= boxes.height + 1;
    const { card, question } = boxes;
    assert.ok(boxes.scrollWidth <= boxes.width, `nothing scrolls sideways at ${where}`);
    assert.ok(within(question) && question.right <= boxes.width, `the question is in view at ${where}`);
    const overlap = card.left < question.right && question.left < card.right && card.top < question.bottom && question.top < card.bottom;
    assert.ok(!overlap, `the question covers none of the card at ${where}`);
    if (view.questionFirst) assert.ok(card.top >= question.bottom, `the card follows the question at ${where}`);
    else assert.ok(within(card), `the card is in view at ${where}`);
  }
  await page.setViewport({ width: 1280, height: 1000 });
}

// Width and height from a JPEG's frame header.
function jpegSize(file) {
  const bytes = fs.readFileSync(file);
  assert.ok(bytes[0] === 0xff && bytes[1] === 0xd8, `${file} is a JPEG`);
  for (let at = 2; at + 9 < bytes.length;) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  throw new Error(`${file} has no frame header`);
}

function run(program, ...args) {
  const result = spawnSync(program, args, { encoding: "utf8", timeout: 15_000 });
  assert.equal(result.status, 0, `${program} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

// Clicks an element once it stays put: the camera's live view takes its size when the first
// frame arrives, and moves the dialog's buttons then.
async function clickSettled(page, selector) {
  await page.waitForSelector(selector);
  await page.waitForFunction((s) => new Promise((resolve) => {
    const where = () => JSON.stringify(document.querySelector(s)?.getBoundingClientRect());
    const before = where();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(before === where())));
  }), {}, selector);
  await page.click(selector);
}

// What a ✓ message says it measured: bytes and pixels.
function measuredIn(text) {
  const match = /([\d,]+) bytes, (\d+) × (\d+) pixels/.exec(text);
  assert.ok(match, `sizes in: ${text}`);
  return { bytes: Number(match[1].replaceAll(",", "")), width: Number(match[2]), height: Number(match[3]) };
}

// Answers the card server's request to log in: its 401 in plain words first, then the login
// dialog; a wrong password gets the plain refusal and a second dialog.
export async function logIn(page, { wrongFirst = false, button = "#login" } = {}) {
  await page.click(button);
  await page.waitForSelector("dialog[open].lumbra-message");
  const asked = await openDialog(page);
  assert.equal(asked.text, "The card server asks you to log in.");
  assert.match(asked.details, /SendRequest failed with dwStatusCode = 401$/, "the component's own text under Details");
  assert.ok(!/^(Ostrel|Fennic|Quorra|Tamsel)/i.test(asked.caption), `a plain title, not a code name: ${asked.caption}`);
  await page.click("dialog[open] button");
  const answer = async (password, text) => {
    await page.waitForFunction((t) => document.querySelector("dialog[open].lumbra-login .lumbra-text")?.textContent === t, {}, text);
    const dialog = await openDialog(page);
    assert.deepEqual([dialog.caption, dialog.details], ["Enter your Network Password", "BADUSRPASS"]);
    await page.type("dialog[open] input[name=user]", USER);
    await page.type("dialog[open] input[type=password]", password);
    await page.click('dialog[open] button[value="ok"]');
  };
  const first = "Enter your user name and password for the card server.";
  if (wrongFirst) {
    await answer("not-the-password", first);
    await answer(PASSWORD, "User name or password not accepted. Enter them again.");
  } else {
    await answer(PASSWORD, first);
  }
  assert.match((await outcome(page, "login")).text, new RegExp(`as ${USER}\\.$`));
}

export async function chooseDevice(page, device) {
  await page.click("#device");
  await page.waitForSelector("dialog[open] select");
  await page.select("dialog[open] select", device);
  await page.click('dialog[open] button[value="ok"]');
  assert.equal((await outcome(page, "device")).text, `Capturing with "${device}".`);
}

export async function checkWorkflow(setting) {
  try {
    await walkThrough(setting);
  } catch (failure) {
    // What the page said at the time tells most failures apart.
    const said = await setting.page.$$eval("output", (outputs) => outputs.map((o) => `${o.id}: ${o.dataset.state ?? "-"} ${o.textContent}`))
      .catch(() => []);
    const dialogs = await setting.page.$$eval("dialog", (all) => all.map((d) => `${d.open ? "open" : "closed"}: ${d.textContent}`))
      .catch(() => []);
    failure.message += `\n  the page said:\n    ${said.join("\n    ")}\n  dialogs:\n    ${dialogs.join("\n    ")}` +
      `\n  the servers said:\n${setting.serverOutput()}`;
    throw failure;
  }
}

async function walkThrough({ page, origin, agentPort, work, uploads, printed, workstation, screenshots }) {
  await page.setViewport({ width: 1280, height: 1000 });
  await page.goto(`${origin}/issue.html?port=${agentPort}`);
  await page.$eval("#key", (input, key) => { input.value = key; }, KEY);

  // 1. Log in: the server's refusal and a wrong password, each in plain words.
  await logIn(page, { wrongFirst: true });
  await focusIs(page, "device", "logging in");

  // 3. The device list offers the page's own devices, since a page is connected; a typed name
  // that is not in the list is refused in the dialog.
  await page.click("#device");
  await page.waitForSelector("dialog[open] select");
  const devices = await page.$$eval("dialog[open] option", (options) => options.map((o) => o.value));
  assert.ok(devices.includes("Browser Camera") && devices.includes("Signature Pad (page)"), devices.join(", "));
  await page.$eval("dialog[open] input[name=choice]", (input) => { input.value = ""; });
  await page.type("dialog[open] input[name=choice]", "Nikon D5");
  await page.click('dialog[open] button[value="ok"]');
  await page.waitForFunction(() => document.querySelector("dialog[open] .lumbra-refusal")?.textContent);
  assert.equal(await page.$eval("dialog[open] .lumbra-refusal", (p) => p.textContent),
    '"Nikon D5" is not in the list. Choose one of the devices listed.');
  await page.select("dialog[open] select", "Browser Camera");
  await page.click('dialog[open] button[value="ok"]');
  assert.equal((await outcome(page, "device")).text, 'Capturing with "Browser Camera".');
  await focusIs(page, "capture", "choosing the device");

  // 4. The camera's frame, taken in the page, written at the design's size and shown as read back.
  await page.click("#capture");
  await clickSettled(page, 'dialog[open] button[value="take"]:not([disabled])');
  const captureSaid = (await outcome(page, "capture")).text;
  await focusIs(page, "shrink", "the capture");
  const capture = path.join(work, "captures", `${KEY}.jpg`);
  assert.deepEqual(jpegSize(capture), [900, 1200], "3 x 4 inches at 300 pixels an inch");
  const original = fs.readFileSync(capture);
  assert.ok(original.length > BUDGET, `the capture (${original.length} bytes) leaves Tamsel something to do`);
  assert.deepEqual(measuredIn(captureSaid), { bytes: original.length, width: 900, height: 1200 }, captureSaid);
  assert.ok(!captureSaid.includes(path.sep) && !captureSaid.includes("\\"), `no file path in the operator's words: ${captureSaid}`);
  assert.equal((await stepResult(page, "capture")).details, `The photo is ${capture}; the original is kept as ${capture}.BAK.`);
  const shownPhoto = await page.$eval("#photo", (img) => img.src);
  assert.match(shownPhoto, /^data:image\/jpeg;base64,/);

  // A retake cancelled in the camera dialog keeps the photo, on disk and on the page.
  await page.click("#capture");
  await page.waitForSelector('dialog[open] button[value="take"]:not([disabled])');
  await clickSettled(page, 'dialog[open] button[value="cancel"]');
  const cancelled = await outcome(page, "capture", "warning");
  assert.equal(cancelled.text, "The capture was cancelled: no photo was taken. The earlier photo is kept.");
  assert.match(cancelled.details, /^Capture Server Error: Capture Data Failed\.  See c:\\kvras32\.log for details\.\n/);
  assert.match(cancelled.details, /drive_c\/kvras32\.log in this workstation's Lumbra folder/);
  assert.ok(fs.readFileSync(capture).equals(original), "the earlier photo is back on disk");
  assert.ok(!fs.existsSync(`${capture}.previous`), "the safety copy is gone");
  assert.equal(await page.$eval("#photo", (img) => img.src), shownPhoto, "the earlier photo is still shown");
  assert.equal(await page.$eval("#shrink", (b) => b.disabled), false, "the workflow goes on with it");

  // A camera the browser refuses (as Chromium refuses it without the site's permission) is told
  // with the permission to give; the photo stays.
  await page.evaluate(() => {
    window.realCamera = navigator.mediaDevices.getUserMedia;
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
  });
  await page.click("#capture");
  await page.waitForFunction(() => /does not allow/.test(document.querySelector("dialog[open] [role=alert]")?.textContent));
  await page.click('dialog[open] button[value="cancel"]');
  const refusedCamera = await outcome(page, "capture", "failed");
  assert.equal(refusedCamera.text, "The photo was not taken. The browser does not allow this page to use the camera. " +
    "Allow the camera for this site in the browser's site permissions (the camera symbol in the address bar), then capture again. " +
    "The earlier photo is kept.");
  assert.ok(fs.readFileSync(capture).equals(original), "the earlier photo is back on disk");
  await page.evaluate(() => { navigator.mediaDevices.getUserMedia = window.realCamera; });

  // 5. Budgets the server cannot take are refused before any call; the capture stays as it was.
  const bak = `${capture}.BAK`;
  for (const bad of ["100", "0", "-5", "", "999999999999", "20000.5"]) {
    await page.$eval("#budget", (input, value) => { input.value = value; }, bad);
    await page.click("#shrink");
    const refused = await outcome(page, "shrink", "failed");
    assert.equal(refused.text, "The size limit must be a whole number of bytes from 1,000 to 2,147,483,647. Nothing was changed.", bad);
    assert.ok(fs.readFileSync(capture).equals(original) && fs.readFileSync(bak).equals(original), `budget "${bad}" changed nothing`);
  }
  // Every shrink starts from the original: the smallest budget, then the real one.
  const shrinkTo = async (limit) => {
    await page.$eval("#budget", (input, value) => { input.value = value; }, String(limit));
    await page.click("#shrink");
    const said = measuredIn((await outcome(page, "shrink")).text);
    const onDisk = fs.readFileSync(capture);
    assert.ok(onDisk.length <= limit, `${onDisk.length} bytes for ${limit}`);
    assert.deepEqual(said, { bytes: onDisk.length, width: jpegSize(capture)[0], height: jpegSize(capture)[1] });
    assert.ok(fs.readFileSync(bak).equals(original), "the original capture is kept byte for byte");
    return said;
  };
  const tiny = await shrinkTo(4000);
  const fitted = await shrinkTo(BUDGET);
  await focusIs(page, "save", "the shrink");
  assert.ok(fitted.width > tiny.width, `shrunk from the original, not from the ${tiny.width}-pixel try: ${fitted.width}`);
  const shrunk = fs.readFileSync(capture);

  // 6. Saved: the site stored the upload and filed it as the employee's photo.
  await page.click("#save");
  await outcome(page, "save");
  await focusIs(page, "print", "the save");
  const stored = fs.readdirSync(uploads)
    .map((name) => path.join(uploads, name, "request.json"))
    .filter((file) => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8")).blocks?.[0]?.employee_photo === `${KEY}.jpg`);
  assert.equal(stored.length, 1, "one stored upload carries the photo");
  assert.ok(fs.readFileSync(path.join(path.dirname(stored[0]), "block-1.bin")).equals(shrunk), "the upload is the shrunk photo");
  assert.ok(fs.readFileSync(path.join(uploads, "photos", `${KEY}.jpg`)).equals(shrunk), "the filed photo is the shrunk photo");

  // 7. The preview comes into the page; the question, in the component's words under a plain
  // title, stands above the card, not over it, and both are in view on every screen and zoom.
  await page.click("#print");
  await page.waitForSelector("dialog[open] button[value=yes]");
  const question = await openDialog(page);
  assert.equal(question.text, "Press Yes to print, No to return to the browser.");
  assert.equal(question.caption, "Print card");
  assert.equal(question.modal, false, "the question leaves the page usable");
  assert.equal(await page.evaluate(() => document.activeElement?.value), "yes", "focus is on the question's first button");
  await checkPrintQuestionViews(page);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "print-question.png") });
  // While the card prints, leaving the page asks first; afterwards it does not.
  const leavingAsks = () => page.evaluate(() => {
    const leaving = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(leaving);
    return leaving.defaultPrevented;
  });
  assert.equal(await leavingAsks(), true, "a print under way guards against leaving");
  await page.click("dialog[open] button[value=yes]");
  assert.match((await outcome(page, "print")).text, new RegExp(`\\(${KEY}\\) printed\\.$`));
  await focusIs(page, "key", "the print");
  assert.equal(await leavingAsks(), false, "the guard ends with the print");
  assert.equal(await page.$eval("#card-caption", (c) => c.textContent), "The printed card");
  assert.match(await page.$eval("#card-figure img", (img) => img.src), /^data:image\/png;base64,/);
  if (screenshots) await page.screenshot({ path: path.join(screenshots, "workflow-page.png"), fullPage: true });

  // The print job on disk: the PDF the print server kept, and CUPS's copy of the same bytes.
  const jobs = path.join(workstation, "run/printserver/jobs");
  const pdfs = fs.readdirSync(jobs).filter((name) => name.endsWith(".pdf"));
  assert.equal(pdfs.length, 1, `one job: ${pdfs.join(", ")}`);
  const text = run("pdftotext", path.join(jobs, pdfs[0]), "-");
  for (const expected of ["Brenner", "Tomas", KEY, "Issuance"]) assert.ok(text.includes(expected), `${expected} in:\n${text}`);
  // The photo on the card is the one saved: the card's only picture of its 3:4 shape.
  const images = run("pdfimages", "-list", path.join(jobs, pdfs[0]));
  const shapes = [...images.matchAll(/^\s*1\s+\d+\s+image\s+(\d+)\s+(\d+)/gm)].map(([, w, h]) => Number(w) / Number(h));
  assert.equal(shapes.filter((shape) => Math.abs(shape - 0.75) < 0.01).length, 1, images);
  const printedCopy = path.join(printed, `job-${pdfs[0]}`);
  assert.ok(fs.existsSync(printedCopy), `CUPS printed the job: ${fs.readdirSync(printed).join(", ")}`);
  assert.ok(fs.readFileSync(printedCopy).equals(fs.readFileSync(path.join(jobs, pdfs[0]))), "CUPS printed the job's PDF");

  // Another holder: the photo taken for this one is neither saved nor printed for the next.
  await page.type("#key", "8");
  const offered = await page.$$eval("#capture, #shrink, #save, #print", (buttons) => buttons.map((b) => !b.disabled));
  assert.deepEqual(offered, [true, false, false, false]);
  assert.equal((await stepResult(page, "capture")).text, "The card holder changed: capture the photo again.");
  // A number that is no plain key is refused before anything is captured.
  await page.$eval("#key", (input) => { input.value = "../E2107"; input.dispatchEvent(new Event("input")); });
  await page.click("#capture");
  assert.equal((await outcome(page, "capture", "failed")).text, 'The employee number is 1 to 32 letters, digits, "-" or "_".');

  // Every device shows the photo it captured, the test pattern too.
  await page.$eval("#key", (input) => { input.value = "E2108"; input.dispatchEvent(new Event("input")); });
  await chooseDevice(page, "Test Pattern");
  await page.click("#capture");
  const pattern = measuredIn((await outcome(page, "capture")).text);
  assert.deepEqual([pattern.width, pattern.height], [900, 1200]);
  assert.equal(pattern.bytes, fs.statSync(path.join(work, "captures", "E2108.jpg")).size);
  assert.equal(await page.$eval("#photo-figure", (f) => f.hidden), false);
  assert.notEqual(await page.$eval("#photo", (img) => img.src), shownPhoto);

  // The page keeps this session's cards with their outcomes, and shows them again after a reload.
  const sessionCards = () => page.$$eval("#session-cards li", (items) => items.map((item) => item.textContent));
  const printedCard = new RegExp(`\\(${KEY}\\): printed$`);
  assert.match((await sessionCards()).at(-1) ?? "", printedCard);
  await page.reload();
  await page.waitForSelector("#session-cards li", { timeout: 15000 });
  assert.match((await sessionCards()).at(-1) ?? "", printedCard, "the list survives a reload");
}

// Fills the card holder's fields as an operator types them.
async function holderIs(page, holder) {
  for (const [id, value] of Object.entries(holder)) {
    await page.$eval(`#${id}`, (input, v) => { input.value = v; input.dispatchEvent(new Event("input")); }, value);
  }
}

// Log in, the test pattern's photo, shrunk to the budget: the steps before the save.
async function photoReady(page, origin, agentPort, holder) {
  await page.goto(`${origin}/issue.html?port=${agentPort}`);
  await holderIs(page, holder);
  await logIn(page);
  await chooseDevice(page, "Test Pattern");
  await page.click("#capture");
  await outcome(page, "capture");
  await page.click("#shrink");
  await outcome(page, "shrink");
}

// A name the workstation's code page cannot hold is refused in the operator's words before
// anything is saved or printed; under the code page of the holder's region (ACP 1250) the same
// name is saved and printed as written.
export async function checkCodePages({ page, origin, agentPort, uploads, workstation, startAgent, lumbra }) {
  const holder = { key: "E2109", given: "Łukasz", surname: "Wąs", department: "Issuance" };
  await photoReady(page, origin, agentPort, holder);
  await page.click("#save");
  const refused = await outcome(page, "save", "failed");
  assert.equal(refused.text, 'The given name "Łukasz" holds "Ł", which this workstation cannot store or print: its code page ' +
    "is Windows-1252. Nothing was saved or printed. Write it with the letters the workstation has, or ask your " +
    "administrator to set the workstation's code page for your region.");
  assert.match(refused.details, /^The text holds "Ł" \(position \d+\), which the workstation's code page \(Windows-1252\) cannot hold.*\(-2147024809, /);
  assert.ok(!fs.existsSync(path.join(uploads, "photos", `${holder.key}.jpg`)), "nothing was saved");

  const codePage = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
  lumbra("reg", "add", codePage, "/v", "ACP", "/d", "1250", "/f");
  try {
    // The agent takes the code page when it starts.
    const centralEurope = await startAgent();
    await photoReady(page, origin, centralEurope, holder);
    await page.click("#save");
    await outcome(page, "save");
    await page.click("#print");
    await page.waitForSelector("dialog[open] button[value=yes]");
    await page.click("dialog[open] button[value=yes]");
    await outcome(page, "print");
  } finally {
    lumbra("reg", "delete", codePage, "/v", "ACP", "/f");
  }
  const stored = JSON.parse(fs.readFileSync(path.join(uploads, fs.readdirSync(uploads).filter((n) => /^\d+$/.test(n)).sort().at(-1), "request.json"), "utf8"));
  assert.equal(stored.blocks?.[0]?.employee_photo, `${holder.key}.jpg`);
  // The card the print server made: the names as written, not "?ukasz W?s".
  const jobs = path.join(workstation, "run/printserver/jobs");
  const cards = fs.readdirSync(jobs).filter((name) => name.endsWith(".pdf"))
    .map((name) => run("pdftotext", path.join(jobs, name), "-")).filter((text) => text.includes(holder.key));
  assert.equal(cards.length, 1, "one card for the holder");
  for (const name of ["Łukasz", "Wąs"]) assert.ok(cards[0].includes(name), `${name} on the card:\n${cards[0]}`);
}

// The card server gone at the print step: the card is not printed, no job reaches CUPS, and the
// operator gets one plain message in the page, not a box for each retry.
export async function checkSiteDownAtPrint({ page, origin, agentPort, workstation, stopSite }) {
  const holder = { key: "E2110", given: "Ana", surname: "Lindqvist", department: "Issuance" };
  await photoReady(page, origin, agentPort, holder);
  await page.click("#save");
  await outcome(page, "save");
  const jobs = path.join(workstation, "run/printserver/jobs");
  const jobsBefore = fs.existsSync(jobs) ? fs.readdirSync(jobs).length : 0;
  await stopSite();
  await page.evaluate(() => {
    window.boxesShown = 0;
    new MutationObserver((changes) => {
      for (const change of changes) window.boxesShown += [...change.addedNodes].filter((n) => n.tagName === "DIALOG").length;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.click("#print");
  const said = await outcome(page, "print", "failed");
  assert.match(said.text, /^The card of Ana Lindqvist \(E2110\) was not printed: .+\. Print it again once the cause is mended\.$/);
  assert.ok(said.details, "the components' own words are kept under Details");
  assert.equal(await page.evaluate(() => window.boxesShown), 0, "no box for each retry: one message, in the page");
  assert.equal(fs.existsSync(jobs) ? fs.readdirSync(jobs).length : 0, jobsBefore, "no print job");
  // Logging in meanwhile blames the network, not the operator's password, in one message.
  await page.click("#login");
  const login = await outcome(page, "login", "failed");
  assert.equal(login.text, "Not logged in: the card server cannot be reached. Check the network, then try again.");
  assert.equal(await page.evaluate(() => window.boxesShown), 0, "no box while logging in either");
  const kept = await page.$eval("#session-cards", (list) => list.textContent);
  assert.match(kept, /Ana Lindqvist \(E2110\): not printed/, "the session's list tells the card was not printed");
}
