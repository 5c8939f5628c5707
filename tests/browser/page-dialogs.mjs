// What the tests read of the dialog, and of the step outcomes, the page shows.

// The texts of the open dialog's heading, body, folded details and buttons.
export function openDialog(page) {
  return page.$eval("dialog[open]", (dialog) => ({
    caption: dialog.querySelector("h2").textContent,
    text: dialog.querySelector(".lumbra-text")?.textContent ?? null,
    details: dialog.querySelector(".lumbra-details p")?.textContent ?? null,
    buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent),
    modal: dialog.matches(":modal"),
    html: dialog.innerHTML,
  }));
}

// A step's outcome on the workflow page: its state, its words and what it keeps under "Details".
export function stepResult(page, id) {
  return page.$eval(`#${id}-result`, (output) => ({
    state: output.dataset.state,
    text: output.querySelector(".said")?.textContent ?? output.textContent,
    details: output.querySelector("details p")?.textContent ?? null,
  }));
}
