// The issuance workflow of examples/web/issue.html: log in, choose the capture device, capture
// the photo, fit it to the server's byte budget, save it with the record, preview and print the
// card through the print server. Each step is one button; a step is offered once the steps
// before it are done.
//
// The page is the office's own code, and it guards the operator where the components would not:
// a capture deletes the earlier file before it starts and the downsizer replaces its backup, so
// the page keeps copies of its own; the components' messages are put in words an operator
// understands, with their own text under "Details"; the print question stands above the card it
// asks about, in view with it; a closed connection is said, and can be reconnected. Dialogs carry
// plain titles, focus moves on to each next step, and no file path is in the operator's words.
import { Lumbra, LumbraError } from "/web/lumbra.js";
import { defaultDialogs, detailsOf } from "/web/lumbra-dialogs.js";

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
if (query.has("port")) $("port").value = query.get("port");

// The server the components talk to is the one that served this page.
const server = { host: location.hostname, port: location.port || (location.protocol === "https:" ? "443" : "80") };

// Separators of the print control's batch layout: between name and value pairs, and between the
// record's field group and its photo group.
const PAIR = "\u00A9-\u00AE";
const GROUP = "\u00A9\u00AE-";

// The downsizer takes its budget as a 32-bit integer; below the field's minimum no photo is usable.
const BUDGET_MIN = Number($("budget").min);
const BUDGET_MAX = 2 ** 31 - 1;

// Where the capture server writes why a capture failed: its own name for the file, and where
// that file is on this workstation.
const CAPTURE_LOG = "c:\\kvras32.log";
const CAPTURE_LOG_HERE = "drive_c/kvras32.log in this workstation's Lumbra folder " +
  "($LUMBRA_ROOT, else ~/.local/share/lumbra)";

// A failure told in the operator's words; `details` keeps the component's own text.
class PlainError extends Error {
  constructor(message, details = "") {
    super(message);
    this.details = details;
  }
}

// What the steps have built up, and how far the workflow has come.
const state = {
  stage: 0, agent: null, save: null, fennic: null, ostrel: null, user: "", device: "", photo: "",
  printing: false, port: 0,
  resume: 0,  // the stage to go on from once logged in again after a lost connection
};
const steps = [
  ["login", 0], ["device", 1], ["capture", 2], ["shrink", 3], ["save", 4], ["print", 5],
];
const HOLDER_FIELDS = ["key", "given", "surname", "department"];

// What the current step heard from the components' dialogs.
// `gathered`: the components' notices a login, save or print collects instead of showing.
const nothingHeard = (step = "") =>
  ({ step, logins: 0, captureAsked: false, captureProblem: "", captureFailure: "", gathered: [] });
let heard = nothingHeard();
// The steps whose outcome tells what the components' notices said (see ui.message).
const GATHERING_STEPS = new Set(["login", "save", "print"]);

// The gathered notices: the first in plain words (or ""), and all in the components' words.
function notices() {
  const chosen = heard.gathered.find((m) => m.plain !== m.said) ?? heard.gathered[0];
  const first = chosen ? chosen.plain.replace(/\.$/, "") : "";
  return { first: first && first[0].toLowerCase() + first.slice(1), words: heard.gathered.map((m) => m.words).join("\n") };
}

const dialogs = defaultDialogs();

// Paths as the components give them mix "\" and "/"; the page shows (and uses) one form: a host
// path with "/", a drive path with "\".
function onePathForm(path) {
  return /^[A-Za-z]:/.test(path) ? path.replaceAll("/", "\\") : path.replaceAll("\\", "/");
}

// Dialog titles in the operator's words; the component's own caption goes under "Details".
const PLAIN_TITLES = [[/ostrel/i, "Print card"], [/fennic|capture/i, "Take photo"], [/quorra/i, "Save record"],
  [/tamsel/i, "Shrink photo"]];
function plainTitle(caption, fallback) {
  return PLAIN_TITLES.find(([component]) => component.test(String(caption ?? "")))?.[1] ?? fallback;
}

// The component's own words, for "Details": its caption, then its text.
function componentWords(params) {
  return [params.caption, params.text].filter(Boolean).join(": ");
}

// Keeps the print step in view: the whole of it where it fits, else from its top (the question).
function showPrintStep() {
  const view = $("print-step-view");
  view.scrollIntoView({ block: view.getBoundingClientRect().height > innerHeight ? "start" : "center" });
}

// The components' messages in an operator's words, each with the component's text kept.
function plainMessage(text) {
  const status = /^SendRequest failed with dwStatusCode = (\d+)$/.exec(text);
  if (status?.[1] === "401") return "The card server asks you to log in.";
  if (status) return "The card server could not answer the request. Try again; if it keeps failing, tell your administrator.";
  if (/^A connection with the server could not be established/.test(text)) {
    return "The card server cannot be reached. Check the network, then try again.";
  }
  const unreachable = /Unable to connect to (.*) server$/.exec(text);
  if (unreachable) return `The card server ${unreachable[1]} cannot be reached. Check the network, then try again.`;
  if (/^Capture Cancled\/ Failed\.$/.test(text)) return "The photo was not taken.";
  if (/^Error: No workstation software was found/.test(text)) return "The capture software is not installed on this workstation.";
  if (/^The environment variable TEMP is not set/.test(text)) {
    return "The workstation's capture folder (TEMP) is missing or cannot be used. Tell your administrator.";
  }
  return null;
}

const ui = {
  message(params, context) {
    // The print question stands below the card it asks about, in the component's own words.
    if (state.printing && params.buttons === "yesno") {
      report("print", "Check the card below, then answer the question.", "busy");
      const answer = dialogs.message({ ...params, caption: "Print card", details: componentWords(params) }, context,
        { within: $("print-question") });
      // A window resized or zoomed while the question waits keeps it in view.
      window.addEventListener("resize", showPrintStep);
      showPrintStep();
      return answer.finally(() => window.removeEventListener("resize", showPrintStep));
    }
    // While a card prints, or the page logs in or saves, the components' notices (one per retry,
    // fetch and status poll) are gathered instead of shown: the step ends with one plain message,
    // their words under Details. The server's request to log in is still shown: a dialog follows.
    const asksToLogIn = params.text === "SendRequest failed with dwStatusCode = 401";
    if (GATHERING_STEPS.has(heard.step) && (params.buttons ?? "ok") === "ok" && !asksToLogIn) {
      const [said] = String(params.text ?? "").split("\n\nDetails: ");
      heard.gathered.push({ said, plain: plainMessage(said) ?? said, words: componentWords(params) });
      return "ok";
    }
    // The capture step tells of a failed capture itself, with the reason from the capture log.
    if (/^Capture Server Error: Capture Data Failed\./.test(params.text)) {
      heard.captureFailure = params.text;
      return "ok";
    }
    // A refused login is told by the login dialog that follows.
    if (params.text === "SendRequest failed with dwStatusCode = 401" && heard.logins > 0) return "ok";
    const plain = plainMessage(String(params.text ?? ""));
    const title = plainTitle(params.caption, "Card workstation");
    if (plain) return dialogs.message({ ...params, caption: title, text: plain, details: componentWords(params) }, context);
    // The card printer puts the print server's own words after "Details:".
    const [said, details] = String(params.text ?? "").split("\n\nDetails: ");
    return dialogs.message({ ...params, caption: title, text: said,
                             details: details ? `${params.caption ? `${params.caption}: ` : ""}${details}` : componentWords(params) },
                           context);
  },
  // While a card prints, the print server's reason ("CardPrinter-1 is out of cards: ...") is told
  // in the print step's live region instead of a window of its own.
  progress(params, context) {
    if (!state.printing) return dialogs.progress(params, context);
    const status = String(params.status ?? "");
    if (!params.closed && status) report("print", status.startsWith("Printing") ? status : `Printing… ${status}`, "busy");
    return null;
  },
  login(params, context) {
    const first = heard.logins++ === 0;
    const text = first ? "Enter your user name and password for the card server."
      : "User name or password not accepted. Enter them again.";
    return dialogs.login({ ...params, text, details: params.text }, context);
  },
  choice(params, context) {
    // Only a device the workstation lists can capture.
    return dialogs.choice({ ...params, caption: "Choose the capture device", listOnly: true }, context);
  },
  async capture(params, context) {
    heard.captureAsked = true;
    const caption = params.kind === "signature" ? "Take signature" : "Take photo";
    return dialogs.capture({ ...params, caption }, { ...context, onProblem: (problem) => { heard.captureProblem = problem; } });
  },
  picture(params) {
    if (String(params.picture).startsWith("data:image/png;base64,")) cardPictures.push(params);
    showCard("Preview");
    showPrintStep();
    return null;
  },
};

let cardPictures = [];  // the print preview's pictures, front first

// While a step runs nothing else may start, and the card holder stays as the step read it;
// without a connection only logging in is offered.
function enableSteps(busy) {
  const connected = state.agent?.connected ?? false;
  for (const [id, needs] of steps) $(id).disabled = busy || state.stage < needs || (id !== "login" && !connected);
  for (const id of HOLDER_FIELDS) $(id).disabled = busy;
  $("reconnect").disabled = busy;
}

// Shows a step's outcome: the text, and the component's own words folded under "Details".
function report(id, text, outcome, details = "") {
  const output = $(`${id}-result`);
  output.replaceChildren(Object.assign(document.createElement("span"), { className: "said", textContent: text }));
  if (details) output.append(detailsOf(document, details));
  output.dataset.state = outcome;
}

// A LumbraError's own text and numbers, for "Details".
function technical(failure) {
  return `${failure.description} (${failure.number}, ${failure.source})`;
}

const COMPONENTS = [
  [/^Quorra/i, "The record saver"], [/^LUMBRA\.Fennic/i, "The photo capture"], [/^Tamsel/i, "The photo shrinker"],
  [/^OSTREL/i, "The card printer"],
];

const E_INVALIDARG = -2147024809;
const E_ACCESSDENIED = -2147024891;
const FIELD_NAMES = { key: "employee number", given: "given name", surname: "surname", department: "department" };

// Text the workstation's code page cannot hold is refused where it enters the components, so
// that no card is printed with "?" in its place: the page names the field and the letter.
function codePageRefusal(failure) {
  const refused = /The text holds (.+?) \(position \d+\), which the workstation's code page \((.+?)\) cannot hold/
    .exec(failure.description ?? "");
  if (failure.number !== E_INVALIDARG || !refused) return null;
  const [, what, codePage] = refused;
  const letter = what.startsWith('"') ? what.slice(1, -1) : "";
  const field = letter ? HOLDER_FIELDS.find((id) => $(id).value.includes(letter)) : undefined;
  const holds = field ? `The ${FIELD_NAMES[field]} "${$(field).value}" holds` : "The text holds";
  return new PlainError(`${holds} ${what}, which this workstation cannot store or print: its code page is ${codePage}. ` +
    "Nothing was saved or printed. Write it with the letters the workstation has, or ask your administrator " +
    "to set the workstation's code page for your region.", technical(failure));
}

// Any failure of a step in the operator's words.
function plainFailure(failure) {
  if (failure instanceof PlainError) return failure;
  if (!(failure instanceof LumbraError)) return new PlainError(failure?.message ?? String(failure));
  const refused = codePageRefusal(failure);
  if (refused) return refused;
  if (failure.number === E_ACCESSDENIED && /not safe for scripting/.test(failure.description ?? "")) {
    return new PlainError("This workstation lets this site use only some of its components. Ask your administrator " +
      "to give this site the unsafe grant (saving records and printing need it); the details name the command.",
      technical(failure));
  }
  switch (failure.reason) {
    case "closed":
      return new PlainError("The connection to this workstation's Lumbra agent is closed: reconnect, then try again.",
        technical(failure));
    case "timeout":
      return new PlainError("The workstation did not answer in time. Try again.", technical(failure));
    case "not-running":
      return new PlainError("The Lumbra agent is not running on this workstation. Start it (or ask your administrator), " +
        "or check the agent port above.", technical(failure));
    case "refused":
      return new PlainError("This workstation's Lumbra agent does not let this site in yet. Ask your administrator to " +
        "allow this site with the unsafe grant (saving records needs it); the details name the command.", technical(failure));
    default: {
      const who = COMPONENTS.find(([source]) => source.test(failure.source ?? ""))?.[1] ?? "The workstation";
      return new PlainError(`${who} could not do that: ${failure.description.replace(/\s*\(-?\d+\)\s*$/, "")}`,
        technical(failure));
    }
  }
}

// Where focus goes after a step: on success the next step's first control, after the print
// the next card holder's number; after a failure the step's own button, to try again.
const NEXT_CONTROL = { login: "device", device: "capture", capture: "shrink", shrink: "save", save: "print", print: "key" };
function moveFocus(id, succeeded) {
  // Only where the step left it: on the page's body, or on the step's own (disabled) button.
  const at = document.activeElement;
  if (at && at !== document.body && at !== $(id) && at !== $("reconnect")) return;
  const control = succeeded ? $(NEXT_CONTROL[id]) : $(id);
  if (control && !control.disabled) control.focus();
  else (control ?? $(id)).closest("li")?.querySelector("h2")?.focus();
}

// Runs one step: the buttons wait meanwhile; success moves the workflow on to `reaches`.
async function runStep(id, reaches, body) {
  enableSteps(true);
  report(id, "Working…", "busy");
  heard = nothingHeard(id);
  let succeeded = false;
  try {
    const done = await body();
    report(id, done.text ?? done, "done", done.details ?? "");
    state.stage = Math.max(state.stage, reaches);
    succeeded = true;
  } catch (failure) {
    const plain = plainFailure(failure);
    report(id, plain.message, plain.warning ? "warning" : "failed", plain.details);
  } finally {
    enableSteps(false);
  }
  moveFocus(id, succeeded);
}

function step(id, reaches, body) {
  $(id).addEventListener("click", () => runStep(id, reaches, body));
}

// Another holder needs another photo: a photo captured for the one before is never saved or
// printed for this one.
for (const id of HOLDER_FIELDS) {
  $(id).addEventListener("input", () => {
    if (state.stage <= 2) return;
    state.stage = 2;
    state.photo = "";
    for (const later of ["capture", "shrink", "save", "print"]) report(later, "", "");
    report("capture", "The card holder changed: capture the photo again.", "");
    $("photo-figure").hidden = true;
    $("card-figure").hidden = true;
    enableSteps(false);
  });
}

// The card holder as the form has it. The fields are locked while a step runs, and a locked field
// is not validated by the browser: the number is checked here.
function holder() {
  const key = $("key");
  if (!/^[A-Za-z0-9_-]{1,32}$/.test(key.value)) {
    throw new PlainError("The employee number is 1 to 32 letters, digits, \"-\" or \"_\".");
  }
  // "&" and "=" would split the record's form text.
  const plain = (id) => $(id).value.replace(/[&=]/g, " ").trim();
  return { key: key.value, given: plain("given"), surname: plain("surname"), department: plain("department") };
}

async function setAll(object, properties) {
  for (const [name, value] of Object.entries(properties)) await object.set(name, value);
}

function showCard(caption) {
  const figure = $("card-figure");
  figure.querySelectorAll("img").forEach((img) => img.remove());
  for (const picture of cardPictures) {
    const img = document.createElement("img");
    img.src = picture.picture;
    img.alt = picture.caption || "the card";
    figure.insertBefore(img, $("card-caption"));
  }
  $("card-caption").textContent = caption;
  figure.hidden = cardPictures.length === 0;
}

// The photo file as it is on disk, read back through the data-save component: shown in the page,
// with its size in bytes and its pixels.
async function readBack(path) {
  const url = await state.save.ReadPicture(path);
  const image = new Image();
  image.src = url;
  await image.decode();
  const base64 = url.slice(url.indexOf(",") + 1);
  const bytes = base64.length / 4 * 3 - (base64.endsWith("==") ? 2 : base64.endsWith("=") ? 1 : 0);
  return { url, bytes, width: image.naturalWidth, height: image.naturalHeight };
}

function showPhoto(picture, caption) {
  $("photo").src = picture.url;
  $("photo-caption").textContent = caption;
  $("photo-figure").hidden = false;
}

const count = (n) => n.toLocaleString("en");
const measured = (p) => `${count(p.bytes)} bytes, ${p.width} × ${p.height} pixels`;

// Copies with the capture control (it is the one component every origin may use), and tells when
// a copy the page relies on fails.
async function copy(from, to, what) {
  if (!(await state.fennic.CopyFile(from, to, false))) {
    throw new PlainError(`The ${what} could not be copied: check the capture folder's space and rights.`,
      `CopyFile("${from}", "${to}") returned false`);
  }
}

// The agent closed the connection, or it was lost: the page says so and offers to reconnect.
function connectionLost(failure) {
  const idle = failure.closeReason === "idle";
  $("connection-text").textContent = idle
    ? "The connection to this workstation was closed after a time without use. Reconnect to go on; you will be asked to log in again."
    : "The connection to this workstation was lost. Reconnect to go on; you will be asked to log in again.";
  $("connection").hidden = false;
  state.resume = Math.max(state.resume, state.stage);
  report("login", "Not connected.", "failed", technical(failure));
  enableSteps(false);
}

async function logIn() {
  // After a lost connection the workflow goes on where it was, once logged in again (however
  // many tries that takes).
  const resume = state.resume;
  state.stage = 0;
  if (state.agent && !state.agent.connected && Number($("port").value) === state.port) {
    await state.agent.reconnect();
  } else {
    state.agent?.close();
    // The record saver is not safe for scripting: a refusal names the unsafe grant this page needs.
    state.agent = await Lumbra.connect({ port: Number($("port").value), ui, unsafe: true });
    state.agent.onclose = connectionLost;
    state.port = Number($("port").value);
  }
  $("connection").hidden = true;
  state.save = await state.agent.create("Quorra.DataSave");
  await setAll(state.save, { ServerURL: server.host, PORT: server.port, AppPath: "/" });
  // Asks for the user name and password in a dialog and checks them with the server.
  state.user = await state.save.GetUserName();
  if (!state.user) {
    // Told apart: a server that cannot be reached from one that took no user name.
    const { first, words } = notices();
    throw new PlainError(`Not logged in: ${first || "the card server took no user name and password"}.`, words);
  }
  const account = { ServerURL: server.host, PORT: server.port, UserID: state.user, UserPassword: await state.save.GetPassword() };
  state.fennic = await state.agent.create("LUMBRA.Fennic.1");
  // The capture is sized for the photo field of the enrolment design.
  await setAll(state.fennic, { ...account, LinkName: "Demo/Enrol", LinkField: "Photo" });
  if (resume >= 2 && state.device) await state.fennic.set("Device", state.device);
  state.ostrel = await state.agent.create("OSTREL.OstrelCtrl.1");
  await setAll(state.ostrel, { ...account, GETBLOB: "/photo.asp", LinkName: "Staff/BADGE", PrintPreview: true });
  state.stage = Math.max(1, resume);
  state.resume = 0;
  return `Logged in to ${server.host}:${server.port} as ${state.user}.`;
}

step("login", 1, logIn);
$("reconnect").addEventListener("click", () => runStep("login", 1, logIn));

step("device", 2, async () => {
  const device = await state.fennic.SetUp();
  if (!device) throw new PlainError("No capture device was chosen.");
  state.device = device;
  return `Capturing with "${device}".`;
});

// Why a capture gave no photo, in words; the capture log's last line goes under Details.
async function captureFailed(kept) {
  const keptText = kept ? " The earlier photo is kept." : "";
  let logLine = "";
  try {
    logLine = (await state.save.ReadTextFile(CAPTURE_LOG)).trimEnd().split("\n").at(-1) ?? "";
  } catch {
    // No log: the capture failed before the capture server was reached.
  }
  // The log is named only when there is one to open.
  const details = [heard.captureFailure || "DoACapture returned no path",
    logLine ? `The capture log is ${CAPTURE_LOG}, the file ${CAPTURE_LOG_HERE}.` :
      "No capture log was written: the capture server was not reached.",
    logLine && `Its last line: ${logLine}`]
    .filter(Boolean).join("\n");
  if (heard.captureProblem) return new PlainError(`The photo was not taken. ${heard.captureProblem}${keptText}`, details);
  if (heard.captureAsked) {
    const cancelled = new PlainError(`The capture was cancelled: no photo was taken.${keptText}`, details);
    cancelled.warning = true;
    return cancelled;
  }
  const where = logLine ? "the details give the capture log's reason" : "the details give the reason";
  return new PlainError(`The capture device did not deliver a photo; ${where}.${keptText}`, details);
}

step("capture", 3, async () => {
  const { key } = holder();
  const name = `${key}.jpg`;
  // The capture control deletes the earlier file before it captures: the photo shown stays
  // safe in a copy until a new one has arrived.
  const earlier = state.photo && state.photo.split(/[\\/]/).at(-1) === name ? state.photo : "";
  if (earlier) await copy(earlier, `${earlier}.previous`, "earlier photo");
  await state.fennic.set("FileName", name);
  const photo = onePathForm(await state.fennic.DoACapture());
  if (!photo) {
    if (earlier) {
      await copy(`${earlier}.previous`, earlier, "earlier photo");
      await state.save.RemoveFile(`${earlier}.previous`);
    }
    throw await captureFailed(Boolean(earlier));
  }
  if (earlier) await state.save.RemoveFile(`${earlier}.previous`);
  // The original stays as .BAK: every shrink starts from it.
  await copy(photo, `${photo}.BAK`, "captured photo");
  state.photo = photo;
  // A new photo: whatever was shrunk, saved or printed before was the earlier one.
  state.stage = 3;
  for (const later of ["shrink", "save", "print"]) report(later, "", "");
  $("card-figure").hidden = true;
  const picture = await readBack(photo);
  showPhoto(picture, "As captured");
  return { text: `Captured ${measured(picture)}; the original is kept for every shrink.`,
           details: `The photo is ${photo}; the original is kept as ${photo}.BAK.` };
});

// The budget as the downsizer can take it, or a clear refusal before any call.
function budget() {
  const text = $("budget").value.trim();
  const n = /^\d{1,10}$/.test(text) ? Number(text) : NaN;
  if (!(n >= BUDGET_MIN && n <= BUDGET_MAX)) {
    throw new PlainError(`The size limit must be a whole number of bytes from ${count(BUDGET_MIN)} to ${count(BUDGET_MAX)}. ` +
      "Nothing was changed.", `"${$("budget").value}" is not a budget the photo shrinker takes`);
  }
  return n;
}

// The shrinker's codes in words.
function shrinkFailure(code) {
  if (code === -9999) return "The photo cannot be made that small. Allow more bytes.";
  if (code === -10) return "The captured photo is missing. Capture it again.";
  if (code === -9 || code === -12) return "The captured file is not a picture the photo shrinker can read. Capture it again.";
  if (code === -14) return "The photo file cannot be opened or written. Close any program that holds it, then try again.";
  return "The photo could not be shrunk.";
}

step("shrink", 4, async () => {
  const limit = budget();
  const original = `${state.photo}.BAK`;
  // The shrinker replaces its backup: each try starts again from the original, never from a
  // photo an earlier try shrank.
  await copy(original, state.photo, "original capture");
  const tamsel = await state.agent.create("Tamsel.DownSize");
  try {
    await tamsel.ShowErrors(0);
    // Best quality first; 10 levels lower and 10 % smaller on each further pass.
    const code = await tamsel.DownSize(state.photo, limit, 10, 2, 10);
    if (code !== 1) {
      const why = await tamsel.GetErrorString(code);
      state.stage = 3;
      await copy(original, state.photo, "original capture");
      throw new PlainError(`${shrinkFailure(code)} The original capture is back in place.`, `DownSize: ${why} (${code})`);
    }
  } finally {
    await tamsel.release();
  }
  const picture = await readBack(state.photo);
  if (picture.bytes > limit) {
    state.stage = 3;
    throw new PlainError(`The shrunk photo has ${count(picture.bytes)} bytes, more than the ${count(limit)} allowed.`,
      "DownSize returned 1");
  }
  showPhoto(picture, `Shrunk to fit ${count(limit)} bytes`);
  return `The photo on disk has ${measured(picture)} (at most ${count(limit)} bytes allowed).`;
});

step("save", 5, async () => {
  const { key, given, surname, department } = holder();
  await setAll(state.save, {
    DLLVERSION: "/lumbra/SendData.asp",
    FieldInfoList: `ID=${key}&NAME=${given} ${surname}&DEPT=${department}`,
  });
  await state.save.SelectBlob("PHOTO", "EMPLOYEE", "front view", "", state.photo, `ID=${key}`);
  const answer = await state.save.SendData();
  await state.save.CleanUpNoDelete();
  if (!String(answer).includes("SUCCESS")) {
    const { first, words } = notices();
    throw new PlainError(`The card server did not save the record${first ? `: ${first}` : ""}.`,
      [answer ? `SendData answered: ${answer}` : "SendData answered nothing", words].filter(Boolean).join("\n"));
  }
  return { text: `The card server saved the record of ${key} with its photo.`, details: `SendData answered: ${answer}` };
});

// A reload or a closed tab would not stop a print under way, and the page after it would not
// know: the page asks first, and a reloaded page tells of it.
const PRINTING_MARK = "lumbra-issue-printing";
function guardUnload(event) {
  event.preventDefault();
  event.returnValue = "";
}

step("print", 6, async () => {
  const { key, given, surname, department } = holder();
  const pairs = (map) => Object.entries(map).map(([name, value]) => `${name}=${value}`).join(PAIR);
  const fields = { TITLE: "Korvel Staff Badge", SURNAME: surname, GIVEN: given, EMPNO: key, DEPARTMENT: department };
  // The photo comes from the server: the one just saved with the record.
  const photo = { TABLEID: "EMPLOYEE", COLUMN: "PHOTO", WHERE: `ID=${key}`, LINKFIELDNAME: "Photo" };
  cardPictures = [];
  showCard("");
  state.printing = true;
  window.addEventListener("beforeunload", guardUnload);
  sessionStorage.setItem(PRINTING_MARK, `${given} ${surname} (${key})`);
  try {
    await state.ostrel.set("FieldInfoList", pairs(fields) + GROUP + pairs(photo));
    await state.ostrel.DoAPrint();
  } finally {
    state.printing = false;
    window.removeEventListener("beforeunload", guardUnload);
    sessionStorage.removeItem(PRINTING_MARK);
  }
  const who = `${given} ${surname} (${key})`;
  const { first: firstNotice, words: heardWords } = notices();
  const withNotices = (details) => [details, heardWords].filter(Boolean).join("\n");
  if ((await state.ostrel.FieldInfoList) === "N") {
    keepCard(who, "not printed", "answered No at the preview");
    throw new PlainError("Not printed: you answered No at the preview.");
  }
  const card = printedCard(await state.ostrel.PrintOutcome);
  if (!card && Number(await state.ostrel.PrintStatus) !== 1) {
    keepCard(who, "not printed", firstNotice);
    throw new PlainError(`The card of ${who} was not printed${firstNotice ? `: ${firstNotice}` : ""}. ` +
      "Print it again once the cause is mended.", withNotices(""));
  }
  if (!card) {
    // Not through the print server: the production application gives no outcome.
    keepCard(who, "sent to the production application");
    return { text: `The card of ${who} was sent to the production application.`, details: heardWords };
  }
  keepCard(who, card.outcome, card.reason);
  if (card.outcome === "may still print") {
    throw Object.assign(new PlainError(`The card of ${who} may still print: ${card.reason}. Do not print it again ` +
      "before you have checked the printer.", withNotices(card.details)), { warning: true });
  }
  if (card.outcome === "submitted") return `The card of ${who} was sent to the print server; its printing was not awaited.`;
  if (card.outcome !== "printed" || Number(await state.ostrel.PrintStatus) !== 1) {
    const why = card.reason || firstNotice || "the print server did not print it";
    throw new PlainError(`The card of ${who} was not printed: ${why}. Print it again once the cause is mended.`,
      withNotices(card.details));
  }
  showCard("The printed card");
  return { text: `The print server reports the card of ${who} printed.`, details: heardWords };
});

// The card's outcome from PrintOutcome; null when it names no card.
function printedCard(text) {
  try {
    return JSON.parse(text)?.cards?.[0] ?? null;
  } catch {
    return null;
  }
}

// The cards of this session with what became of each, kept in the browser so that a reload
// shows them again; the newest CARDS_KEPT only.
const CARDS_KEY = "lumbra-issue-cards";
const CARDS_KEPT = 50;

function sessionCards() {
  try {
    const cards = JSON.parse(localStorage.getItem(CARDS_KEY) ?? "[]");
    return Array.isArray(cards) ? cards : [];
  } catch {
    return [];
  }
}

function keepCard(who, outcome, reason = "") {
  const cards = [...sessionCards(), { when: new Date().toISOString(), who, outcome, reason }].slice(-CARDS_KEPT);
  localStorage.setItem(CARDS_KEY, JSON.stringify(cards));
  showSessionCards();
}

function showSessionCards() {
  let list = $("session-cards");
  if (!list) {
    const title = Object.assign(document.createElement("h3"), { id: "session-cards-title", textContent: "Cards of this session" });
    list = Object.assign(document.createElement("ul"), { id: "session-cards" });
    list.setAttribute("aria-labelledby", title.id);
    $("step-print").append(title, list);
  }
  const cards = sessionCards();
  list.replaceChildren(...cards.map(({ when, who, outcome, reason }) => Object.assign(document.createElement("li"), {
    textContent: `${new Date(when).toLocaleTimeString()} ${who}: ${outcome}${reason ? ` (${reason})` : ""}`,
  })));
  list.hidden = cards.length === 0;
  $("session-cards-title").hidden = cards.length === 0;
}

const interrupted = sessionStorage.getItem(PRINTING_MARK);
if (interrupted) {
  sessionStorage.removeItem(PRINTING_MARK);
  report("print", `The card of ${interrupted} was being printed when this page was left. It may have been printed: ` +
    "check the printer before you print it again.", "warning");
  keepCard(interrupted, "may still print", "the page was left while it printed");
}
showSessionCards();

enableSteps(false);
