// The page as an office serves it: from its own https site on a public address, with the browser's
// local network access check between it and the agent. In Chromium only, which can be told that
// the loopback site is public:
//   - the site is https://NAME.example.test:PORT (a host-resolver rule, a self-signed certificate)
//     and 127.0.0.1:PORT counts as public (--ip-address-space-overrides);
//   - the managed policy that `lumbra agent browser-policy` prints is placed where Chromium reads
//     it inside a private mount namespace over /etc/chromium, so the machine's /etc stays as it was.
import { spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

export const SITE_HOSTS = { allowed: "cards.example.test", refused: "refused.example.test", blocked: "elsewhere.example.test" };

// A self-signed certificate for the site's names.
export function makeCertificate(work) {
  const cert = path.join(work, "site-cert.pem");
  const key = path.join(work, "site-key.pem");
  const names = Object.values(SITE_HOSTS).map((host) => `DNS:${host}`).join(",");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", `/CN=${SITE_HOSTS.allowed}`,
    "-addext", `subjectAltName=${names}`, "-keyout", key, "-out", cert], { encoding: "utf8", timeout: 30_000 });
  assert.equal(made.status, 0, `openssl could not make the site's certificate: ${made.stderr}`);
  return { cert, key };
}

export const originOf = (which, port) => `https://${SITE_HOSTS[which]}:${port}`;

// The flags that make the site public, and, where a private mount namespace can be made, a
// starter that runs Chromium in one with the policy over /etc/chromium. Resolves with
// { args, executable } or, without a namespace, { args, skipped: why }.
export function publicSiteBrowser({ work, sitePort, policy, chromium }) {
  const args = [
    `--host-resolver-rules=${Object.values(SITE_HOSTS).map((host) => `MAP ${host} 127.0.0.1`).join(", ")}`,
    `--ip-address-space-overrides=127.0.0.1:${sitePort}=public`,
    "--ignore-certificate-errors",
  ];
  if (process.getuid?.() !== 0) return { args, skipped: "placing the browser policy in a private mount namespace needs root" };
  const etc = path.join(work, "etc-chromium");
  if (fs.existsSync("/etc/chromium")) fs.cpSync("/etc/chromium", etc, { recursive: true });
  fs.mkdirSync(path.join(etc, "policies/managed"), { recursive: true });
  fs.writeFileSync(path.join(etc, "policies/managed/lumbra-agent.json"), policy);
  const starter = path.join(work, "chromium-with-policy");
  fs.writeFileSync(starter, "#!/bin/sh\n" +
    `exec unshare -m sh -c 'mount --bind "$0" /etc/chromium && exec "$@"' '${etc}' '${chromium}' "$@"\n`, { mode: 0o755 });
  // The same steps once, to tell a machine where they cannot work before the browser starts.
  const trial = spawnSync("unshare", ["-m", "sh", "-c", 'mount --bind "$0" /etc/chromium && test -s /etc/chromium/policies/managed/lumbra-agent.json', etc],
    { encoding: "utf8", timeout: 30_000 });
  if (trial.status !== 0) return { args, skipped: `no private mount namespace here (unshare -m; mount --bind): ${trial.stderr.trim() || trial.error}` };
  return { args, executable: starter };
}

// What connect() gives on the page now open: "connected", or the error's reason and words.
export function connectFrom(page, port) {
  return page.evaluate(async (port) => {
    const { Lumbra } = await import("/web/lumbra.js");
    try {
      (await Lumbra.connect({ port, connectTimeout: 20000 })).close();
      return { reason: "connected" };
    } catch (e) {
      return { reason: e.reason, description: e.description, number: e.number };
    }
  }, port);
}

export async function checkBlockedByTheBrowser({ page, sitePort, agentPort, screenshots }) {
  const origin = originOf("blocked", sitePort);
  await page.goto(`${origin}/index.html?port=${agentPort}`);
  if (screenshots) {
    // What the operator sees in the example page, for docs/deploying.md.
    await page.type("#photo", "C:\\capture\\photo.jpg");
    await page.click("button[type=submit]");
    await page.waitForSelector("#result[data-state=failed]");
    await page.screenshot({ path: path.join(screenshots, "deploy-blocked.png") });
  }
  const blocked = await connectFrom(page, agentPort);
  assert.equal(blocked.reason, "blocked", JSON.stringify(blocked));
  assert.match(blocked.description, /^This browser blocked the page from reaching the Lumbra agent/);
  assert.ok(blocked.description.includes(`allow ${origin} in the browser's policy`), blocked.description);
  assert.ok(blocked.description.includes("LoopbackNetworkAllowedForUrls"), blocked.description);
}

// With the policy: a site the agent does not allow, and no agent on the port, each their own kind.
export async function checkRefusedAndMissingOnThePublicSite({ page, sitePort, agentPort, unusedPort }) {
  await page.goto(`${originOf("refused", sitePort)}/index.html`);
  const refused = await connectFrom(page, agentPort);
  assert.equal(refused.reason, "refused", JSON.stringify(refused));
  assert.ok(refused.description.includes(`lumbra agent allow ${originOf("refused", sitePort)}`), refused.description);

  await page.goto(`${originOf("allowed", sitePort)}/index.html`);
  const missing = await connectFrom(page, unusedPort);
  assert.equal(missing.reason, "not-running", JSON.stringify(missing));
  assert.match(missing.description, /^The Lumbra agent is not running on this workstation/);
}

// With the policy: the page on the office's site connects and prints a card through the agent
// (the card server is the plain http site, as the components reach it).
// The operator's record (`lumbra agent log`) then holds the connection, the class and the card.
export async function checkPrintFromThePublicSite({ page, sitePort, agentPort, cardServer, user, password, printed, lumbra }) {
  const before = new Set(fs.readdirSync(printed));
  await page.goto(`${originOf("allowed", sitePort)}/index.html`);
  const outcome = await page.evaluate(async ({ agentPort, cardServer, user, password }) => {
    const { Lumbra } = await import("/web/lumbra.js");
    const agent = await Lumbra.connect({ port: agentPort, connectTimeout: 20000 });
    const PAIR = "\u00A9-\u00AE";
    const GROUP = "\u00A9\u00AE-";
    const ostrel = await agent.create("OSTREL.OstrelCtrl.1");
    const settings = { ServerURL: "127.0.0.1", PORT: String(cardServer), UserID: user, UserPassword: password,
                       GETBLOB: "/photo.asp", LinkName: "Staff/BADGE",
                       FieldInfoList: ["TITLE=Korvel Staff Badge", "SURNAME=Brenner", "GIVEN=Tomas", "EMPNO=1002"].join(PAIR) +
                         GROUP + ["TABLEID=EMPLOYEE", "COLUMN=PHOTO", "WHERE=ID=1002", "LINKFIELDNAME=Photo"].join(PAIR) };
    for (const [name, value] of Object.entries(settings)) await ostrel.set(name, value);
    await ostrel.DoAPrint();
    const result = { status: Number(await ostrel.PrintStatus), outcome: JSON.parse(await ostrel.PrintOutcome) };
    agent.close();
    return result;
  }, { agentPort, cardServer, user, password });
  assert.equal(outcome.status, 1, JSON.stringify(outcome));
  assert.equal(outcome.outcome.outcome, "printed", JSON.stringify(outcome));
  const added = fs.readdirSync(printed).filter((name) => name.endsWith(".pdf") && !before.has(name));
  assert.equal(added.length, 1, `one card came out: ${added.join(", ")}`);

  const record = lumbra("agent", "log", "--origin", originOf("allowed", sitePort));
  for (const line of [/ {2}connected$/m, / {2}created {2}OSTREL\.OstrelCtrl\.1$/m, / {2}printed {2}print-server job \d+$/m]) {
    assert.match(record, line);
  }
}
