// What the tests read of the dialog the page shows.

// The texts of the open dialog's heading, body and buttons.
export function openDialog(page) {
  return page.$eval("dialog[open]", (dialog) => ({
    caption: dialog.querySelector("h2").textContent,
    text: dialog.querySelector(".lumbra-text")?.textContent ?? null,
    buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent),
    html: dialog.innerHTML,
  }));
}
