// The page side of the Lumbra agent: scripts the workstation's components over the agent's
// WebSocket and answers the dialogs they show. No dependencies, no build step:
//
//   import { Lumbra } from "/web/lumbra.js";
//   const agent = await Lumbra.connect({ port: 47333 });
//   const ds = await agent.create("Tamsel.DownSize");
//   const code = await ds.DownSize(path, 50000, 10, 2, 10);
//
// Every call is asynchronous; a failure rejects with a LumbraError.
import { defaultDialogs } from "./lumbra-dialogs.js";

export const DEFAULT_PORT = 47333;

// The status codes a page meets before the agent answers; component failures carry their own.
const E_ACCESSDENIED = -2147024891;
const RPC_S_SERVER_UNAVAILABLE = -2147023174;
const RPC_S_SERVER_TOO_BUSY = -2147023175;
const RPC_E_DISCONNECTED = -2147417848;
const RPC_E_TIMEOUT = -2147417825;

const SOURCE = "Lumbra";

// A failed call: `number`, `description` and `source` as page script always had them; `reason`
// tells the connection's own failures apart: "not-running" (nothing answers on the port),
// "blocked" (the browser's local network access check), "refused" (the agent does not allow
// this site), "another-user" (the agent on the port is another user's), "busy" (it serves as
// many pages as it takes), "closed", "timeout".
export class LumbraError extends Error {
  constructor(number, description, source = SOURCE, reason = undefined) {
    super(description);
    this.name = "LumbraError";
    this.number = number;
    this.description = description;
    this.source = source;
    if (reason) this.reason = reason;
  }
}

// A request to the agent's port that the page may not send twice at once: resolves with the
// response, or null when nothing answered (or, in "cors" mode, the answer is not the page's to read).
async function ask(url, mode, timeout) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  try {
    return await fetch(url, { mode, cache: "no-store", credentials: "omit", signal: controller.signal });
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The first bytes of an answer: whatever listens on the port may send without end.
async function firstWords(response, limit = 4096) {
  const reader = response.body?.getReader();
  if (!reader) return "";
  let text = "";
  const decoder = new TextDecoder();
  try {
    while (text.length < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
  } catch {
    // a cut answer still says what it said so far
  } finally {
    reader.cancel().catch(() => {});
  }
  return text.slice(0, limit);
}

// What the browser's local-network permission for the loopback address says ("granted",
// "prompt", "denied"), or null where the browser has none to read.
async function loopbackPermission() {
  for (const name of ["loopback-network", "local-network-access", "local-network"]) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch {
      // not a permission this browser knows: try the next name
    }
  }
  return null;
}

function isLoopbackPage() {
  const host = globalThis.location?.hostname ?? "";
  return host === "127.0.0.1" || host === "[::1]" || host === "localhost" || host.endsWith(".localhost");
}

// Why the WebSocket did not open, from what answers on the port. The agent answers an allowed
// origin's plain request in words the page may read, a refused origin's only unreadably, and
// another user's agent in words any page may read; the browser's local-network check lets no
// request through and shows in its permission.
async function whyNotConnected(port, host, timeout) {
  const url = `http://${host}:${port}/lumbra`;
  const readable = await ask(url, "cors", timeout);
  if (readable) {
    const words = await firstWords(readable);
    if (readable.status === 403 && words.includes("another user")) return { reason: "another-user" };
    try {
      const agent = JSON.parse(words);
      if (agent?.agent === "lumbra" && agent.allowed === true) return { reason: "busy", pages: Number(agent.pages) || 0 };
    } catch {
      // not the agent's JSON: something else answers on the port
    }
    return { reason: "refused" };
  }
  if (await ask(url, "no-cors", timeout)) return { reason: "refused" };
  const permission = await loopbackPermission();
  if (permission === "denied") return { reason: "blocked" };
  return { reason: "not-running", permission };
}

function openSocket(url, timeout) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    const timer = setTimeout(() => {
      socket.close();
      reject(new Error("timeout"));
    }, timeout);
    socket.onopen = () => {
      clearTimeout(timer);
      resolve(socket);
    };
    socket.onerror = () => {
      clearTimeout(timer);
      reject(new Error("failed"));
    };
  });
}

// Where the agent listens, from connect()'s options.
function endpoint(options) {
  const port = options.port ?? DEFAULT_PORT;
  const host = options.host ?? "127.0.0.1";
  const bracketed = host.includes(":") ? `[${host}]` : host;
  return { port, host: bracketed, url: `ws://${bracketed}:${port}/lumbra`, connectTimeout: options.connectTimeout ?? 5000,
           unsafe: options.unsafe === true };
}

// The error that tells the operator why the page cannot reach the agent, and what to do.
function notConnected({ reason, pages, permission }, { port, url, unsafe }) {
  const origin = globalThis.location?.origin ?? "this page's origin";
  if (reason === "blocked") {
    return new LumbraError(E_ACCESSDENIED,
      `This browser blocked the page from reaching the Lumbra agent on this workstation (its local network ` +
        `access check). Ask your administrator to allow ${origin} in the browser's policy ` +
        `(LoopbackNetworkAllowedForUrls and LocalNetworkAccessAllowedForUrls); ` +
        `\`lumbra agent browser-policy ${origin}\` prints the file to install.`,
      SOURCE, "blocked");
  }
  if (reason === "another-user") {
    return new LumbraError(E_ACCESSDENIED,
      `The Lumbra agent on port ${port} belongs to another user of this workstation and serves none of your pages. ` +
        `Ask that user to log out, or your administrator to give each user of this workstation a port of their own.`,
      SOURCE, "another-user");
  }
  if (reason === "busy") {
    return new LumbraError(RPC_S_SERVER_TOO_BUSY,
      `The Lumbra agent allows this site but took no more pages: it serves ${pages || "a few"} at once. ` +
        `Close another page that uses it, then try again.`,
      SOURCE, "busy");
  }
  if (reason === "refused") {
    const grant = unsafe ? " --unsafe" : "";
    const why = unsafe ? " (this page creates classes that need the unsafe grant)" : "";
    return new LumbraError(E_ACCESSDENIED,
      `The Lumbra agent on port ${port} answered but does not allow this site (${origin}). Ask your administrator ` +
        `to allow it on this workstation, with \`lumbra agent allow ${origin}${grant}\`${why} or in the ` +
        `machine-wide list (the agent's log gives the reason).`,
      SOURCE, "refused");
  }
  // Without a permission to read, a browser that checks local network access looks just like
  // a missing agent; a page served from the loopback address is never checked.
  const maybeBlocked = permission === null && !isLoopbackPage()
    ? ` If the agent runs, this browser may be keeping ${origin} from reaching it: ask your administrator ` +
      `for the browser policy (\`lumbra agent browser-policy\`).`
    : "";
  return new LumbraError(RPC_S_SERVER_UNAVAILABLE,
    `The Lumbra agent is not running on this workstation (nothing answers at ${url}). ` +
      `Start it with \`lumbra agent\`, or check the port the page uses.${maybeBlocked}`,
    SOURCE, "not-running");
}

// Opens the WebSocket, or rejects with a LumbraError that tells the operator what to do.
async function open(where) {
  try {
    return await openSocket(where.url, where.connectTimeout);
  } catch {
    throw notConnected(await whyNotConnected(where.port, where.host, where.connectTimeout), where);
  }
}

// Connects to the agent on this workstation. Options: `port` (47333), `host` ("127.0.0.1"),
// `ui` (handlers that replace the default dialogs, by kind: message, login, choice, file, form, capture,
// about, picture, progress, enable, withdraw), `connectTimeout` and `callTimeout` in ms, and
// `unsafe` (true for a page that creates classes not safe for scripting: a refusal then names
// the grant the administrator must give).
async function connect(options = {}) {
  const where = endpoint(options);
  const socket = await open(where);
  return new Agent(socket, where, { ...defaultDialogs(), ...(options.ui ?? {}) }, options.callTimeout ?? 30 * 60 * 1000);
}

export const Lumbra = { connect, LumbraError, DEFAULT_PORT };
export default Lumbra;

// The objects handed to pages are proxies; this finds the object behind one.
const objectOf = new WeakMap();

class Agent {
  #socket;
  #where;
  #ui;
  #callTimeout;
  #nextId = 1;
  #pending = new Map();    // our request id -> { resolve, reject, timer }
  #questions = new Map();  // the agent's request id -> AbortController of its dialog
  #closed = null;          // the LumbraError every later call gets
  #connection = 0;         // counts the connections: objects belong to the one that made them

  // Called with the LumbraError (reason "closed") when the agent or the network closed the
  // connection; `closeReason` is the agent's word for why ("idle"), `closeCode` the WebSocket's
  // code. Not called when the page closes it itself.
  onclose = null;

  constructor(socket, where, ui, callTimeout) {
    this.#where = where;
    this.#ui = ui;
    this.#callTimeout = callTimeout;
    this.#attach(socket);
  }

  #attach(socket) {
    this.#socket = socket;
    this.#closed = null;
    const connection = ++this.#connection;
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onclose = (event) => {
      if (connection !== this.#connection || this.#closed) return;
      this.#lost(event.reason
        ? `The Lumbra agent closed the connection (${event.reason}).`
        : "The connection to the Lumbra agent was lost.", event);
      this.onclose?.(this.#closed);
    };
    socket.onerror = () => {};
  }

  // Connects again after the connection closed, with the same options and dialogs. The objects
  // of the earlier connection are gone (the agent released them): create them again.
  async reconnect() {
    if (!this.#closed) return this;
    this.#attach(await open(this.#where));
    return this;
  }

  // Rejects calls on an object of an earlier connection as the closed connection would.
  requestFor(connection, method, params) {
    if (connection !== this.#connection) {
      return Promise.reject(new LumbraError(RPC_E_DISCONNECTED,
        "The object belongs to an earlier connection to the Lumbra agent: create it again.", SOURCE, "closed"));
    }
    return this.request(method, params);
  }

  get currentConnection() {
    return this.#connection;
  }

  // Creates a registered component by ProgID (or "{clsid}"); replies that are objects come
  // wrapped already.
  create(progid) {
    return this.request("create", { progid });
  }

  // Closes the connection; the agent releases every object of this page.
  close() {
    this.#socket.close(1000);
    this.#lost("The page closed its connection to the Lumbra agent.");
  }

  get connected() {
    return this.#closed === null;
  }

  request(method, params) {
    if (this.#closed) return Promise.reject(this.#closed);
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = this.#callTimeout > 0
        ? setTimeout(() => {
            this.#pending.delete(id);
            reject(new LumbraError(RPC_E_TIMEOUT, `${method} got no answer from the Lumbra agent within ${this.#callTimeout} ms`, SOURCE, "timeout"));
          }, this.#callTimeout)
        : null;
      this.#pending.set(id, { resolve, reject, timer });
      this.#send({ jsonrpc: "2.0", id, method, params });
    });
  }

  notify(method, params) {
    if (!this.#closed) this.#send({ jsonrpc: "2.0", method, params });
  }

  #send(message) {
    this.#socket.send(JSON.stringify(message));
  }

  #lost(description, event = undefined) {
    if (this.#closed) return;
    this.#closed = new LumbraError(RPC_E_DISCONNECTED, description, SOURCE, "closed");
    if (event) {
      this.#closed.closeCode = event.code;
      this.#closed.closeReason = event.reason;
    }
    for (const { reject, timer } of this.#pending.values()) {
      clearTimeout(timer);
      reject(this.#closed);
    }
    this.#pending.clear();
    for (const controller of this.#questions.values()) controller.abort();
    this.#questions.clear();
  }

  #receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;  // the agent only sends JSON; anything else is no reply to wait for
    }
    if (typeof message?.method === "string") {
      this.#ask(message);
      return;
    }
    const waiting = this.#pending.get(message?.id);
    if (!waiting) return;
    this.#pending.delete(message.id);
    clearTimeout(waiting.timer);
    if (message.error) {
      const { code, message: description, data } = message.error;
      waiting.reject(new LumbraError(code, description, data?.source ?? SOURCE));
    } else {
      waiting.resolve(this.#unwrapResult(message.result));
    }
  }

  // A request or notification of the agent: one of the `ui.*` dialogs.
  async #ask({ id, method, params }) {
    const kind = method.startsWith("ui.") ? method.slice(3) : method;
    if (kind === "withdraw") {
      this.#questions.get(params?.id)?.abort();
      this.#questions.delete(params?.id);
    }
    const handler = this.#ui[kind];
    const controller = new AbortController();
    const isQuestion = id !== undefined && id !== null;
    if (isQuestion) this.#questions.set(id, controller);
    const context = {
      signal: controller.signal,
      cancelProgress: (window) => this.notify("ui.cancel", { window }),
    };
    let reply;
    try {
      if (!handler) throw new Error(`no handler for ${method}`);
      reply = { result: (await handler(params ?? {}, context)) ?? null };
    } catch (failure) {
      // An error answer counts as Cancel with the agent.
      reply = { error: { code: -32603, message: String(failure?.message ?? failure) } };
    }
    if (!isQuestion || !this.#questions.has(id)) return;  // a notification, or withdrawn
    this.#questions.delete(id);
    if (!this.#closed) this.#send({ jsonrpc: "2.0", id, ...reply });
  }

  #unwrapResult(value) {
    return value && typeof value === "object" && "object" in value && Array.isArray(value.members)
      ? new LumbraObject(this, value.object, value.members).proxy
      : value;
  }
}

function argument(value) {
  const inner = value && typeof value === "object" ? objectOf.get(value) : undefined;
  return inner ? { object: inner.handle } : value;
}

// A name the object does not list, mistyped most likely: awaited, it rejects as `get` does;
// called, as `call` does (the agent's DISP_E_UNKNOWNNAME, -2147352570). Nothing is sent until then.
function unknownMember(api, name) {
  let read = null;
  const reading = () => (read ??= api.get(name));
  const member = (...args) => api.call(name, ...args);
  member.then = (resolve, reject) => reading().then(resolve, reject);
  member.catch = (reject) => reading().catch(reject);
  member.finally = (done) => reading().finally(done);
  return member;
}

// One object the agent holds for this page. Its proxy adds the component's own members:
// `await o.DoAPrint()` calls a method, `await o.PrintStatus` reads a property.
class LumbraObject {
  constructor(agent, handle, members) {
    this.agent = agent;
    this.handle = handle;
    this.members = members;
    this.kinds = new Map();  // lower-case name -> { name, method, get }
    for (const { name, kind } of members) {
      const entry = this.kinds.get(name.toLowerCase()) ?? { name };
      entry[kind] = true;
      this.kinds.set(name.toLowerCase(), entry);
    }
    const connection = agent.currentConnection;
    const request = (method, params) => agent.requestFor(connection, method, params);
    const api = {
      get: (name) => request("get", { object: handle, name }),
      set: (name, value) => request("set", { object: handle, name, value: argument(value) }),
      call: (name, ...args) => request("call", { object: handle, name, args: args.map(argument) }),
      release: () => request("release", { object: handle }),
      handle,
      members,
    };
    this.proxy = new Proxy(api, {
      get: (target, key) => {
        if (typeof key !== "string" || key === "then") return undefined;  // not a promise itself
        if (Object.hasOwn(target, key)) return target[key];
        const member = this.kinds.get(key.toLowerCase());
        if (!member) return unknownMember(api, key);
        if (member.method) return (...args) => api.call(member.name, ...args);
        return api.get(member.name);
      },
      set: (target, key) => {
        throw new TypeError(`set ${String(key)} with \`await o.set("${String(key)}", value)\`: setting a property waits for the agent`);
      },
      has: (target, key) => Object.hasOwn(target, key) || (typeof key === "string" && this.kinds.has(key.toLowerCase())),
    });
    objectOf.set(this.proxy, this);
  }
}
