// The default answers to the agent's dialogs: one accessible HTML <dialog> per question.
// Every text the agent sends is set as text, never parsed as HTML.

const BUTTON_SETS = {
  ok: [["ok", "OK"]],
  okcancel: [["ok", "OK"], ["cancel", "Cancel"]],
  yesno: [["yes", "Yes"], ["no", "No"]],
};

const ICON_GLYPHS = { information: "ℹ", warning: "⚠", error: "⛔", question: "?" };

let dialogCount = 0;

function element(doc, tag, properties = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(properties)) {
    if (name === "text") node.textContent = value;
    else if (name in node && !name.includes("-")) node[name] = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

// A <dialog> with a heading (its accessible name) and a body text (its description). `details`,
// when given, goes below the text, folded under "Details": a page that puts a component's message
// in its own words keeps the component's text there.
function frame(doc, kind, caption, body, details = undefined) {
  const id = `lumbra-dialog-${++dialogCount}`;
  const dialog = element(doc, "dialog", { className: `lumbra-dialog lumbra-${kind}`, "aria-labelledby": `${id}-caption` });
  dialog.append(element(doc, "h2", { id: `${id}-caption`, text: text(caption) || "Lumbra" }));
  if (body !== undefined) {
    dialog.setAttribute("aria-describedby", `${id}-text`);
    dialog.append(element(doc, "p", { id: `${id}-text`, className: "lumbra-text", text: text(body) }));
  }
  if (text(details)) dialog.append(detailsOf(doc, details));
  doc.body.append(dialog);
  return dialog;
}

// A folded "Details" part holding `details` as text.
export function detailsOf(doc, details) {
  return element(doc, "details", { className: "lumbra-details" },
    [element(doc, "summary", { text: "Details" }), element(doc, "p", { text: text(details) })]);
}

function buttonRow(doc, buttons) {
  return element(doc, "div", { className: "lumbra-buttons" },
    buttons.map(([value, label, extra = {}]) => element(doc, "button", { value, text: label, type: "button", ...extra })));
}

// Shows `dialog` until a button settles it: modally, or in the page's flow inside `within` when
// given. `answer(value)` maps the pressed button's value to the reply (undefined keeps the dialog
// open); Escape gives `escape` (or is ignored when that is undefined); the agent withdrawing the
// question closes it.
function ask(dialog, { signal }, answer, escape, within = undefined) {
  // Focus goes back to what had it when the dialog opened, where that can still take it; a
  // keyboard or screen-reader user then goes on from there, not from the top of the page.
  const opener = dialog.ownerDocument.activeElement;
  return new Promise((resolve) => {
    const finish = (value) => {
      const hadFocus = dialog.contains(dialog.ownerDocument.activeElement);
      dialog.close();
      dialog.remove();
      if (hadFocus && opener?.isConnected && !opener.disabled && opener !== dialog.ownerDocument.body) opener.focus();
      resolve(value);
    };
    const settle = (value) => {
      const reply = answer(value);
      if (reply !== undefined) finish(reply);
    };
    dialog.addEventListener("click", (event) => {
      const button = event.target.closest("button");
      if (button && dialog.contains(button)) settle(button.value);
    });
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      if (escape !== undefined) finish(escape);
    });
    dialog.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target.tagName === "INPUT") {
        event.preventDefault();
        settle("ok");
      }
    });
    signal?.addEventListener("abort", () => finish(escape ?? null), { once: true });
    if (within) {
      dialog.classList.add("lumbra-inline");
      within.append(dialog);
      dialog.show();
    } else {
      dialog.showModal();
    }
    (dialog.querySelector("input, select") ?? dialog.querySelector("button"))?.focus();
  });
}

// Pictures the page takes are sent at most this many pixels a side: a camera gives no more
// detail, and the answer stays well inside the agent's message limit.
const CAPTURE_LARGEST_SIDE = 1200;
const CAPTURE_MESSAGE_LIMIT = 900_000;  // characters of the data URL

// The size to send for a capture asked at width x height: that shape, at most `largest` a side.
function captureSize(params, largest) {
  const width = params.width > 0 ? params.width : 4;
  const height = params.height > 0 ? params.height : 3;
  const scale = Math.min(1, largest / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A JPEG data URL of the canvas, of lower quality until it fits the message limit.
function jpegOf(canvas) {
  let url;
  for (const quality of [0.92, 0.85, 0.75, 0.6, 0.45]) {
    url = canvas.toDataURL("image/jpeg", quality);
    if (url.length <= CAPTURE_MESSAGE_LIMIT) break;
  }
  return url;
}

// Why the camera cannot be used, in the operator's words: most often the browser's permission.
function cameraProblem(failure) {
  switch (failure?.name) {
    case "NotAllowedError":
    case "SecurityError":
      return "The browser does not allow this page to use the camera. Allow the camera for this site in the " +
        "browser's site permissions (the camera symbol in the address bar), then capture again.";
    case "NotFoundError":
    case "OverconstrainedError":
      return "No camera was found on this workstation. Connect one, then capture again.";
    case "NotReadableError":
      return "The camera is in use by another program, or it does not answer. Close that program, then capture again.";
    default:
      return `The camera cannot be used: ${failure?.message ?? failure}`;
  }
}

// A camera whose picture, cut to the asked shape, has far fewer pixels than the card's photo box
// gives a blurred photo on the card: the operator is told before taking it ("" when it is fine).
function smallCameraWarning(video, params) {
  if (!(params.width > 0 && params.height > 0 && video.videoWidth > 0 && video.videoHeight > 0)) return "";
  const scale = Math.min(video.videoWidth / params.width, video.videoHeight / params.height);
  if (scale >= 0.5) return "";
  const width = Math.floor(params.width * scale);
  const height = Math.floor(params.height * scale);
  return `This camera gives a photo of only ${width} × ${height} pixels; the card's photo box needs ` +
    `${params.width} × ${params.height}, so the photo will look blurred on the card. Use a better camera if you can.`;
}

// The camera's picture: a live view, then the frame taken, cut to the asked shape around its
// centre. The camera is switched off when the dialog ends, however it ends.
function cameraCapture(doc, params, context) {
  const dialog = frame(doc, "capture", params.caption || "Camera",
    "Look into the camera, with the face inside the oval, then take the picture.");
  const video = element(doc, "video", { autoplay: true, muted: true, playsInline: true, "aria-label": "camera view" });
  // The framing guide: the asked shape, with an oval where the face belongs.
  const size = captureSize(params, CAPTURE_LARGEST_SIDE);
  const guide = element(doc, "div", { className: "lumbra-guide", "aria-hidden": "true" }, [element(doc, "div")]);
  const viewfinder = element(doc, "div", { className: "lumbra-viewfinder" }, [video, guide]);
  const warning = element(doc, "p", { className: "lumbra-warning", role: "alert" });
  const buttons = buttonRow(doc, [["take", "Take picture", { disabled: true }], ["cancel", "Cancel"]]);
  dialog.append(viewfinder, warning, buttons);
  const placeGuide = () => {
    const shown = video.getBoundingClientRect();
    const ratio = size.width / size.height;
    const height = Math.min(shown.height, shown.width / ratio);
    Object.assign(guide.style, { width: `${height * ratio}px`, height: `${height}px` });
  };
  const take = buttons.querySelector('button[value="take"]');
  let stream = null;
  let ended = false;
  const stop = () => stream?.getTracks().forEach((track) => track.stop());
  const mediaDevices = globalThis.navigator?.mediaDevices;
  (mediaDevices ? mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 960 } }, audio: false })
    : Promise.reject(new Error("this browser offers no camera to pages (a page needs https or localhost)")))
    .then((camera) => {
      stream = camera;
      if (ended) return stop();
      video.srcObject = camera;
      video.addEventListener("loadeddata", () => {
        take.disabled = false;
        take.focus();
        placeGuide();
        warning.textContent = smallCameraWarning(video, params);
      }, { once: true });
    })
    .catch((failure) => {
      const problem = cameraProblem(failure);
      // Said as an alert: a screen-reader user hears why nothing can be taken.
      warning.textContent = problem;
      dialog.querySelector(".lumbra-text").textContent = "The camera cannot be used.";
      context.onProblem?.(problem);
    });
  const grab = () => {
    const canvas = element(doc, "canvas", { width: size.width, height: size.height });
    const scale = Math.min(video.videoWidth / size.width, video.videoHeight / size.height);
    const cropWidth = size.width * scale;
    const cropHeight = size.height * scale;
    canvas.getContext("2d").drawImage(video, (video.videoWidth - cropWidth) / 2, (video.videoHeight - cropHeight) / 2,
      cropWidth, cropHeight, 0, 0, size.width, size.height);
    return jpegOf(canvas);
  };
  return ask(dialog, context, (value) => (value === "take" && video.videoWidth > 0 ? grab() : null), null)
    .finally(() => { ended = true; stop(); });
}

// A signature drawn with a mouse, a finger or a stylus on a white canvas of the asked shape.
function signatureCapture(doc, params, context) {
  const dialog = frame(doc, "capture", params.caption || "Signature",
    "Sign in the box, then press OK. Clear starts again; Skip leaves the signature out.");
  const size = captureSize(params, CAPTURE_LARGEST_SIDE);
  const canvas = element(doc, "canvas", { width: size.width, height: size.height, className: "lumbra-signature",
    role: "img", "aria-label": "signature box" });
  const buttons = buttonRow(doc, [["clear", "Clear"], ["ok", "OK", { disabled: true }], ["cancel", "Skip"]]);
  dialog.append(canvas, buttons);
  const ok = buttons.querySelector('button[value="ok"]');
  const pen = canvas.getContext("2d");
  const blank = () => {
    pen.fillStyle = "#fff";
    pen.fillRect(0, 0, canvas.width, canvas.height);
    ok.disabled = true;
  };
  blank();
  pen.lineCap = pen.lineJoin = "round";
  pen.strokeStyle = "#000";
  const width = Math.max(2, canvas.width / 160);
  const at = (event) => {
    const box = canvas.getBoundingClientRect();
    return [(event.clientX - box.left) * (canvas.width / box.width), (event.clientY - box.top) * (canvas.height / box.height)];
  };
  let last = null;
  canvas.addEventListener("pointerdown", (event) => {
    canvas.setPointerCapture(event.pointerId);
    last = at(event);
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!last) return;
    const next = at(event);
    // A stylus presses harder for a thicker line; a mouse reports 0.5.
    pen.lineWidth = width * (event.pointerType === "pen" ? 0.5 + event.pressure : 1);
    pen.beginPath();
    pen.moveTo(...last);
    pen.lineTo(...next);
    pen.stroke();
    last = next;
    ok.disabled = false;
  });
  for (const end of ["pointerup", "pointercancel"]) canvas.addEventListener(end, () => { last = null; });
  // Clear keeps the dialog open: its click does not reach the dialog's buttons handler.
  buttons.querySelector('button[value="clear"]').addEventListener("click", (event) => {
    event.stopPropagation();
    blank();
  });
  return ask(dialog, context, (value) => (value === "ok" ? canvas.toDataURL("image/png") : null), null);
}

function field(doc, label, input) {
  return element(doc, "label", { className: "lumbra-field" }, [element(doc, "span", { text: label }), input]);
}

// The handlers connect() uses unless the page hands in its own. `doc` is the document to show
// them in.
export function defaultDialogs(doc = globalThis.document) {
  const progressWindows = new Map();
  let picture = null;

  return {
    // `params.details` (a page's own addition) is shown folded under "Details". With `placement`
    // `{ within: element }` the box is no modal one but stands in the page inside that element,
    // so that what it asks about stays in view.
    message(params, context, placement = {}) {
      const buttons = BUTTON_SETS[params.buttons] ?? BUTTON_SETS.ok;
      const dialog = frame(doc, "message", params.caption, params.text, params.details);
      dialog.setAttribute("role", params.icon === "warning" || params.icon === "error" ? "alertdialog" : "dialog");
      const glyph = ICON_GLYPHS[params.icon];
      if (glyph) dialog.prepend(element(doc, "span", { className: `lumbra-icon lumbra-icon-${params.icon}`, role: "img", "aria-label": params.icon, text: glyph }));
      dialog.append(buttonRow(doc, buttons));
      // Escape means Cancel where the box has one, OK on a lone OK; a Yes/No box needs a button.
      const escape = params.buttons === "yesno" ? undefined : buttons.at(-1)[0];
      return ask(dialog, context, (value) => value, escape, placement.within);
    },

    login(params, context) {
      const dialog = frame(doc, "login", params.caption, params.text, params.details);
      const user = element(doc, "input", { type: "text", name: "user", autocomplete: "username", value: text(params.user) });
      const password = element(doc, "input", { type: "password", name: "password", autocomplete: "current-password" });
      if (params.user_limit > 0) user.maxLength = params.user_limit;
      if (params.password_limit > 0) password.maxLength = params.password_limit;
      dialog.append(field(doc, "User name", user), field(doc, "Password", password),
        buttonRow(doc, [["ok", "OK"], ["cancel", "Cancel"]]));
      return ask(dialog, context, (value) => (value === "ok" ? { user: user.value, password: password.value } : null), null);
    },

    // `params.listOnly` (a page's own addition) refuses a typed text that is not in the list.
    choice(params, context) {
      const dialog = frame(doc, "choice", params.caption);
      const entries = Array.isArray(params.entries) ? params.entries.map(text) : [];
      const list = element(doc, "select", { size: Math.min(Math.max(entries.length, 2), 8), name: "entries" },
        entries.map((entry) => element(doc, "option", { value: entry, text: entry })));
      const edit = element(doc, "input", { type: "text", name: "choice", value: text(params.text) });
      if (params.limit > 0) edit.maxLength = params.limit;
      list.value = edit.value;
      list.addEventListener("change", () => { edit.value = list.value.slice(0, edit.maxLength > 0 ? edit.maxLength : undefined); });
      list.addEventListener("dblclick", () => dialog.querySelector('button[value="ok"]').click());
      const refusal = element(doc, "p", { className: "lumbra-refusal", role: "alert" });
      dialog.append(field(doc, "Devices", list), field(doc, "Device", edit), refusal,
        buttonRow(doc, [["ok", "OK"], ["cancel", "Cancel"]]));
      return ask(dialog, context, (value) => {
        if (value !== "ok") return null;
        if (!params.listOnly || entries.includes(edit.value)) return edit.value;
        refusal.textContent = `"${edit.value}" is not in the list. Choose one of the devices listed.`;
        edit.focus();
        return undefined;
      }, null);
    },

    file(params, context) {
      const dialog = frame(doc, "file", params.caption);
      const filters = Array.isArray(params.filters) ? params.filters : [];
      if (filters.length) {
        dialog.append(element(doc, "p", { className: "lumbra-filters", text: filters.map((f) => `${text(f.name)} (${text(f.pattern)})`).join("; ") }));
      }
      const path = element(doc, "input", { type: "text", name: "path", value: text(params.name), spellcheck: false });
      dialog.append(field(doc, "File on this workstation", path),
        buttonRow(doc, [["ok", params.save ? "Save" : "Open"], ["cancel", "Cancel"]]));
      const withExtension = (name) => {
        const extension = text(params.extension).replace(/^\./, "");
        const last = name.split(/[\\/]/).at(-1);
        return extension && last && !last.includes(".") ? `${name}.${extension}` : name;
      };
      return ask(dialog, context, (value) => (value === "ok" && path.value ? withExtension(path.value) : null), null);
    },

    form(params, context) {
      const dialog = frame(doc, "form", params.caption);
      const inputs = (Array.isArray(params.fields) ? params.fields : []).map((f) => {
        const input = f.check
          ? element(doc, "input", { type: "checkbox", checked: text(f.value) === "1" })
          : element(doc, "input", { type: "text", value: text(f.value) });
        dialog.append(field(doc, text(f.label), input));
        return input;
      });
      dialog.append(buttonRow(doc, [["ok", "OK"], ["cancel", "Cancel"]]));
      return ask(dialog, context,
        (value) => (value === "ok" ? inputs.map((i) => (i.type === "checkbox" ? (i.checked ? "1" : "0") : i.value)) : null), null);
    },

    about(params, context) {
      const dialog = frame(doc, "about", params.caption, params.text);
      dialog.append(buttonRow(doc, [["ok", "OK"]]));
      return ask(dialog, context, () => "ok", "ok");
    },

    // Modeless: the agent does not wait; a newer picture replaces the one shown.
    picture(params) {
      picture?.remove();
      const dialog = frame(doc, "picture", params.caption);
      const source = text(params.picture);
      if (source.startsWith("data:image/png;base64,")) {
        dialog.append(element(doc, "img", { src: source, alt: text(params.caption) || "preview" }));
      }
      dialog.append(buttonRow(doc, [["close", "Close"]]));
      dialog.addEventListener("click", (event) => {
        if (event.target.closest("button")) dialog.remove();
      });
      picture = dialog;
      dialog.show();
      return null;
    },

    // A picture taken in the page: the camera's frame or a signature, as a data URL. When the
    // camera cannot be used, `context.onProblem(text)` (a page's own addition) hears why.
    capture(params, context) {
      return params.kind === "signature" ? signatureCapture(doc, params, context) : cameraCapture(doc, params, context);
    },

    progress(params, context) {
      let shown = progressWindows.get(params.window);
      if (params.closed) {
        shown?.dialog.remove();
        progressWindows.delete(params.window);
        return null;
      }
      if (!shown) {
        const dialog = frame(doc, "progress", params.caption);
        const status = element(doc, "p", { className: "lumbra-status", role: "status" });
        const bar = element(doc, "progress", { max: 100, value: 0 });
        const percent = element(doc, "span", { className: "lumbra-percent" });
        dialog.append(status, bar, percent, buttonRow(doc, [["cancel", "Cancel"]]));
        dialog.querySelector("button").addEventListener("click", () => context.cancelProgress(params.window));
        shown = { dialog, status, bar, percent };
        progressWindows.set(params.window, shown);
        dialog.show();
      }
      if (params.caption !== undefined) shown.dialog.querySelector("h2").textContent = text(params.caption);
      if (params.status !== undefined) shown.status.textContent = text(params.status);
      if (typeof params.percent === "number") shown.bar.value = Math.min(Math.max(params.percent, 0), 100);
      if (params.percent_text !== undefined) shown.percent.textContent = text(params.percent_text);
      return null;
    },

    // The page's own controls may take input again; the default dialogs keep nothing disabled.
    enable() {
      return null;
    },

    // Closing the withdrawn dialog is done by the connection, through the dialog's signal.
    withdraw() {
      return null;
    },
  };
}
