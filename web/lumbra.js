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
const RPC_E_DISCONNECTED = -2147417848;
const RPC_E_TIMEOUT = -2147417825;

const SOURCE = "Lumbra";

// A failed call: `number`, `description` and `source` as page script always had them; `reason`
// tells the connection's own failures apart: "not-running", "refused", "closed", "timeout".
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

// Tells an agent that refused the handshake from one that does not listen: the WebSocket API
// hides the status, but a plain request reaches a running agent (it answers 426).
async function agentListens(port, host, timeout) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  try {
    await fetch(`http://${host}:${port}/lumbra`, { mode: "no-cors", cache: "no-store", signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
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

// Connects to the agent on this workstation. Options: `port` (47333), `host` ("127.0.0.1"),
// `ui` (handlers that replace the default dialogs, by kind: message, login, choice, file, form, capture,
// about, picture, progress, enable, withdraw), `connectTimeout` and `callTimeout` in ms.
async function connect(options = {}) {
  const port = options.port ?? DEFAULT_PORT;
  const host = options.host ?? "127.0.0.1";
  const connectTimeout = options.connectTimeout ?? 5000;
  const url = `ws://${host.includes(":") ? `[${host}]` : host}:${port}/lumbra`;
  let socket;
  try {
    socket = await openSocket(url, connectTimeout);
  } catch {
    const origin = globalThis.location?.origin ?? "this page's origin";
    if (await agentListens(port, host.includes(":") ? `[${host}]` : host, connectTimeout)) {
      throw new LumbraError(
        E_ACCESSDENIED,
        `The Lumbra agent on port ${port} refused this page. Its origin ${origin} is probably not allowed: ` +
          `an administrator allows it on this workstation with \`lumbra agent allow ${origin}\` ` +
          `(the agent's log gives the reason).`,
        SOURCE, "refused");
    }
    throw new LumbraError(
      RPC_S_SERVER_UNAVAILABLE,
      `The Lumbra agent is not running on this workstation (nothing answers at ${url}). ` +
        `Start it with \`lumbra agent\`, or check the port the page uses.`,
      SOURCE, "not-running");
  }
  return new Agent(socket, { ...defaultDialogs(), ...(options.ui ?? {}) }, options.callTimeout ?? 30 * 60 * 1000);
}

export const Lumbra = { connect, LumbraError, DEFAULT_PORT };
export default Lumbra;

// The objects handed to pages are proxies; this finds the object behind one.
const objectOf = new WeakMap();

class Agent {
  #socket;
  #ui;
  #callTimeout;
  #nextId = 1;
  #pending = new Map();    // our request id -> { resolve, reject, timer }
  #questions = new Map();  // the agent's request id -> AbortController of its dialog
  #closed = null;          // the LumbraError every later call gets

  constructor(socket, ui, callTimeout) {
    this.#socket = socket;
    this.#ui = ui;
    this.#callTimeout = callTimeout;
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onclose = (event) => this.#lost(event.reason || "the connection to the Lumbra agent closed");
    socket.onerror = () => {};
  }

  // Creates a registered component by ProgID (or "{clsid}"); replies that are objects come
  // wrapped already.
  create(progid) {
    return this.request("create", { progid });
  }

  // Closes the connection; the agent releases every object of this page.
  close() {
    this.#socket.close(1000);
    this.#lost("the page closed its connection to the Lumbra agent");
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

  #lost(reason) {
    if (this.#closed) return;
    this.#closed = new LumbraError(RPC_E_DISCONNECTED, reason, SOURCE, "closed");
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
    const api = {
      get: (name) => agent.request("get", { object: handle, name }),
      set: (name, value) => agent.request("set", { object: handle, name, value: argument(value) }),
      call: (name, ...args) => agent.request("call", { object: handle, name, args: args.map(argument) }),
      release: () => agent.request("release", { object: handle }),
      handle,
      members,
    };
    this.proxy = new Proxy(api, {
      get: (target, key) => {
        if (typeof key !== "string" || key === "then") return undefined;  // not a promise itself
        if (Object.hasOwn(target, key)) return target[key];
        const member = this.kinds.get(key.toLowerCase());
        if (!member) return undefined;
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
