// The issuance workflow page (examples/web/issue.html) driven as an operator would: every
// question is answered in the page's dialogs, the photo comes from Chromium's fake camera as
// the "Browser Camera", and what the workflow leaves on disk is checked: the capture, the
// shrunk photo, the upload the site stored and the print job's PDF.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openDialog } from "./page-dialogs.mjs";

export const USER = "operator";
export const PASSWORD = "cards2026";
// A key the sample site has no photo for: the card can only carry the one captured here.
const KEY = "E2107";
const BUDGET = 20000;

// Waits for a step's outcome; a failed step fails the check with the page's text.
async function outcome(page, id) {
  await page.waitForSelector(`#${id}-result[data-state=done], #${id}-result[data-state=failed]`);
  const result = await page.$eval(`#${id}-result`, (o) => ({ state: o.dataset.state, text: o.textContent }));
  assert.equal(result.state, "done", `${id}: ${result.text}`);
  return result.text;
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

async function walkThrough({ page, origin, agentPort, work, uploads, printed, workstation, screenshot }) {
  await page.goto(`${origin}/issue.html?port=${agentPort}`);
  await page.$eval("#key", (input, key) => { input.value = key; }, KEY);

  // 1. Data-save tells of the server's refusal first, then asks for the login, all in the page.
  await page.click("#login");
  await page.waitForSelector("dialog[open].lumbra-message");
  assert.equal((await openDialog(page)).text, "SendRequest failed with dwStatusCode = 401");
  await page.click("dialog[open] button");
  await page.waitForSelector("dialog[open] input[type=password]");
  assert.equal((await openDialog(page)).caption, "Enter your Network Password");
  await page.type("dialog[open] input[name=user]", USER);
  await page.type("dialog[open] input[type=password]", PASSWORD);
  await page.click('dialog[open] button[value="ok"]');
  assert.match(await outcome(page, "login"), new RegExp(`as ${USER}\\.$`));

  // 2. The device list offers the page's own devices, since a page is connected.
  await page.click("#device");
  await page.waitForSelector("dialog[open] select");
  const devices = await page.$$eval("dialog[open] option", (options) => options.map((o) => o.value));
  assert.ok(devices.includes("Browser Camera") && devices.includes("Signature Pad (page)"), devices.join(", "));
  await page.select("dialog[open] select", "Browser Camera");
  await page.click('dialog[open] button[value="ok"]');
  assert.equal(await outcome(page, "device"), 'Capturing with "Browser Camera".');

  // 3. The camera's frame, taken in the page, shown in the page and written at the design's size.
  await page.click("#capture");
  await page.waitForSelector('dialog[open] button[value="take"]:not([disabled])');
  await page.click('dialog[open] button[value="take"]');
  await outcome(page, "capture");
  assert.match(await page.$eval("#photo", (img) => img.src), /^data:image\/jpeg;base64,/);
  const capture = path.join(work, "captures", `${KEY}.jpg`);
  assert.deepEqual(jpegSize(capture), [900, 1200], "3 x 4 inches at 300 pixels an inch");
  const captured = fs.statSync(capture).size;
  assert.ok(captured > BUDGET, `the capture (${captured} bytes) leaves Tamsel something to do`);

  // 4. Shrunk to the budget; the capture is kept beside it.
  await page.click("#shrink");
  await outcome(page, "shrink");
  const shrunk = fs.readFileSync(capture);
  assert.ok(shrunk.length <= BUDGET, `${shrunk.length} bytes`);
  assert.equal(fs.statSync(`${capture}.BAK`).size, captured);

  // 5. Saved: the site stored the upload and filed it as the employee's photo.
  await page.click("#save");
  await outcome(page, "save");
  const stored = fs.readdirSync(uploads)
    .map((name) => path.join(uploads, name, "request.json"))
    .filter((file) => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, "utf8")).blocks?.[0]?.employee_photo === `${KEY}.jpg`);
  assert.equal(stored.length, 1, "one stored upload carries the photo");
  assert.ok(fs.readFileSync(path.join(path.dirname(stored[0]), "block-1.bin")).equals(shrunk), "the upload is the shrunk photo");
  assert.ok(fs.readFileSync(path.join(uploads, "photos", `${KEY}.jpg`)).equals(shrunk), "the filed photo is the shrunk photo");

  // 6. The preview comes into the page, the question in its dialog; Yes prints.
  await page.click("#print");
  await page.waitForSelector("dialog[open] button[value=yes]");
  assert.equal((await openDialog(page)).text, "Press Yes to print, No to return to the browser.");
  assert.equal(await page.$eval("#card-figure", (f) => f.hidden), false, "the preview is shown before the question");
  await page.click("dialog[open] button[value=yes]");
  assert.match(await outcome(page, "print"), new RegExp(`\\(${KEY}\\)\\.$`));
  assert.equal(await page.$eval("#card-caption", (c) => c.textContent), "The printed card");
  assert.match(await page.$eval("#card-figure img", (img) => img.src), /^data:image\/png;base64,/);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  // 7. The print job on disk: the PDF the print server kept and the one CUPS printed.
  const jobs = path.join(workstation, "run/printserver/jobs");
  const pdfs = fs.readdirSync(jobs).filter((name) => name.endsWith(".pdf"));
  assert.equal(pdfs.length, 1, `one job: ${pdfs.join(", ")}`);
  const text = run("pdftotext", path.join(jobs, pdfs[0]), "-");
  for (const expected of ["Brenner", "Tomas", KEY, "Issuance"]) assert.ok(text.includes(expected), `${expected} in:\n${text}`);
  // The photo on the card is the one saved: the card's only picture of its 3:4 shape.
  const images = run("pdfimages", "-list", path.join(jobs, pdfs[0]));
  const shapes = [...images.matchAll(/^\s*1\s+\d+\s+image\s+(\d+)\s+(\d+)/gm)].map(([, w, h]) => Number(w) / Number(h));
  assert.equal(shapes.filter((shape) => Math.abs(shape - 0.75) < 0.01).length, 1, images);
  assert.ok(fs.readdirSync(printed).length >= 1, "CUPS printed the job");

  // Another holder: the photo taken for this one is neither saved nor printed for the next.
  await page.type("#key", "8");
  const offered = await page.$$eval("#capture, #shrink, #save, #print", (buttons) => buttons.map((b) => !b.disabled));
  assert.deepEqual(offered, [true, false, false, false]);
  assert.equal(await page.$eval("#capture-result", (o) => o.textContent), "The card holder changed: capture the photo again.");
  // A number that is no plain key is refused before anything is captured.
  await page.$eval("#key", (input) => { input.value = "../E2107"; input.dispatchEvent(new Event("input")); });
  await page.click("#capture");
  await page.waitForSelector("#capture-result[data-state=failed]");
  assert.equal(await page.$eval("#capture-result", (o) => o.textContent), 'The employee number is 1 to 32 letters, digits, "-" or "_".');
}
