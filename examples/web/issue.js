// The issuance workflow of examples/web/issue.html: log in, choose the capture device, capture
// the photo, fit it to the server's byte budget, save it with the record, preview and print the
// card through the print server. Each step is one button; a step is offered once the steps
// before it are done. The components' own questions and messages come up as the default
// dialogs of lumbra-dialogs.js; the page keeps two of them for itself: the picture the page's
// camera or signature pad took, and the card's preview, are shown in the page.
import { Lumbra, LumbraError } from "/web/lumbra.js";
import { defaultDialogs } from "/web/lumbra-dialogs.js";

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
if (query.has("port")) $("port").value = query.get("port");

// The server the components talk to is the one that served this page.
const server = { host: location.hostname, port: location.port || (location.protocol === "https:" ? "443" : "80") };

// Separators of the print control's batch layout: between name and value pairs, and between the
// record's field group and its photo group.
const PAIR = "\u00A9-\u00AE";
const GROUP = "\u00A9\u00AE-";

const dialogs = defaultDialogs();
let takenPicture = null;  // the data URL the page's camera or pad sent for the last capture
let cardPictures = [];    // the print preview's pictures, front first

const ui = {
  async capture(params, context) {
    takenPicture = await dialogs.capture(params, context);
    return takenPicture;
  },
  picture(params) {
    if (String(params.picture).startsWith("data:image/png;base64,")) cardPictures.push(params);
    showCard("Preview");
    return null;
  },
};

// What the steps have built up, and how far the workflow has come.
const state = { stage: 0, agent: null, save: null, fennic: null, ostrel: null, user: "", photo: "" };
const steps = [
  ["login", 0], ["device", 1], ["capture", 2], ["shrink", 3], ["save", 4], ["print", 5],
];

const HOLDER_FIELDS = ["key", "given", "surname", "department"];

// While a step runs nothing else may start, and the card holder stays as the step read it.
function enableSteps(busy) {
  for (const [id, needs] of steps) $(id).disabled = busy || state.stage < needs;
  for (const id of HOLDER_FIELDS) $(id).disabled = busy;
}

function report(id, text, outcome) {
  const output = $(`${id}-result`);
  output.textContent = text;
  output.dataset.state = outcome;
}

function describe(failure) {
  if (failure instanceof LumbraError) return `${failure.description} (${failure.number}, ${failure.source})`;
  return failure?.message ?? String(failure);
}

// Runs one step: the buttons wait meanwhile; success moves the workflow on to `reaches`.
function step(id, reaches, body) {
  $(id).addEventListener("click", async () => {
    enableSteps(true);
    report(id, "Working…", "busy");
    try {
      report(id, await body(), "done");
      state.stage = Math.max(state.stage, reaches);
    } catch (failure) {
      report(id, describe(failure), "failed");
    } finally {
      enableSteps(false);
    }
  });
}

// Another holder needs another photo: a photo captured for the one before is never saved or
// printed for this one.
for (const id of HOLDER_FIELDS) {
  $(id).addEventListener("input", () => {
    if (state.stage <= 2) return;
    state.stage = 2;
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
    throw new Error("The employee number is 1 to 32 letters, digits, \"-\" or \"_\".");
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

step("login", 1, async () => {
  state.stage = 0;
  state.agent?.close();
  state.agent = await Lumbra.connect({ port: Number($("port").value), ui });
  state.save = await state.agent.create("Quorra.DataSave");
  await setAll(state.save, { ServerURL: server.host, PORT: server.port, AppPath: "/" });
  // Asks for the user name and password in a dialog and checks them with the server.
  state.user = await state.save.GetUserName();
  if (!state.user) throw new Error("Not logged in: the server took no user name and password.");
  const account = { ServerURL: server.host, PORT: server.port, UserID: state.user, UserPassword: await state.save.GetPassword() };
  state.fennic = await state.agent.create("LUMBRA.Fennic.1");
  // The capture is sized for the photo field of the enrolment design.
  await setAll(state.fennic, { ...account, LinkName: "Demo/Enrol", LinkField: "Photo" });
  state.ostrel = await state.agent.create("OSTREL.OstrelCtrl.1");
  await setAll(state.ostrel, { ...account, GETBLOB: "/photo.asp", LinkName: "Staff/BADGE", PrintPreview: true });
  return `Logged in to ${server.host}:${server.port} as ${state.user}.`;
});

step("device", 2, async () => {
  const device = await state.fennic.SetUp();
  if (!device) throw new Error("No capture device was chosen.");
  return `Capturing with "${device}".`;
});

step("capture", 3, async () => {
  const { key } = holder();
  takenPicture = null;
  $("photo-figure").hidden = true;
  await state.fennic.set("FileName", `${key}.jpg`);
  const photo = await state.fennic.DoACapture();
  if (!photo) throw new Error("Nothing was captured.");
  state.photo = photo;
  if (takenPicture) {
    $("photo").src = takenPicture;
    $("photo-figure").hidden = false;
  }
  return `Captured to ${photo}.`;
});

step("shrink", 4, async () => {
  const budget = Number($("budget").value);
  const tamsel = await state.agent.create("Tamsel.DownSize");
  try {
    // Best quality first; 10 levels lower and 10 % smaller on each further pass.
    const code = await tamsel.DownSize(state.photo, budget, 10, 2, 10);
    if (code !== 1) throw new Error(`The photo does not fit ${budget} bytes: ${await tamsel.GetErrorString(code)} (${code}).`);
  } finally {
    await tamsel.release();
  }
  return `The photo fits ${budget} bytes; the capture is kept as ${state.photo}.BAK.`;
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
  if (!String(answer).includes("SUCCESS")) throw new Error(`The record was not saved${answer ? `: ${answer}` : "."}`);
  return `Saved the record of ${key} with its photo.`;
});

step("print", 6, async () => {
  const { key, given, surname, department } = holder();
  const pairs = (map) => Object.entries(map).map(([name, value]) => `${name}=${value}`).join(PAIR);
  const fields = { TITLE: "Korvel Staff Badge", SURNAME: surname, GIVEN: given, EMPNO: key, DEPARTMENT: department };
  // The photo comes from the server: the one just saved with the record.
  const photo = { TABLEID: "EMPLOYEE", COLUMN: "PHOTO", WHERE: `ID=${key}`, LINKFIELDNAME: "Photo" };
  cardPictures = [];
  showCard("");
  await state.ostrel.set("FieldInfoList", pairs(fields) + GROUP + pairs(photo));
  await state.ostrel.DoAPrint();
  if ((await state.ostrel.FieldInfoList) === "N") throw new Error("Not printed: the preview was declined.");
  if (Number(await state.ostrel.PrintStatus) !== 1) throw new Error("The card was not printed; the messages shown say why.");
  showCard("The printed card");
  return `Printed the card of ${given} ${surname} (${key}).`;
});

enableSteps(false);
